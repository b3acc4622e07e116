#pragma once

#include <QByteArray>
#include <QLoggingCategory>

// The mail protocols' traces: every command sent and every status line read, for an IT person
// whose mailbox misbehaves. Off by default; QT_LOGGING_RULES="pelloranti.pop3.debug=true"
// turns the POP3 one on. They never reach the operation log.
Q_DECLARE_LOGGING_CATEGORY(lcPop3)

// A POP3 command as the trace shows it. A password, the payload of AUTH and a SASL response
// (ASecretStep: a line sent during AUTH) become "****", so a trace can be passed on.
QByteArray TracedPop3Command(const QByteArray &ACommand, bool ASecretStep);
