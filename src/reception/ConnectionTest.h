#pragma once

#include "MailboxLogin.h"

#include <QString>

struct TConnectionTestResult
{
    bool Ok = false;
    int MailCount = 0;
    TPop3FailureKind Failure = TPop3FailureKind::Other;
    QString Text; // what the clerk reads
};

// Logs in with the values of the settings dialog, as typed, asks STAT and QUIT (IMAP: EXAMINE
// of the folder and LOGOUT): takes and deletes nothing. Pending events run while it waits, so the
// dialog keeps painting. Writes one "【接続テスト】" log line, never the password or a token.
TConnectionTestResult RunConnectionTest(const TMailboxLogin &AInput,
                                        const TPop3Timeouts &ATimeouts = {15000, 15000});
// The same with OAuth2: first refreshes AOAuth's access token when due (AOAuth keeps the new
// tokens); a provider that refuses or cannot be reached ends the test before the login.
TConnectionTestResult RunConnectionTest(TMailboxLogin AInput, TOAuthSettings &AOAuth,
                                        const TPop3Timeouts &ATimeouts = {15000, 15000});
