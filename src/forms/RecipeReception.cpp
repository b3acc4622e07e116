#include "RecipeReception.h"

#include "ReceiveSound.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"
#include "UGridDataList.h"
#include "UMailMessage.h"
#include "UPop3MailFetch.h"
#include "URecipeSubject.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSet>

namespace {

const QString LogTag = QStringLiteral("【処方箋受信】:");

TPop3Timeouts &timeouts()
{
    static TPop3Timeouts value;
    return value;
}

// Text from a mail as it goes into the log: a line break in it would start a line of its own.
QString OneLine(QString AText)
{
    for (QChar &c : AText) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return AText;
}

// A mail without Message-ID still needs an identity that the next reception recognises:
// a hash of its header, which stays the same as long as the mail lies on the server.
QString IdentityOfHeader(const QByteArray &AHeader)
{
    return QLatin1Char('<')
        + QString::fromLatin1(QCryptographicHash::hash(AHeader, QCryptographicHash::Sha256).toHex())
        + QLatin1Char('>');
}

// Two attachments of one mail may carry the same name; the later ones get "_2", "_3", ...
// before the extension so that no page replaces another.
QString UniqueFileName(const QString &AName, QSet<QString> &AUsed)
{
    QString name = AName;
    const qsizetype dot = AName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? AName.left(dot) : AName;
    const QString extension = dot > 0 ? AName.mid(dot) : QString();
    for (int n = 2; AUsed.contains(name); ++n)
        name = stem + QLatin1Char('_') + QString::number(n) + extension;
    AUsed.insert(name);
    return name;
}

QString AccountOf(const TAppConfig &AConfig)
{
    return QStringList{AConfig.Pop3Server, QString::number(AConfig.Pop3PortNo),
                       AConfig.Pop3Protocol ? QStringLiteral("pop3") : QStringLiteral("pop3s"),
                       AConfig.UserId}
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

bool TRecipeReception::DeletedByRule(const TAppConfig &AConfig, const QDateTime &ADate,
                                     const QDate &AToday)
{
    if (!AConfig.MailLeaveFlag)
        return true;
    if (AConfig.MailExpireDays <= 0)
        return false;
    const QDateTime cutoff =
        QDateTime(AToday, QTime(0, 0)).addSecs(-qint64(AConfig.MailExpireDays) * 24 * 60 * 60);
    return ADate < cutoff;
}

int TRecipeReception::Run(const TAppConfig &AConfig)
{
    FStats = {};
    if (!DmRecipe)
        throw EAppError(QStringLiteral("The data module is not there"));
    if (const QString account = AccountOf(AConfig); account != FAccount) {
        FHeaders.clear();
        FAccount = account;
    }

    TPop3Client client(timeouts());
    const auto countBytes = qScopeGuard([&] { FStats.BytesRead = client.BytesRead(); });
    try {
        client.Connect(AConfig.Pop3Server, quint16(AConfig.Pop3PortNo),
                       AConfig.Pop3Protocol ? TPop3Security::Plain : TPop3Security::ImplicitTls,
                       AConfig.UserId, AConfig.Password);
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("POP3.Connect Exception: ") + QString::fromUtf8(e.what()));
        if (OnConnectFailed)
            OnConnectFailed();
        // Goes on: the count below fails for want of a connection and ends the run.
    }
    QCoreApplication::processEvents();

    const int count = client.Stat();
    FStats.Messages = count;
    WriteLog(LogTag + QString::number(count) + QStringLiteral("件"));

    const auto uids = count > 0 ? client.Uidl() : std::nullopt;
    // Headers of messages gone from the server are no longer needed.
    const QSet<QString> onServer =
        uids ? QSet<QString>(uids->cbegin(), uids->cend()) : QSet<QString>();
    FHeaders.removeIf([&](const auto &entry) { return !onServer.contains(entry.key()); });
    for (int k = 1; k <= count; ++k) {
        const QString uid = uids ? uids->value(k) : QString();
        const THeader header = Header(client, k, uid);
        WriteLog(LogTag + QLatin1Char('[') + QString::number(k) + QLatin1Char(']')
                 + OneLine(header.Subject) + QLatin1Char('(') + OneLine(header.MessageId)
                 + QLatin1Char(')'));

        const bool expired = DeletedByRule(AConfig, header.Date, QDate::currentDate());
        bool handled = true;
        if (DmRecipe->GetRecipeByMessageId(header.MessageId) > 0)
            WriteLog(LogTag + QStringLiteral("受信済み"));
        else if (ParseRecipeSubject(header.Subject))
            handled = TakeMessage(client, k, header, AConfig);
        if (handled && expired)
            Delete(client, k);
    }

    if (FStats.Taken > 0)
        PlayReceiveSound(QStringLiteral("recv_mail.wav"));
    client.Quit();
    return FStats.Taken;
}

TRecipeReception::THeader TRecipeReception::Header(TPop3Client &AClient, int AMessage,
                                                   const QString &AUid)
{
    if (!AUid.isEmpty()) {
        if (const auto kept = FHeaders.constFind(AUid); kept != FHeaders.constEnd())
            return *kept;
    }
    ++FStats.HeadersFetched;
    const QByteArray bytes = AClient.Top(AMessage, 0);
    TMailMessage mail;
    try {
        mail.LoadFromBytes(bytes);
    } catch (const EMailMessageError &e) {
        // Read as a mail with an empty header: no prescription, and the rule still applies.
        WriteLog(QStringLiteral("Exception:") + e.message());
    }
    THeader header{mail.Subject(), mail.MessageId(), mail.Date()};
    if (header.MessageId.isEmpty())
        header.MessageId = IdentityOfHeader(bytes);
    if (!AUid.isEmpty())
        FHeaders.insert(AUid, header);
    return header;
}

bool TRecipeReception::TakeMessage(TPop3Client &AClient, int AMessage, const THeader &AHeader,
                                   const TAppConfig &AConfig)
{
    const auto subject = ParseRecipeSubject(AHeader.Subject);
    TMailMessage mail;
    ++FStats.MessagesFetched;
    if (const TPop3Reply reply = FetchMessage(AClient, AMessage, mail); !reply.Ok) {
        // The prescription is still on the server: keep it for the next reception.
        WriteLog(LogTag
                 + QStringLiteral("RETR %1 refused: %2").arg(AMessage).arg(OneLine(reply.Text)));
        return false;
    }

    // The waiting window paints between the long steps of a large mail.
    QCoreApplication::processEvents();
    QString printFlag = QStringLiteral("0");
    QString statusFlag = QStringLiteral("0");
    const QString folder = DmRecipe->GetImagePath(AHeader.MessageId);
    if (!QDir().mkpath(folder))
        throw EAppError(QStringLiteral("Cannot create the folder %1").arg(folder));
    const int pages = SaveAttachments(mail, folder, AConfig, printFlag, statusFlag);
    if (pages == 0)
        return true;

    WriteLog(LogTag + OneLine(mail.FromName()) + QLatin1Char(' ') + QString::number(pages)
             + QStringLiteral("枚"));
    QCoreApplication::processEvents();
    const QDateTime now = QDateTime::currentDateTime();
    TGridData recipe;
    recipe.ReceiveDate = now.toString(QStringLiteral("yyyy/MM/dd"));
    recipe.ReceiveTime = now.toString(QStringLiteral("HH:mm:ss"));
    recipe.HospitalName = mail.FromName();
    recipe.ArrivalTimeFlag = subject->ArrivalTimeFlag;
    recipe.RecipeCount = pages;
    recipe.GenericFlag = subject->GenericFlag;
    recipe.PrintFlag = printFlag;
    recipe.StatusFlag = statusFlag;
    recipe.MessageId = AHeader.MessageId;
    QElapsedTimer recording;
    recording.start();
    const int stored = OnRecipeTaken ? OnRecipeTaken(recipe) : -1;
    FStats.RecordingNs += recording.nsecsElapsed();
    QCoreApplication::processEvents();
    ++FStats.Taken;
    return stored != -1;
}

int TRecipeReception::SaveAttachments(const TMailMessage &AMail, const QString &AFolder,
                                      const TAppConfig &AConfig, QString &APrintFlag,
                                      QString &AStatusFlag)
{
    QSet<QString> used;
    int pages = 0;
    for (const TMailPart &part : AMail.Parts()) {
        if (!part.IsAttachment())
            continue;
        const QString file = AFolder + UniqueFileName(part.FileName(), used);
        part.SaveToFile(file);
        if (AConfig.AutoPrintFlag) {
            APrintFlag = QStringLiteral("1");
            DmRecipe->PrintImage(file);
            if (AConfig.AutoProcessFlag)
                AStatusFlag = QStringLiteral("1");
        }
        ++pages;
    }
    return pages;
}

void TRecipeReception::Delete(TPop3Client &AClient, int AMessage)
{
    ++FStats.Deleted;
    AClient.Dele(AMessage);
}
