#include "RecipeReception.h"

#include "MailboxLogin.h"
#include "MessageFolder.h"
#include "PageFormat.h"
#include "PageHelper.h"
#include "ReceptionWorker.h"
#include "SenderCheck.h"
#include "Trace.h"
#include "UCmnFunc.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"
#include "UGridDataList.h"
#include "UMailMessage.h"
#include "URecipeSubject.h"
#include "WallClock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <algorithm>

namespace {

const QString LogTag = QStringLiteral("【処方箋受信】:");

TPop3Timeouts &timeouts()
{
    static TPop3Timeouts value;
    return value;
}

bool &pipelining()
{
    static bool value = true;
    return value;
}

QString IdentityOfDigest(const QByteArray &ADigest)
{
    return QLatin1Char('<') + QString::fromLatin1(ADigest.toHex()) + QLatin1Char('>');
}

// A mail without Message-ID still needs an identity that every later reception recognises,
// after a restart too: a hash of the fields the reception reads, which servers leave as they
// are (some add fields to a header once they have handed the mail out), over POP3 with the
// mail's UIDL where the server gives one, so that two mails alike in these fields stay two.
// Over IMAP the UID is left out: a folder given a new UIDVALIDITY keeps its mails.
QString IdentityOfFields(const TMailMessage &AHeader, const QString &AUidl)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const char *field : {"Subject", "Date", "From"}) {
        hash.addData(AHeader.RawField(field));
        hash.addData(QByteArrayView("\0", 1));
    }
    hash.addData(AUidl.toUtf8());
    return IdentityOfDigest(hash.result());
}

// The identities earlier versions gave a mail without Message-ID, under which its prescription
// may be stored: a hash of the whole header as the server sends it, and, where the server added
// X-UIDL or Status fields after handing the mail out, of the header without them, as it was
// sent at the mail's first reception.
QStringList FormerIdentities(const QByteArray &AHeader)
{
    const auto hashOf = [](const QByteArray &ABytes) {
        return IdentityOfDigest(QCryptographicHash::hash(ABytes, QCryptographicHash::Sha256));
    };
    QStringList ids{hashOf(AHeader)};
    QByteArray unmarked;
    bool dropping = false; // in a field that the server added, continuation lines included
    for (qsizetype at = 0; at < AHeader.size();) {
        const qsizetype end = AHeader.indexOf('\n', at);
        const QByteArray line = AHeader.mid(at, end < 0 ? -1 : end + 1 - at);
        if (!line.startsWith(' ') && !line.startsWith('\t')) {
            const QByteArray start = line.left(7).toLower();
            dropping = start.startsWith("x-uidl:") || start.startsWith("status:");
        }
        if (!dropping)
            unmarked += line;
        at += line.size();
    }
    if (unmarked.size() != AHeader.size())
        ids << hashOf(unmarked);
    return ids;
}

// Why a message was given up, as the clerk reads it: the program's own reasons as they stand,
// a server's or the system's words after a sentence that says what failed.
QString ReasonOf(const std::exception &AError, bool AImap)
{
    const QString detail = QString::fromUtf8(AError.what());
    if (dynamic_cast<const EMessageFailure *>(&AError)
        || dynamic_cast<const EMailMessageError *>(&AError))
        return detail;
    if (dynamic_cast<const EMailServerError *>(&AError))
        return QStringLiteral("%1とのやりとりに失敗しました（%2）")
            .arg(MailServerName(AImap), detail);
    return QStringLiteral("メールを取り込めませんでした（%1）").arg(detail);
}

// The log line of a message given up or a page not printed: number, Message-ID, reason.
QString FailureLogLine(const QString &AWhat, const TReceptionFailure &AFailure)
{
    return LogTag + QLatin1Char('[') + QString::number(AFailure.Number) + QLatin1Char(']') + AWhat
        + QLatin1Char('(') + AFailure.MessageId + QStringLiteral("):") + AFailure.Reason;
}

// The run was asked to stop (the program closes). Ends the run, never only one message.
class EReceptionStopped : public EAppError
{
public:
    EReceptionStopped()
        : EAppError(QStringLiteral("受信を中断しました"))
    {
    }
};

// Why a mail with more pages than MaxPagesPerMail is not taken.
QString TooManyPages(int APages, bool AAtLeast)
{
    return QStringLiteral("ページが%1枚%2あり、1通で受け付ける%3枚を超えています")
        .arg(APages)
        .arg(AAtLeast ? QStringLiteral("以上") : QString())
        .arg(TRecipeReception::MaxPagesPerMail);
}

QString AccountOf(const TAppConfig &AConfig)
{
    return QStringList{AConfig.Pop3Server, QString::number(AConfig.Pop3PortNo),
                       Pop3ProtocolText(AConfig.Pop3Protocol), AConfig.UserId,
                       IsImapProtocol(AConfig.Pop3Protocol) ? AConfig.ImapFolder : QString()}
        .join(QLatin1Char('\n'));
}

} // namespace

TRecipeReception::TRecipeReception(QObject *AParent)
    : QObject(AParent)
{
}

void TRecipeReception::SetTimeouts(const TPop3Timeouts &ATimeouts)
{
    timeouts() = ATimeouts;
}

void TRecipeReception::SetPipelining(bool AAllowed)
{
    pipelining() = AAllowed;
}

bool TRecipeReception::DeletedByRule(const TAppConfig &AConfig, const QDateTime &ADate,
                                     const QDate &AToday)
{
    if (!AConfig.MailLeaveFlag)
        return true;
    if (AConfig.MailExpireDays <= 0 || !ADate.isValid())
        return false;
    // Calendar days: on a daylight saving change a day is 23 or 25 hours long.
    return ADate < AToday.addDays(-AConfig.MailExpireDays).startOfDay();
}

int TRecipeReception::Run(const TAppConfig &AConfig, const QString &AAccessToken)
{
    FStats = {};
    FNotTaken.clear();
    FNotPrinted.clear();
    if (!DmRecipe)
        throw EAppError(QStringLiteral("データベースが開かれていません"));
    // Opened on the thread of the run: a connection serves only the thread that opened it.
    TDmRecipe store{TDmRecipe::TThreadConnection()};
    if (!store.IsOpen()) {
        if (store.IsShared())
            throw EStoreLost(
                QStringLiteral("共有データベースに接続できないため、受信しませんでした"));
        throw EAppError(QStringLiteral("データベースを開けません"));
    }
    FStore = &store;
    const auto forgetStore = qScopeGuard([this] { FStore = nullptr; });
    // Counters sharing the store take turns: a mail is never taken by two at once.
    bool held = false;
    try {
        held = store.HoldMailbox(MailboxOf(AConfig));
    } catch (const std::exception &) {
        ThrowIfStoreLost();
        throw;
    }
    if (!held)
        throw EMailboxBusy();
    FImap = IsImapProtocol(AConfig.Pop3Protocol);
    if (const QString account = AccountOf(AConfig); account != FAccount) {
        FHeaders.clear();
        FAttempts.clear();
        FAccount = account;
    }

    const TMailboxLogin login = MailboxLoginOf(AConfig, AAccessToken);
    const auto session = MakeMailboxSession(login, timeouts(), pipelining());
    TMailboxSession &client = *session;
    qCDebug(lcReception).noquote()
        << "reception from" << AConfig.UserId << "at" << AConfig.Pop3Server << "port"
        << AConfig.Pop3PortNo << "over" << client.Protocol();
    QElapsedTimer took;
    took.start();
    const auto countBytes = qScopeGuard([&] {
        FStats.BytesRead = client.BytesRead();
        qCDebug(lcReception) << "reception ended after" << took.elapsed()
                             << "ms:" << FStats.Messages << "on the server,"
                             << FStats.HeadersFetched << "headers and" << FStats.MessagesFetched
                             << "mails read," << FStats.Taken << "taken," << FStats.Deleted
                             << "marked for deletion," << FStats.BytesRead << "bytes";
    });
    try {
        client.LogIn(login);
    } catch (const std::exception &e) {
        WriteLog(client.Protocol() + QStringLiteral(".Connect Exception: ")
                 + QString::fromUtf8(e.what()));
        if (OnConnectFailed)
            CallOnThreadOf(this, OnConnectFailed);
        // Goes on: the count below fails for want of a connection and ends the run.
    }

    const int count = client.Count();
    FStats.Messages = count;
    WriteLog(LogTag + QString::number(count) + QStringLiteral("件"));

    const QStringList uids = client.Keys();
    const bool keyed = std::any_of(uids.cbegin(), uids.cend(),
                                   [](const QString &AUid) { return !AUid.isEmpty(); });
    // Headers and attempts of messages gone from the server are no longer needed.
    const QSet<QString> onServer(uids.cbegin(), uids.cend());
    FHeaders.removeIf([&](const auto &entry) { return !onServer.contains(entry.key()); });
    if (keyed)
        FAttempts.removeIf([&](const auto &entry) { return !onServer.contains(entry.key()); });
    QList<int> unknown;
    for (int k = 1; k <= count; ++k) {
        const QString &uid = uids[k - 1];
        if (uid.isEmpty() || !FHeaders.contains(uid))
            unknown << k;
    }
    client.WantHeaders(unknown);
    FRunHeaders.clear();
    FHeaderFailures.clear();
    if (client.FetchesAhead())
        client.WantMessages(MailsToTake(client, uids));
    for (int k = 1; k <= count; ++k) {
        StopWhenAsked();
        const QString uid = uids[k - 1];
        THeader header;
        try {
            if (!uid.isEmpty() && SkipGivenUp(k, uid, FHeaders.value(uid)))
                continue;
            header = Header(client, k, uid);
            WriteLog(LogTag + QLatin1Char('[') + QString::number(k) + QLatin1Char(']')
                     + header.Subject + QLatin1Char('(') + header.MessageId + QLatin1Char(')'));
            if (uid.isEmpty() && SkipGivenUp(k, header.MessageId, header))
                continue;
            const bool tagged = HandleMessage(client, k, header, AConfig);
            FAttempts.remove(uid.isEmpty() ? header.MessageId : uid);
            if ((tagged || client.DeletesUntagged()) && Expired(AConfig, k, header))
                Delete(client, k);
            else
                qCDebug(lcReception) << "mail" << k << "left on the server:"
                                     << (tagged ? "kept by the retention rule" : "no prescription");
        } catch (const EReceptionStopped &) {
            throw;
        } catch (const EStoreLost &) {
            throw;
        } catch (const std::exception &e) {
            // Without the connection nothing more can be done in this run.
            if (!client.Connected())
                throw;
            GiveUp(k, uid.isEmpty() ? header.MessageId : uid, header, ReasonOf(e, FImap));
        }
    }
    if (FStats.Taken > 0) {
        ShowTaken();
        if (OnRecipesArrived)
            PostToThreadOf(this, OnRecipesArrived);
    }
    // QUIT (UID EXPUNGE) removes the mails marked for deletion: their prescriptions must be on
    // the disk first.
    if (!store.SyncToDisk())
        throw EAppError(
            QStringLiteral("処方箋を確実に保存できなかったため、メールをサーバーに残しました"));
    client.Finish();
    return FStats.Taken;
}

TRecipeReception::THeader TRecipeReception::Header(TMailboxSession &ASession, int AMessage,
                                                   const QString &AUid)
{
    if (!AUid.isEmpty()) {
        if (const auto kept = FHeaders.constFind(AUid); kept != FHeaders.constEnd())
            return *kept;
    }
    if (const auto failed = FHeaderFailures.constFind(AMessage); failed != FHeaderFailures.cend())
        throw EMessageFailure(*failed);
    if (const auto read = FRunHeaders.constFind(AMessage); read != FRunHeaders.constEnd())
        return *read;
    ++FStats.HeadersFetched;
    const QByteArray bytes = ASession.Header(AMessage);
    TMailMessage mail;
    mail.LoadFromBytes(bytes);
    THeader header{mail.Subject(), mail.MessageId(), mail.Date(), mail.FromName(), {}};
    if (header.MessageId.isEmpty()) {
        header.MessageId = IdentityOfFields(mail, FImap ? QString() : AUid);
        header.FormerIds = FormerIdentities(bytes);
    }
    if (!AUid.isEmpty())
        FHeaders.insert(AUid, header);
    else
        FRunHeaders.insert(AMessage, header);
    return header;
}

QList<int> TRecipeReception::MailsToTake(TMailboxSession &ASession, const QStringList &AUids)
{
    QList<int> mails;
    for (int k = 1; k <= AUids.size(); ++k) {
        const QString &uid = AUids[k - 1];
        if (!uid.isEmpty() && GivenUp(uid))
            continue;
        try {
            const THeader header = Header(ASession, k, uid);
            if ((uid.isEmpty() && GivenUp(header.MessageId)) || !ParseRecipeSubject(header.Subject)
                || ReceivedCount(header) != 0)
                continue;
            mails << k;
        } catch (const std::exception &e) {
            // Given up in its turn below; without the connection the run ends there.
            if (!ASession.Connected())
                throw;
            FHeaderFailures.insert(k, ReasonOf(e, FImap));
        }
    }
    return mails;
}

int TRecipeReception::ReceivedCount(const THeader &AHeader)
{
    int count = 0;
    for (const QString &id : QStringList{AHeader.MessageId} + AHeader.FormerIds) {
        const int found = FStore->GetReceivedMessageCount(id);
        if (found < 0)
            return -1;
        count += found;
    }
    return count;
}

bool TRecipeReception::Expired(const TAppConfig &AConfig, int AMessage, const THeader &AHeader)
{
    QDateTime date = AHeader.Date;
    if (!date.isValid() && AConfig.MailLeaveFlag && AConfig.MailExpireDays > 0) {
        date = FStore->GetFirstSeen(AHeader.MessageId, WallClockNow());
        // Not known: kept, as if seen just now.
        if (!date.isValid()) {
            ThrowIfStoreLost();
            return false;
        }
        WriteLog(LogTag
                 + QStringLiteral("[%1]日付がないため、保存日数は初めて確認した%2から数えます")
                       .arg(AMessage)
                       .arg(date.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))));
    }
    return DeletedByRule(AConfig, date, WallClockToday());
}

bool TRecipeReception::HandleMessage(TMailboxSession &ASession, int AMessage,
                                     const THeader &AHeader, const TAppConfig &AConfig)
{
    const int recorded = ReceivedCount(AHeader);
    if (recorded < 0) {
        ThrowIfStoreLost();
        // Not known to be new: taking it could give a prescription twice.
        throw EMessageFailure(
            QStringLiteral("受信済みかどうかをデータベースで確認できませんでした"));
    }
    if (recorded > 0) {
        WriteLog(LogTag + QStringLiteral("受信済み"));
        return true;
    }
    if (!ParseRecipeSubject(AHeader.Subject))
        return false;
    TakeMessage(ASession, AMessage, AHeader, AConfig);
    return true;
}

void TRecipeReception::TakeMessage(TMailboxSession &ASession, int AMessage, const THeader &AHeader,
                                   const TAppConfig &AConfig)
{
    const auto subject = ParseRecipeSubject(AHeader.Subject);
    TMailMessage mail;
    ++FStats.MessagesFetched;
    TPop3Reply reply;
    try {
        reply = ASession.Fetch(AMessage, mail);
    } catch (const EMailMessageError &e) {
        // The mail is too large, or it cannot be read.
        throw EMessageFailure(
            QStringLiteral("メールを受け取れませんでした（%1）").arg(e.message()));
    }
    if (!reply.Ok)
        throw EMessageFailure(QStringLiteral("サーバーがメールを渡しませんでした（%1: %2）")
                                  .arg(ASession.FetchCommand(AMessage), reply.Text));

    TMessageFolder folder = FStore->PageFolder(AHeader.MessageId);
    folder.Make();
    // An earlier attempt may have left part of the pages.
    folder.Empty();
    TIncomingPages files = SaveAttachments(mail, folder);
    if (files.empty())
        return;
    // 枚数 is what the viewer will count: every page of every file, and one for each
    // attachment that is no page, as the page drawing process counts them. Pages that cannot
    // be counted leave the mail on the server, never taken as one page.
    int pages = 0;
    try {
        pages = CountPages(files, folder);
    } catch (const EMessageFailure &) {
        folder.Remove();
        throw;
    }
    if (pages > MaxPagesPerMail) {
        folder.Remove();
        throw EMessageFailure(TooManyPages(pages, false));
    }

    WriteLog(LogTag + mail.FromName() + QLatin1Char(' ') + QString::number(pages)
             + QStringLiteral("枚"));
    const TSenderVerdict sender = CheckSender(
        {mail.FromName(), mail.FromAddress(), mail.AuthenticationResults()},
        AConfig.SenderCheck.AuthservId, [this](const QString &AName, const QString &AAddress) {
            return FStore->GetKnownSenderCount(AName, AAddress) > 0;
        });
    const bool unconfirmed = IsUnconfirmed(sender.Flag);
    if (unconfirmed)
        WriteLog(LogTag + QStringLiteral("送信者未確認:") + mail.FromAddress()
                 + (sender.Auth.isEmpty() ? QString() : QLatin1Char(' ') + sender.Auth));
    // A forged prescription waits for the clerk, who prints it with the print button.
    const bool held =
        AConfig.AutoPrintFlag && unconfirmed && AConfig.SenderCheck.HoldUnconfirmedPrint;
    const bool printing = AConfig.AutoPrintFlag && !held;
    // The printer takes files; they are complete before the row can be shown.
    if (printing)
        WritePageFiles(files, folder);
    // Past this point the row is finished, printing included: a row half done would be
    // stored but never printed.
    StopWhenAsked();
    const QDateTime now = WallClockNow();
    TGridData recipe;
    recipe.ReceiveDate = now.toString(QStringLiteral("yyyy/MM/dd"));
    recipe.ReceiveTime = now.toString(QStringLiteral("HH:mm:ss"));
    recipe.HospitalName = mail.FromName();
    recipe.ArrivalTimeFlag = FlagOfText<TArrivalTimeFlag>(subject->ArrivalTimeFlag);
    recipe.RecipeCount = pages;
    recipe.GenericFlag = FlagOfText<TGenericFlag>(subject->GenericFlag);
    // Set once the printer accepted every page, never before the prescription is stored.
    recipe.PrintFlag = TPrintFlag::NotPrinted;
    recipe.StatusFlag = TStatusFlag::Unprocessed;
    recipe.MessageId = AHeader.MessageId;
    recipe.FromAddress = mail.FromAddress();
    recipe.SenderAuth = sender.Auth;
    recipe.SenderFlag = sender.Flag;
    QElapsedTimer recording;
    recording.start();
    // A row the database refused is not listed: its mail stays on the server and is reported
    // as not taken, so it is neither shown twice nor lost.
    const int stored = recipe.InsertRecipe(*FStore, &files);
    FStats.RecordingNs += recording.nsecsElapsed();
    if (stored == -1) {
        ThrowIfStoreLost();
        throw EMessageFailure(QStringLiteral("処方箋をデータベースに保存できませんでした"));
    }
    if (OnRecipeTaken)
        PostToThreadOf(this, [this, recipe] { OnRecipeTaken(recipe); });
    ++FStats.Taken;
    if (held) {
        WriteLog(LogTag + QStringLiteral("送信者未確認のため自動印刷しません"));
    } else if (printing) {
        // The printed mark goes to a row the list shows.
        ShowTaken();
        PrintPages(AMessage, AHeader, files, recipe);
    }
}

TIncomingPages TRecipeReception::SaveAttachments(const TMailMessage &AMail, TMessageFolder &AFolder)
{
    const auto attachments =
        std::count_if(AMail.Parts().cbegin(), AMail.Parts().cend(),
                      [](const TMailPart &APart) { return APart.IsAttachment(); });
    // Each attachment is a page at least: such a mail is not even saved.
    if (attachments > MaxPagesPerMail)
        throw EMessageFailure(TooManyPages(int(attachments), true));
    TIncomingPages pages;
    for (const TMailPart &part : AMail.Parts()) {
        if (!part.IsAttachment())
            continue;
        TIncomingPage &page =
            pages.emplace_back(TIncomingPage{AFolder.NextPageFile(part.FileName()), std::nullopt});
        // A mail too large for memory keeps its pages out of it too.
        if (AMail.InMemory())
            page.Bytes = part.DecodedContent();
        else
            part.SaveToFile(page.Path);
    }
    return pages;
}

int TRecipeReception::CountPages(const TIncomingPages &APages, const TMessageFolder &AFolder)
{
    // A picture is one page, and so is a file that is no page: only a PDF or TIFF file needs
    // the drawing process, which reads it from its file.
    const bool needsFiles = std::any_of(APages.cbegin(), APages.cend(), [](const TIncomingPage &A) {
        if (!A.Bytes)
            return true;
        const TPageFormat format = PageFormatOfBytes(*A.Bytes);
        return format == TPageFormat::Pdf || format == TPageFormat::Tiff;
    });
    if (!needsFiles)
        return int(APages.size());
    WritePageFiles(APages, AFolder);
    QString reason;
    const std::optional<int> pages = ::CountPages(AFolder.PageFiles(), reason);
    if (!pages)
        throw EMessageFailure(
            QStringLiteral("ページを数えられないため受信しませんでした（%1）").arg(reason));
    return *pages;
}

void TRecipeReception::WritePageFiles(const TIncomingPages &APages, const TMessageFolder &AFolder)
{
    if (!AFolder.PageNames().isEmpty())
        return;
    AFolder.Fill([&](const QString &AWritten) {
        for (const TIncomingPage &page : APages) {
            if (page.Bytes)
                TMessageFolder::WritePageFile(AWritten + QFileInfo(page.Path).fileName(),
                                              *page.Bytes);
        }
    });
}

void TRecipeReception::PrintPages(int AMessage, const THeader &AHeader,
                                  const TIncomingPages &APages, const TGridData &ARecipe)
{
    // In the mail's part order, which they were stored in and the viewer shows.
    bool accepted = true;
    bool printed = false;
    for (const TIncomingPage &page : APages) {
        const TPrinted outcome = OnPrintPage ? OnPrintPage(page.Path) : TPrinted::Failed;
        printed = printed || outcome == TPrinted::Printed;
        if (outcome != TPrinted::Failed)
            continue;
        accepted = false;
        const TReceptionFailure failure{AMessage, AHeader.MessageId, AHeader.Subject,
                                        AHeader.Sender,
                                        PageNotPrintedReason(QFileInfo(page.Path).fileName())};
        WriteLog(FailureLogLine(QStringLiteral("印刷失敗"), failure));
        FNotPrinted << failure;
    }
    // Files that are no page only (a text, a signature): nothing came out of the printer.
    if (accepted && !printed)
        WriteLog(NothingToPrintLine(ARecipe.MessageId));
    else if (accepted && OnRecipePrinted)
        CallOnThreadOf(this, [this, &ARecipe] { OnRecipePrinted(ARecipe); });
}

bool TRecipeReception::GivenUp(const QString &AKey) const
{
    return FAttempts.value(AKey).Failed >= MaxAttempts;
}

bool TRecipeReception::SkipGivenUp(int AMessage, const QString &AKey, const THeader &AHeader)
{
    if (!GivenUp(AKey))
        return false;
    const auto attempts = FAttempts.constFind(AKey);
    const TReceptionFailure failure{
        AMessage, AHeader.MessageId, AHeader.Subject, AHeader.Sender,
        QStringLiteral("%1回続けて失敗したため、手動受信まで取り込みません：%2")
            .arg(attempts->Failed)
            .arg(attempts->LastReason)};
    WriteLog(FailureLogLine(QStringLiteral("取込失敗"), failure));
    FNotTaken << failure;
    return true;
}

void TRecipeReception::GiveUp(int AMessage, const QString &AKey, const THeader &AHeader,
                              const QString &AReason)
{
    const TReceptionFailure failure{AMessage, AHeader.MessageId, AHeader.Subject, AHeader.Sender,
                                    AReason};
    WriteLog(FailureLogLine(QStringLiteral("取込失敗"), failure));
    FNotTaken << failure;
    if (!AKey.isEmpty()) {
        TAttempts &attempts = FAttempts[AKey];
        ++attempts.Failed;
        attempts.LastReason = AReason;
    }
}

void TRecipeReception::ShowTaken()
{
    if (OnRecipesShown)
        PostToThreadOf(this, OnRecipesShown);
}

void TRecipeReception::ThrowIfStoreLost() const
{
    if (FStore->ConnectionLost())
        throw EStoreLost(QStringLiteral("共有データベースとの接続が切れたため、受信を中断しました。"
                                        "メールはサーバーに残しました"));
}

void TRecipeReception::StopWhenAsked()
{
    if (QThread::currentThread()->isInterruptionRequested())
        throw EReceptionStopped();
}

void TRecipeReception::Delete(TMailboxSession &ASession, int AMessage)
{
    qCDebug(lcReception) << "mail" << AMessage << "marked for deletion";
    ++FStats.Deleted;
    ASession.MarkDeleted(AMessage);
}
