#pragma once

#include "UPop3Client.h"

#include <QString>

// The values of the settings dialog that a login needs, as typed.
struct TConnectionTestInput
{
    QString Host;
    quint16 Port = 0;
    TPop3Security Security = TPop3Security::ImplicitTls;
    QString User;
    QString Password;
};

struct TConnectionTestResult
{
    bool Ok = false;
    int MailCount = 0;
    TPop3FailureKind Failure = TPop3FailureKind::Other;
    QString Text; // what the clerk reads
};

// Logs in, asks STAT and QUIT: takes and deletes nothing. Pending events run while it waits,
// so the dialog keeps painting. Writes one "【接続テスト】" log line, never the password.
TConnectionTestResult RunConnectionTest(const TConnectionTestInput &AInput,
                                        const TPop3Timeouts &ATimeouts = {15000, 15000});
