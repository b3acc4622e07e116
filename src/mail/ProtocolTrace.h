#pragma once

#include <QByteArray>
#include <QLoggingCategory>

// The mail protocols' traces: every command sent and every status line read, for an IT person
// whose mailbox misbehaves. Off by default; QT_LOGGING_RULES="pelloranti.pop3.debug=true"
// turns the POP3 one on, "pelloranti.imap.debug=true" the IMAP one. They never reach the
// operation log.
Q_DECLARE_LOGGING_CATEGORY(lcPop3)
Q_DECLARE_LOGGING_CATEGORY(lcImap)

// A POP3 command as the trace shows it. A password, the payload of AUTH and a SASL response
// (ASecretStep: a line sent during AUTH) become "****", so a trace can be passed on.
QByteArray TracedPop3Command(const QByteArray &ACommand, bool ASecretStep);

// An IMAP command line as the trace shows it: the arguments of LOGIN, the initial response of
// AUTHENTICATE and a SASL response (ASecretStep: a line sent during AUTHENTICATE) become "****".
QByteArray TracedImapCommand(const QByteArray &ALine, bool ASecretStep);
