/*
 * Holds the outcome of the latest reception and turns it into the status line's texts.
 * ReceptionEnded replaces the error and both failure lists as a whole, while Printed changes only
 * one prescription's print failures afterwards. The text methods build their result from this
 * state at each call, so a caller asks again after a change.
 */
#include "ReceptionStatus.h"

#include <QStringList>

namespace {

// Empty parts are left out with their separator: number 3, subject "A" and no sender give "[3]／A："
// and the reason.
QString DetailLine(const TReceptionFailure &AFailure)
{
    QStringList parts;
    if (AFailure.Number > 0)
        parts << QStringLiteral("[%1]").arg(AFailure.Number);
    for (const QString &text : {AFailure.Subject, AFailure.Sender}) {
        if (!text.isEmpty())
            parts << text;
    }
    return parts.join(QStringLiteral("／")) + QStringLiteral("：") + AFailure.Reason;
}

} // namespace

void TReceptionStatus::ReceptionEnded(const QDateTime &AEnd, const QString &AError,
                                      const TReceptionFailures &ANotTaken,
                                      const TReceptionFailures &ANotPrinted)
{
    // A failed reception keeps the earlier time, as the line names the last completed one.
    if (AError.isEmpty())
        FLastCompleted = AEnd;
    FError = AError;
    // Cleared here, so SignInNeeded() has to be called after this method, not before.
    FSignInNeeded = false;
    FNotRun.clear();
    FNotTaken = ANotTaken;
    FNotPrinted = ANotPrinted;
}

void TReceptionStatus::Printed(const QString &AMessageId, const TReceptionFailures &AFailures)
{
    // Removed before the new failures are added, or those with the same MessageId would go too.
    FNotPrinted.removeIf(
        [&](const TReceptionFailure &AFailure) { return AFailure.MessageId == AMessageId; });
    FNotPrinted << AFailures;
}

bool TReceptionStatus::HasProblem() const
{
    return !FError.isEmpty() || !FNotRun.isEmpty() || !FNotTaken.isEmpty()
        || !FNotPrinted.isEmpty();
}

QString TReceptionStatus::LastReceptionText() const
{
    return QStringLiteral("最終受信：")
        + (FLastCompleted.isValid() ? FLastCompleted.toString(QStringLiteral("yyyy/MM/dd HH:mm"))
                                    : QStringLiteral("なし"));
}

QString TReceptionStatus::NoteText() const
{
    QStringList notes;
    if (FStoreUnreachable)
        notes << QStringLiteral("共有データベースに接続できません（自動でつなぎ直します）");
    // One cause at most is named: a run that did not start hides the sign-in request, which hides
    // the general failure.
    if (!FNotRun.isEmpty())
        notes << QStringLiteral("受信していません：") + FNotRun;
    else if (FSignInNeeded)
        notes << QStringLiteral("サインインし直してください");
    else if (!FError.isEmpty())
        notes << QStringLiteral("受信に失敗しました");
    if (!FNotTaken.isEmpty())
        notes << QStringLiteral("受信できなかったメール：%1件").arg(FNotTaken.size());
    if (!FNotPrinted.isEmpty())
        notes << QStringLiteral("印刷できなかったページ：%1件").arg(FNotPrinted.size());
    return notes.join(QStringLiteral("　"));
}

QString TReceptionStatus::Details() const
{
    QStringList lines;
    if (!FNotRun.isEmpty())
        lines << QStringLiteral("受信しませんでした：") + FNotRun;
    if (!FError.isEmpty())
        lines << QStringLiteral("受信に失敗しました：") + FError;
    const std::pair<QString, const TReceptionFailures *> groups[] = {
        {QStringLiteral("受信できなかったメール"), &FNotTaken},
        {QStringLiteral("印刷できなかったページ"), &FNotPrinted}};
    // A heading appears only above a group that has failures.
    for (const auto &[heading, failures] : groups) {
        if (failures->isEmpty())
            continue;
        lines << heading;
        for (const TReceptionFailure &failure : *failures)
            lines << DetailLine(failure);
    }
    return lines.join(QLatin1Char('\n'));
}
