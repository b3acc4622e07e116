/*
 * Runs receptions through the main window and reads back what they leave behind. Test mails are
 * composed as raw bytes, the settings point the window at a mailbox, and a trigger starts a
 * reception whose end is awaited through the ReceptionEnded signal. After that a test can look at
 * log lines, recorded boxes and sounds, database rows and page files. SetUp() installs
 * process-wide hooks that point into the test object, and TearDown() removes them. The database
 * readers use the program's own connection, so they need a started window.
 */
#include "ReceptionTestSupport.h"

#include "DovecotServer.h"
#include "ReceiveSound.h"
#include "RecipeReception.h"
#include "UCmnMessage.h"
#include "UFrmWaiting.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>
#include <QTextDocumentFragment>

namespace {

// Mail headers carry ASCII only, so other text becomes a single encoded word of Base64 over UTF-8.
// Pure ASCII such as page1.png passes unchanged, and so does an empty text.
QByteArray encodedWord(const QString &AText)
{
    bool ascii = true;
    for (const QChar c : AText)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return AText.toUtf8();
    return "=?UTF-8?B?" + AText.toUtf8().toBase64() + "?=";
}

QByteArray base64Lines(const QByteArray &AData)
{
    const QByteArray text = AData.toBase64();
    QByteArray lines;
    // MIME allows 76 characters in a Base64 line. 100 bytes encode to 136 characters, giving lines
    // of 76 and 60; empty data gives no line.
    for (qsizetype i = 0; i < text.size(); i += 76)
        lines += text.mid(i, 76) + "\r\n";
    return lines;
}

} // namespace

QByteArray TTestMail::toBytes() const
{
    QByteArray mail = ExtraHeaders;
    // The name depends on the address: without an address the whole From header is left out, even
    // if FromName is set.
    if (!FromAddress.isEmpty()) {
        mail += "From: ";
        if (!FromName.isEmpty())
            mail += encodedWord(FromName) + " ";
        mail += "<" + FromAddress.toUtf8() + ">\r\n";
    }
    mail += "To: rx@localhost\r\n";
    mail += "Subject: " + encodedWord(Subject) + "\r\n";
    if (!MessageId.isEmpty())
        mail += "Message-ID: " + MessageId.toUtf8() + "\r\n";
    if (Date)
        mail += "Date: " + Date->toString(Qt::RFC2822Date).toUtf8() + "\r\n";
    mail += "MIME-Version: 1.0\r\n";
    // Base64 has no underscore, so no line of an attachment can be taken for this boundary.
    const QByteArray boundary = "=_boundary_42";
    // The empty line at the end closes the mail's headers; a further header has to be added above
    // this point.
    mail += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    // The text part is written even without attachments, so the multipart body is never empty.
    mail += "--" + boundary + "\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n";
    mail += "処方箋をお送りします。\r\n";
    for (const auto &[name, content] : Attachments) {
        mail += "--" + boundary + "\r\n";
        mail += "Content-Type: image/png; name=\"" + encodedWord(name) + "\"\r\n";
        mail += "Content-Disposition: attachment; filename=\"" + encodedWord(name) + "\"\r\n";
        mail += "Content-Transfer-Encoding: base64\r\n\r\n";
        mail += base64Lines(content);
    }
    // The two trailing hyphens mark the last boundary; without them the multipart body stays open.
    mail += "--" + boundary + "--\r\n";
    return mail;
}

QByteArray PagePng(int ANumber)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A fifth of the default size each way, which keeps the mails small while the number is still
    // drawn 26 pixels high.
    TMainWindowFixture::pagePicture(ANumber, 60, 80).save(&buffer, "PNG");
    return bytes;
}

TTestMail Prescription(const QString &AId, const QString &ASubject, int APages,
                       const QString &AFrom)
{
    // Sender address and date keep the defaults of TTestMail. With APages at 0 the mail has no
    // attachment.
    TTestMail mail;
    mail.MessageId = AId;
    mail.Subject = ASubject;
    mail.FromName = AFrom;
    for (int page = 1; page <= APages; ++page)
        mail.Attachments.append({QStringLiteral("page%1.png").arg(page), PagePng(page)});
    return mail;
}

QStringList IdsOnServer(const TDovecotServer &AServer)
{
    // The multiline option lets the pattern match at any line start, and the optional \r accepts
    // files with either line ending.
    static const QRegularExpression idLine(QStringLiteral("^Message-ID: (\\S+)\\r?$"),
                                           QRegularExpression::MultilineOption);
    QStringList ids;
    for (const QString &path : AServer.messageFiles()) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const auto match = idLine.match(QString::fromUtf8(file.readAll()));
        // A mail without the header still adds an entry, so the list's length equals the number of
        // mails.
        ids << (match.hasMatch() ? match.captured(1) : QStringLiteral("(none)"));
    }
    // Makes the result independent of the order in which the files are listed.
    ids.sort();
    return ids;
}

void TReceptionTest::SetUp()
{
    // The button and the interval timer start their reception a second after the waiting window
    // opens; these tests click and poll often and do not look at that second, which the waiting
    // window's own test does. An arrival by IDLE waits for no such timer.
    TfrmWaiting::SetStartInterval(0);
    // Both hooks capture this test object, so they must be gone before it is destroyed.
    SetReceiveSoundHook([this](const QString &AFile) { FSounds << AFile; });
    // Stands in for the clerk: it notes caption and text, checks the state of the screen for boxes
    // that report on a reception, and answers OK.
    SetMessageBoxHook([this](QMessageBox &box) {
        FMessages << box.windowTitle() + QLatin1Char('|') + box.text();
        // A box that tells how a reception went comes once the run is over for the clerk.
        for (const char *code : {"E0004", "E0005", "W0001", "E0010"}) {
            // Boxes with another code, or none, are only recorded; they may appear while a
            // reception is still running.
            if (!box.text().startsWith(QLatin1String(code)))
                continue;
            EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr)
                << code << " over the busy cursor";
            for (const QWidget *window : QApplication::topLevelWidgets()) {
                EXPECT_FALSE(qobject_cast<const TfrmWaiting *>(window) && window->isVisible())
                    << code << " over the waiting window";
            }
        }
        return int(mrOk);
    });
}

void TReceptionTest::TearDown()
{
    // The window goes first, while the hooks are still in place, so that a box or sound raised
    // during closing is still caught.
    FWindow.stop();
    TfrmWaiting::SetStartInterval(-1);
    SetReceiveSoundHook({});
    SetMessageBoxHook({});
    // SetUp() does not touch timeouts or pipelining. They are static, so a test that changes them
    // would otherwise affect the next one.
    TRecipeReception::SetTimeouts({});
    TRecipeReception::SetPipelining(true);
}

TAppConfig TReceptionTest::MailboxSettings(const QString &AHost, quint16 APort, bool ATls)
{
    TAppConfig config;
    config.EMail = QStringLiteral("rx@localhost");
    config.Pop3Server = AHost;
    config.Pop3Protocol = ATls ? TPop3Protocol::Pop3S : TPop3Protocol::Plain;
    config.Pop3PortNo = APort;
    config.UserId = QStringLiteral("rx");
    config.Password = QStringLiteral("secret");
    // Set explicitly here, whereas defaultSettings() keeps whatever TAppConfig starts with.
    config.MailLeaveFlag = true;
    config.ImageSpinFlag = QStringLiteral("0");
    return config;
}

TfrmMain &TReceptionTest::Start(const TAppConfig &AConfig)
{
    // Replaces the default row from the fixture's constructor and has to happen before start(),
    // which loads it.
    FWindow.storeSettings(AConfig);
    return FWindow.start();
}

QStringList TReceptionTest::LogSince(int ALines)
{
    // ALines is the line count taken earlier: with 5 lines before and 8 now, the last 3 are
    // returned.
    return FWindow.work().logLines().mid(ALines);
}

QStringList TReceptionTest::ReceiveManually()
{
    // Looked up by object name. If it is missing, the test gets a failure and an empty list
    // instead of a click on a null pointer.
    auto *button = FWindow.find<QPushButton>(QStringLiteral("処方箋データを受信する"));
    if (!button) {
        ADD_FAILURE() << "no button 処方箋データを受信する";
        return {};
    }
    return ReceiveBy([button] { QTest::mouseClick(button, Qt::LeftButton); });
}

QStringList TReceptionTest::ReceiveAsPoll()
{
    // Asks the window directly, so the test need not wait for the interval timer to fire.
    return ReceiveBy(
        [this] { TfrmMainInspector::RequestReception(FWindow.window(), TReceptionTrigger::Poll); });
}

QStringList TReceptionTest::ReceiveBy(const std::function<void()> &ATrigger)
{
    // Line count and spy both come before the trigger, because a reception may write its log, or
    // even end, while ATrigger() is still running.
    const int before = int(FWindow.work().logLines().size());
    QSignalSpy ended(&FWindow.window(), &TfrmMain::ReceptionEnded);
    ATrigger();
    WaitForEnd(ended);
    // New mail can make the viewer load a page, and that may go on after the reception's end.
    FWindow.settleViewer();
    return LogSince(before);
}

// A signal already recorded counts at once. Waiting regardless would look for a second one and
// time out.
void TReceptionTest::WaitForEnd(QSignalSpy &ASpy)
{
    // An event loop, so that the calls the run hands over are served at once; far beyond any
    // reception of a test, so that only a run that never ends fails here.
    EXPECT_TRUE(!ASpy.isEmpty() || ASpy.wait(120000)) << "the reception did not end";
}

QString TReceptionTest::StatusText(const char *ALabel)
{
    const auto *label = FWindow.find<QLabel>(QLatin1String(ALabel));
    // The placeholder tells a missing label from one whose text is empty.
    return label ? label->text() : QStringLiteral("(no label)");
}

QString TReceptionTest::StatusDetails()
{
    const auto *label = FWindow.find<QLabel>(QStringLiteral("lblReceptionNote"));
    // The tooltip may hold markup, so it is reduced to the text a reader sees.
    return label ? QTextDocumentFragment::fromHtml(label->toolTip()).toPlainText()
                 : QStringLiteral("(no label)");
}

QString TReceptionTest::ProblemBox()
{
    // Caption and bar come first because the hook in SetUp() joins them that way. The wording has
    // to match the program's box character for character.
    return QStringLiteral(
        "エラー|E0004:\n受信できなかった処方箋メールまたは印刷できなかったページが"
        "あります。\n一覧の下の受信状況で理由を確認してください。");
}

TRecipeReception &TReceptionTest::TheReception()
{
    // Searches the window's child objects by type. It throws if there is none, since a reference
    // cannot stand for nothing.
    auto *reception = FWindow.window().findChild<TRecipeReception *>();
    if (!reception)
        throw std::runtime_error("no reception yet");
    return *reception;
}

std::optional<TGridData> TReceptionTest::Stored(const QString &AMessageId)
{
    QSqlQuery q(DmRecipe->ConSQLite());
    q.prepare(QStringLiteral("SELECT * FROM TRecipe WHERE MessageId = ?"));
    q.addBindValue(AMessageId);
    // A failed query and an unknown Message-ID both give nullopt. If several rows share the ID,
    // only the first is read.
    if (!q.exec() || !q.next())
        return std::nullopt;
    const auto text = [&q](const char *AColumn) {
        return q.value(QLatin1String(AColumn)).toString();
    };
    TGridData r;
    r.ReceiveDate = text("ReceiveDate");
    r.No = q.value(QStringLiteral("No")).toInt();
    r.ReceiveTime = text("ReceiveTime");
    r.HospitalName = text("HospitalName");
    r.ArrivalTimeFlag = FlagOfText<TArrivalTimeFlag>(text("ArrivalTimeFlag"));
    r.RecipeCount = q.value(QStringLiteral("RecipeCount")).toInt();
    r.GenericFlag = FlagOfText<TGenericFlag>(text("GenericFlag"));
    r.PrintFlag = FlagOfText<TPrintFlag>(text("PrintFlag"));
    r.StatusFlag = FlagOfText<TStatusFlag>(text("StatusFlag"));
    r.ImageSpinStatus = text("ImageSpinStatus");
    r.MessageId = text("MessageId");
    r.FromAddress = text("FromAddress");
    r.SenderAuth = text("SenderAuth");
    r.SenderFlag = SenderFlagOfText(text("SenderFlag"));
    return r;
}

QStringList TReceptionTest::StoredPages(const QString &AMessageId)
{
    QSqlQuery q(DmRecipe->ConSQLite());
    // TRecipeImage has no Message-ID of its own, so its pages are reached through the date and
    // number shared with TRecipe.
    q.prepare(QStringLiteral("SELECT i.FileName FROM TRecipeImage i JOIN TRecipe r "
                             "ON i.ReceiveDate = r.ReceiveDate AND i.No = r.No "
                             "WHERE r.MessageId = ? ORDER BY i.PageNo"));
    q.addBindValue(AMessageId);
    QStringList names;
    if (q.exec()) {
        while (q.next())
            names << q.value(0).toString();
    }
    return names;
}

QByteArray TReceptionTest::StoredPage(const QString &AMessageId, const QString &AName)
{
    QSqlQuery q(DmRecipe->ConSQLite());
    q.prepare(QStringLiteral("SELECT i.RecipeImage FROM TRecipeImage i JOIN TRecipe r "
                             "ON i.ReceiveDate = r.ReceiveDate AND i.No = r.No "
                             "WHERE r.MessageId = ? AND i.FileName = ?"));
    q.addBindValue(AMessageId);
    q.addBindValue(AName);
    // An empty result can mean a failed query, no such page or a page stored without bytes.
    return q.exec() && q.next() ? q.value(0).toByteArray() : QByteArray();
}

int TReceptionTest::StoredCount()
{
    QSqlQuery q(QStringLiteral("SELECT COUNT(*) FROM TRecipe"), DmRecipe->ConSQLite());
    // -1 stands for a failed query, which keeps it apart from an empty table.
    return q.next() ? q.value(0).toInt() : -1;
}

QStringList TReceptionTest::PageFiles(const QString &AMessageId)
{
    QString name = AMessageId;
    // The folder is named after the ID without its angle brackets: <1@test> is looked up as
    // 1@test. A folder that does not exist gives an empty list.
    name.remove(QLatin1Char('<')).remove(QLatin1Char('>'));
    return QDir(FWindow.work().imageRootPath() + name).entryList(QDir::Files, QDir::Name);
}

void TDovecotReceptionTest::SetUp()
{
    // Runs first so that the hooks are set even if the test is then skipped; TearDown() runs in
    // that case too.
    TReceptionTest::SetUp();
    ASSIGN_DOVECOT_OR_SKIP(FServer);
    // Tests share the server's mailbox, so each must start with it empty; the assertion ends the
    // test otherwise.
    ASSERT_TRUE(FServer->clearMailbox()) << "a POP3 session of an earlier test is still open";
}

TfrmMain &TDovecotReceptionTest::StartOnDovecot(bool ATls,
                                                const std::function<void(TAppConfig &)> &AChange)
{
    return StartOnDovecot(ATls ? TPop3Protocol::Pop3S : TPop3Protocol::Plain, AChange);
}

TfrmMain &TDovecotReceptionTest::StartOnDovecot(TPop3Protocol AProtocol,
                                                const std::function<void(TAppConfig &)> &AChange)
{
    // Indexed by the numeric value of TPop3Protocol, so the entries must follow the order of that
    // enum, and a new protocol needs its port here. Values 1 and 2 share the plain port.
    const quint16 ports[] = {FServer->tlsPort(), FServer->plainPort(), FServer->plainPort(),
                             FServer->imapsPort(), FServer->imapPort()};
    // The false is only a filler: the next line sets the protocol itself.
    TAppConfig config = MailboxSettings(FServer->host(), ports[int(AProtocol)], false);
    config.Pop3Protocol = AProtocol;
    // Applied last, so a test can override any setting, host and port included. The default is an
    // empty function, which must not be called.
    if (AChange)
        AChange(config);
    return Start(config);
}
