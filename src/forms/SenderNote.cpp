/*
 * Builds the note text from a row's sender flag, address and authentication result, reusing the
 * registration test to decide on the closing hint.
 */
#include "SenderNote.h"

#include "UGridDataList.h"

#include <QStringList>

bool CanRegisterSender(const TGridData &ARow)
{
    return IsUnconfirmed(ARow.SenderFlag) && !ARow.FromAddress.isEmpty();
}

QString SenderNote(const TGridData &ARow)
{
    QString verdict;
    // There is no default: a flag value outside these cases would leave a blank verdict line.
    switch (ARow.SenderFlag) {
    case TSenderFlag::Unchecked:
        return {};
    case TSenderFlag::Confirmed:
        verdict = QStringLiteral("確認済みの送信者です");
        break;
    case TSenderFlag::NewSender:
        verdict = QStringLiteral("未確認の送信者です：この病院名では登録されていないアドレスです");
        break;
    case TSenderFlag::Unauthenticated:
        verdict = QStringLiteral("未確認の送信者です：受信サーバの認証結果で確かめられません");
        break;
    }
    QStringList lines{
        QStringLiteral("送信者：")
        + (ARow.FromAddress.isEmpty() ? QStringLiteral("（アドレスなし）") : ARow.FromAddress)};
    if (!ARow.SenderAuth.isEmpty())
        lines << QStringLiteral("認証結果：") + ARow.SenderAuth;
    lines << verdict;
    // A NewSender row with neither address nor result gets two lines, without this hint.
    if (CanRegisterSender(ARow))
        lines << QStringLiteral("病院に確かめてから「この送信者を登録」で確認済みにします");
    return lines.join(QLatin1Char('\n'));
}
