#pragma once

#include <QLoggingCategory>
#include <QString>

// Debug traces for an IT person, one category per library, all off by default and never in
// the operation log. QT_LOGGING_RULES="pelloranti.<name>.debug=true" turns one on:
//   trace      the window's handlers
//   pages      the page drawing process: its start and end, each request and its time
//   data       the store: which one was opened, its journal mode, each sync to disk and its time
//   reception  each run: the mailbox, what was left or marked for deletion, a summary
//   printing   each print job: its file, printer and outcome
// The mail protocols' traces (pelloranti.pop3, pelloranti.imap) live with the mail library.
Q_DECLARE_LOGGING_CATEGORY(lcTrace)
Q_DECLARE_LOGGING_CATEGORY(lcPages)
Q_DECLARE_LOGGING_CATEGORY(lcData)
Q_DECLARE_LOGGING_CATEGORY(lcReception)
Q_DECLARE_LOGGING_CATEGORY(lcPrinting)

void Trace(const QString &line);
// Decimal text of a coordinate or angle: up to 15 significant digits, no trailing zeros.
QString TraceNumber(double value);
