/*
 * Maps sender flags to column texts and back through one table, and supplies the usual authserv-id
 * and the sender check's log lines.
 */
#include "SenderSettings.h"

#include "UCmnLog.h"

#include <QStringList>

namespace {

// Column texts in the order of TSenderFlag; empty text for a row stored before the check.
const QStringList FlagTexts = {QStringLiteral(""), QStringLiteral("1"), QStringLiteral("2"),
                               QStringLiteral("3")};

} // namespace

QString SenderFlagText(TSenderFlag AFlag)
{
    // The flag's value is the index, so a new flag needs its text at the same position.
    return FlagTexts[int(AFlag)];
}

TSenderFlag SenderFlagOfText(const QString &AText)
{
    const qsizetype index = FlagTexts.indexOf(AText);
    // "2" is found at index 2 and gives NewSender; "7" gives -1 and so Unchecked.
    return index < 0 ? TSenderFlag::Unchecked : TSenderFlag(index);
}

QString UsualAuthservId(TOAuthProvider AProvider)
{
    return AProvider == TOAuthProvider::Google ? QStringLiteral("mx.google.com") : QString();
}

void WriteSenderCheckLog(const TSenderCheckSettings &ASettings)
{
    if (!ASettings.AuthservId.isEmpty())
        WriteLog(QStringLiteral("　認証結果の発行元:") + ASettings.AuthservId);
    // True is the default, so only false is logged.
    if (!ASettings.HoldUnconfirmedPrint)
        WriteLog(QStringLiteral("　未確認の送信者は自動印刷しない:0"));
}
