// One message, one outcome: a real Dovecot mailbox that mixes hostile mails with ordinary ones,
// received through the real window. Every mail that can be taken is taken in one reception;
// one that cannot is reported with its reason and stays on the server.
#include "BuildPageHelper.h"
#include "DovecotServer.h"
#include "PageHelper.h"
#include "ReceptionTestSupport.h"
#include "RecipeReception.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <sys/mount.h>

namespace {

using HostileMailbox = TDovecotReceptionTest;

const QString Tag = QStringLiteral("【処方箋受信】:");

// The mails of AId that the reception gave up, as logged.
QStringList GiveUpLines(const QStringList &ALines, const QString &AId)
{
    return ALines.filter(QStringLiteral("]取込失敗(") + AId + QStringLiteral("):"));
}

QByteArray FileBytes(const QString &APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Refuses the row of one Message-ID in TRecipe; any other row is stored.
void RefuseRowOf(TMainWindowFixture &AWindow, const QString &AId)
{
    AWindow.work().execSql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON TRecipe "
                                          "WHEN NEW.MessageId = '%1' BEGIN "
                                          "SELECT RAISE(ABORT, 'refused by the test'); END")
                               .arg(AId));
}

} // namespace

TEST_F(HostileMailbox, EveryOrdinaryMailIsTakenInOneReceptionAndTheRestStaysOnTheServer)
{
    const QString longName = QString(90, QChar(0x3042)) + QStringLiteral(".png"); // 274 bytes
    TTestMail longNames =
        Prescription(QStringLiteral("<long@test>"), QStringLiteral("[鶴亀丸01]"), 0);
    longNames.Attachments = {{longName, PagePng(1)}, {longName, PagePng(2)}};
    const QString longId =
        QLatin1Char('<') + QString(300, QLatin1Char('x')) + QStringLiteral("@test>");
    const QStringList ids = {QStringLiteral("<first@test>"), longId,
                             QStringLiteral("<>"),           QStringLiteral("<a/b@test>"),
                             QStringLiteral("<a_b@test>"),   QStringLiteral("<refused@test>"),
                             QStringLiteral("<last@test>")};
    FServer->deposit(longNames.toBytes());
    for (int i = 0; i < ids.size(); ++i) {
        TTestMail mail = Prescription(ids[i], QStringLiteral("[鶴亀丸01]"), 0);
        mail.Attachments = {{QStringLiteral("page.png"), PagePng(10 + i)}};
        if (ids[i] == QStringLiteral("<refused@test>"))
            mail.FromName = QStringLiteral("<b>鶴亀</b>クリニック");
        FServer->deposit(mail.toBytes());
    }
    StartOnDovecot(false, [](TAppConfig &c) { c.MailLeaveFlag = false; });
    RefuseRowOf(FWindow, QStringLiteral("<refused@test>"));

    const QStringList lines = ReceiveManually();
    EXPECT_EQ(lines.last(), QStringLiteral("【処方箋受信終了】"));
    EXPECT_EQ(IdsOnServer(*FServer), QStringList{QStringLiteral("<refused@test>")});
    EXPECT_EQ(GiveUpLines(lines, QStringLiteral("<refused@test>")),
              QStringList{Tag
                          + QStringLiteral("[7]取込失敗(<refused@test>):処方箋をデータベースに"
                                           "保存できませんでした")});
    EXPECT_EQ(lines.filter(QStringLiteral("取込失敗")).size(), 1);
    const TReceptionFailures failures = TheReception().NotTaken();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].Number, 7);
    EXPECT_EQ(failures[0].Subject, QStringLiteral("[鶴亀丸01]"));
    EXPECT_EQ(failures[0].Sender, QStringLiteral("<b>鶴亀</b>クリニック"));
    EXPECT_EQ(StoredCount(), 7);
    // The clerk is told, in the status line and, having asked for the reception, by a box.
    EXPECT_EQ(FMessages, QStringList{ProblemBox()});
    EXPECT_TRUE(StatusText("lblLastReception")
                    .startsWith(QStringLiteral("最終受信：")
                                + QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"))));
    EXPECT_EQ(StatusText("lblReceptionNote"), QStringLiteral("受信できなかったメール：1件"));
    // What the sender wrote reads as text, not as markup.
    EXPECT_EQ(StatusDetails(),
              QStringLiteral("受信できなかったメール\n[7]／[鶴亀丸01]／<b>鶴亀</b>クリニック："
                             "処方箋をデータベースに保存できませんでした"));
    EXPECT_FALSE(FWindow.find<QLabel>(QStringLiteral("lblReceptionNote"))
                     ->toolTip()
                     .contains(QStringLiteral("<b>")));

    // Both long-named pages kept: shortened within the file system's limit, extension kept.
    const QStringList longPages = StoredPages(QStringLiteral("<long@test>"));
    ASSERT_EQ(longPages.size(), 2);
    EXPECT_NE(longPages[0], longPages[1]);
    for (const QString &name : longPages) {
        EXPECT_LE(name.toUtf8().size(), 255);
        EXPECT_TRUE(name.endsWith(QStringLiteral(".png")));
        EXPECT_TRUE(name.startsWith(QString(40, QChar(0x3042)))) << name.toStdString();
    }
    // Each taken mail's page is its own, though two IDs clean to the same name.
    for (int i = 0; i < ids.size(); ++i) {
        if (ids[i] == QStringLiteral("<refused@test>"))
            continue;
        SCOPED_TRACE(ids[i].toStdString());
        EXPECT_EQ(StoredPage(ids[i], QStringLiteral("page.png")), PagePng(10 + i));
    }
}

TEST_F(HostileMailbox, AMailThatKeepsFailingIsLeftAloneUntilAReceptionByHand)
{
    FServer->deposit(
        Prescription(QStringLiteral("<refused@test>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    StartOnDovecot();
    RefuseRowOf(FWindow, QStringLiteral("<refused@test>"));

    for (int poll = 1; poll <= TRecipeReception::MaxAttempts; ++poll) {
        ReceiveAsPoll();
        EXPECT_EQ(TheReception().LastStats().MessagesFetched, 1) << poll;
    }
    // Still reported as not taken, but no longer fetched.
    const QStringList lines = ReceiveAsPoll();
    EXPECT_EQ(TheReception().LastStats().MessagesFetched, 0);
    ASSERT_EQ(TheReception().NotTaken().size(), 1);
    EXPECT_TRUE(TheReception().NotTaken()[0].Reason.startsWith(QStringLiteral("3回続けて失敗")))
        << TheReception().NotTaken()[0].Reason.toStdString();
    EXPECT_EQ(GiveUpLines(lines, QStringLiteral("<refused@test>")).size(), 1);
    EXPECT_EQ(StatusText("lblReceptionNote"), QStringLiteral("受信できなかったメール：1件"));
    EXPECT_TRUE(FMessages.isEmpty()); // polls show no box

    FWindow.work().execSql(QStringLiteral("DROP TRIGGER refuse"));
    ReceiveManually();
    EXPECT_EQ(TheReception().LastStats().MessagesFetched, 1);
    EXPECT_TRUE(Stored(QStringLiteral("<refused@test>")));
    EXPECT_TRUE(TheReception().NotTaken().isEmpty());
    EXPECT_EQ(StatusText("lblReceptionNote"), QString()); // taking everything clears the note
    EXPECT_TRUE(FMessages.isEmpty());
}

// The mail outlives its prescription row: kept on the server ("never delete") while the purge
// at start-up removes rows older than DataExpireDays.
TEST_F(HostileMailbox, APurgedPrescriptionIsNotTakenAgainWhileItsMailStaysOnTheServer)
{
    FServer->deposit(
        Prescription(QStringLiteral("<kept@test>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    StartOnDovecot(false, [](TAppConfig &c) {
        c.MailExpireDays = 0;
        c.DataExpireDays = 30;
    });
    ReceiveManually();
    ASSERT_TRUE(Stored(QStringLiteral("<kept@test>")));

    // Forty days later.
    FWindow.stop();
    const QString old = QDate::currentDate().addDays(-40).toString(QStringLiteral("yyyy/MM/dd"));
    for (const char *table : {"TRecipe", "TRecipeImage", "TReceivedMessage"})
        FWindow.work().execSql(
            QStringLiteral("UPDATE %1 SET ReceiveDate = '%2'").arg(QLatin1String(table), old));
    FWindow.start();
    ASSERT_EQ(StoredCount(), 0);

    const QStringList lines = ReceiveManually();
    EXPECT_TRUE(lines.contains(Tag + QStringLiteral("受信済み")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(StoredCount(), 0);
    EXPECT_EQ(FSounds.size(), 1); // the first reception only
    EXPECT_EQ(FServer->messageCount(), 1);
}

TEST_F(HostileMailbox, AMailWhoseLookupFailsIsNotTakenAsNew)
{
    FServer->deposit(
        Prescription(QStringLiteral("<a@test>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    StartOnDovecot(false, [](TAppConfig &c) { c.MailLeaveFlag = false; });
    FWindow.work().execSql(QStringLiteral("DROP TABLE TReceivedMessage"));

    const QStringList failed = GiveUpLines(ReceiveManually(), QStringLiteral("<a@test>"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(
        failed[0].endsWith(QStringLiteral("受信済みかどうかをデータベースで確認できませんでした")));
    EXPECT_EQ(TheReception().LastStats().MessagesFetched, 0);
    EXPECT_EQ(IdsOnServer(*FServer), QStringList{QStringLiteral("<a@test>")});
}

// The work folder on a file system too small for one of the pages: the pages go into their
// rows, so both mails are taken. Showing the large one fails with a log line and leaves no part
// of it in the folder to pass for the page.
TEST_F(HostileMailbox, AWorkFolderTooSmallForAPageKeepsNoMailFromBeingTaken)
{
    const QString profile = FWindow.work().profilePath();
    QDir().mkpath(profile);
    if (::mount("tmpfs", QFile::encodeName(profile).constData(), "tmpfs", 0, "size=1500k") != 0) {
        const std::string reason = std::string("cannot mount a small tmpfs: ") + strerror(errno);
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << reason;
        GTEST_SKIP() << reason << " (needs root; CI runs it)";
    }
    const auto unmount = qScopeGuard([&] {
        FWindow.stop();
        ::umount2(QFile::encodeName(profile).constData(), MNT_DETACH);
    });
    QByteArray noise(2 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    const QString big = QStringLiteral("<big@test>");
    TTestMail mail = Prescription(big, QStringLiteral("[鶴亀丸01]"), 0);
    mail.Attachments = {{QStringLiteral("scan.png"), noise}};
    FServer->deposit(mail.toBytes());
    FServer->deposit(
        Prescription(QStringLiteral("<small@test>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    StartOnDovecot(false, [](TAppConfig &c) { c.MailLeaveFlag = false; });

    const QStringList lines = ReceiveManually();
    EXPECT_TRUE(GiveUpLines(lines, big).isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(StoredPage(big, QStringLiteral("scan.png")), noise);
    EXPECT_TRUE(Stored(QStringLiteral("<small@test>")));
    EXPECT_TRUE(IdsOnServer(*FServer).isEmpty());

    const auto row = Stored(big);
    ASSERT_TRUE(row);
    const int failures = int(FWindow.work().logLines().filter("TDmRecipe.GetRecipeImage:").size());
    EXPECT_TRUE(DmRecipe->GetRecipeImage(row->ReceiveDate, row->No, big).isEmpty());
    const QStringList logged = FWindow.work().logLines().filter("TDmRecipe.GetRecipeImage:");
    ASSERT_EQ(logged.size(), failures + 1);
    EXPECT_TRUE(logged.last().endsWith(QStringLiteral("No space left on device")))
        << logged.last().toStdString();
    EXPECT_TRUE(PageFiles(big).isEmpty());
    EXPECT_TRUE(QDir(FWindow.work().imageRootPath())
                    .entryList({QStringLiteral(".fill-*")}, QDir::Dirs | QDir::Hidden)
                    .isEmpty());
}

namespace {

// A PDF of APages small pages.
QByteArray pdfOfPages(int APages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QSizeF(50, 70), QPageSize::Millimeter));
    QPainter painter(&writer);
    for (int page = 1; page <= APages; ++page) {
        if (page > 1)
            writer.newPage();
        painter.drawText(100, 100, QString::number(page));
    }
    painter.end();
    return bytes;
}

} // namespace

// The cap counts the pages a person would see, over the whole mail: attachments, and the
// pages inside each.
TEST_F(HostileMailbox, AMailWithMorePagesThanAcceptedIsNotTakenAndTheOthersAre)
{
    const int limit = TRecipeReception::MaxPagesPerMail;
    const auto mailOf = [](const QString &AId, const QList<QByteArray> &AFiles) {
        TTestMail mail = Prescription(AId, QStringLiteral("[鶴亀丸01]"), 0);
        for (const QByteArray &file : AFiles)
            mail.Attachments.append(
                {file.startsWith("%PDF") ? QStringLiteral("scan.pdf") : QStringLiteral("scan.png"),
                 file});
        return mail.toBytes();
    };
    const QByteArray notAPicture("p");
    const struct
    {
        const char *id;
        QList<QByteArray> files;
        QString reason; // empty: taken
    } mails[] = {
        {"<flood@test>", QList<QByteArray>(5000, notAPicture),
         QStringLiteral("ページが5000枚以上あり、1通で受け付ける%1枚を超えています").arg(limit)},
        {"<over@test>", QList<QByteArray>(limit + 1, notAPicture),
         QStringLiteral("ページが%1枚以上あり、1通で受け付ける%2枚を超えています")
             .arg(limit + 1)
             .arg(limit)},
        {"<pdf150@test>",
         {pdfOfPages(150)},
         QStringLiteral("ページが150枚あり、1通で受け付ける%1枚を超えています").arg(limit)},
        {"<pdf60x2@test>",
         {pdfOfPages(60), pdfOfPages(60)},
         QStringLiteral("ページが120枚あり、1通で受け付ける%1枚を超えています").arg(limit)},
        {"<full@test>", QList<QByteArray>(limit, notAPicture), {}},
        {"<pdf100@test>", {pdfOfPages(limit)}, {}},
    };
    for (const auto &mail : mails)
        FServer->deposit(mailOf(QLatin1String(mail.id), mail.files));
    StartOnDovecot(false, [](TAppConfig &c) { c.MailLeaveFlag = false; });

    const QStringList lines = ReceiveManually();
    EXPECT_EQ(IdsOnServer(*FServer),
              (QStringList{"<flood@test>", "<over@test>", "<pdf150@test>", "<pdf60x2@test>"}));
    for (const auto &mail : mails) {
        const QString id = QLatin1String(mail.id);
        SCOPED_TRACE(mail.id);
        if (mail.reason.isEmpty()) {
            const auto stored = Stored(id);
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->RecipeCount, limit);
            continue;
        }
        EXPECT_EQ(GiveUpLines(lines, id).size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(GiveUpLines(lines, id).value(0).endsWith(mail.reason))
            << GiveUpLines(lines, id).value(0).toStdString();
        EXPECT_FALSE(Stored(id));
        EXPECT_TRUE(PageFiles(id).isEmpty()) << PageFiles(id).join(' ').toStdString();
    }
    EXPECT_EQ(TheReception().NotTaken().size(), 4);
    // The clerk reads each reason in the status line's tooltip.
    for (const auto &mail : mails) {
        if (!mail.reason.isEmpty()) {
            EXPECT_TRUE(StatusDetails().contains(QStringLiteral("：") + mail.reason)) << mail.id;
        }
    }
    // The largest accepted mail keeps every page under a name of its own.
    const QStringList pages = StoredPages(QStringLiteral("<full@test>"));
    EXPECT_EQ(pages.size(), limit);
    EXPECT_EQ(QSet<QString>(pages.cbegin(), pages.cend()).size(), limit);
    EXPECT_TRUE(pages.contains(QStringLiteral("scan_%1.png").arg(limit)));
}

// Mails shaped as old and broken mail programs write them (tests/fixtures/mail/corpus): each
// page is stored with the bytes the sender encoded, or the mail stays on the server with a
// reason that names the attachment. Never a page cut short or left empty.
TEST_F(HostileMailbox, RealWorldShapesAreStoredAsSentOrLeftOnTheServerWithTheReason)
{
    struct TCorpusMail
    {
        const char *Name; // <Name>.eml, Message-ID <Name@corpus.test>
        QStringList Pages; // stored names, in the mail's order; their bytes in <Name>.page1, ...
        QString Failure; // instead, why the mail was not taken
    };
    const QString undecodable = QStringLiteral("添付ファイル「%1」を復号できませんでした（%2）");
    const TCorpusMail corpus[] = {
        {"uuencode_parts", {"scan1.pdf", "page2.png"}, {}}, // named on "begin", by the part
        {"uuencode_in_text", {"rx1.png", "rx2.gif"}, {}},
        {"uuencode_nameless", {"rx3.png", "page3.bin"}, {}},
        {"unpadded_base64", {"referral.pdf", "stamp.bin", "mark.bin"}, {}},
        {"text_without_subtype", {"rx.jpg"}, {}},
        {"raw_names",
         {QString::fromUtf8("Befund_Fröhlich.png"), QString::fromUtf8("café.png"),
          QString::fromUtf8("処方箋.png"), QString::fromUtf8("薬局.png")},
         {}},
        {"reused_boundary", {"scan.png"}, {}},
        {"unblanked_wrap", {"scan.png"}, {}},
        {"encoding_trailing_space", {"page1.png"}, {}},
        {"two_dispositions", {"first.png", "notes.txt"}, {}},
        {"base64_into_epilogue", {"scan.png"}, {}},
        {"unknown_encoding",
         {},
         undecodable.arg("scan.pdf",
                         QStringLiteral("転送エンコーディング「x-gzip64」は読めません"))},
        {"uuencode_without_begin",
         {},
         undecodable.arg("scan.pdf", QStringLiteral("復号した内容が空です"))},
        {"multipart_without_boundary",
         {},
         QStringLiteral(
             "添付ファイルを取り出せませんでした（マルチパートの区切りが見つかりません）")},
    };
    const QString folder = QStringLiteral(PELLORANTI_SOURCE_DIR "/tests/fixtures/mail/corpus/");
    const auto idOf = [](const TCorpusMail &AMail) {
        return QStringLiteral("<%1@corpus.test>").arg(QLatin1String(AMail.Name));
    };
    QStringList left;
    for (const TCorpusMail &mail : corpus) {
        FServer->deposit(FileBytes(folder + QLatin1String(mail.Name) + QStringLiteral(".eml")));
        if (!mail.Failure.isEmpty())
            left << idOf(mail);
    }
    StartOnDovecot(false, [](TAppConfig &c) { c.MailLeaveFlag = false; });

    const QStringList lines = ReceiveManually();
    for (const TCorpusMail &mail : corpus) {
        SCOPED_TRACE(mail.Name);
        const QString id = idOf(mail);
        if (!mail.Failure.isEmpty()) {
            EXPECT_EQ(GiveUpLines(lines, id).size(), 1) << lines.join('\n').toStdString();
            EXPECT_TRUE(
                GiveUpLines(lines, id).value(0).endsWith(QStringLiteral("):") + mail.Failure))
                << GiveUpLines(lines, id).value(0).toStdString();
            EXPECT_FALSE(Stored(id));
            continue;
        }
        EXPECT_EQ(StoredPages(id), mail.Pages); // in the mail's part order
        if (StoredPages(id) != mail.Pages)
            continue;
        for (int page = 0; page < mail.Pages.size(); ++page) {
            EXPECT_EQ(StoredPage(id, mail.Pages[page]),
                      FileBytes(folder + QLatin1String(mail.Name)
                                + QStringLiteral(".page%1").arg(page + 1)))
                << mail.Pages[page].toStdString();
        }
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(IdsOnServer(*FServer), left);
    EXPECT_EQ(StatusText("lblReceptionNote"),
              QStringLiteral("受信できなかったメール：%1件").arg(left.size()));
}

TEST_F(HostileMailbox, Screenshot)
{
    const QString folder = qEnvironmentVariable("PELLORANTI_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set PELLORANTI_SCREENSHOT_DIR to save screenshots";
    for (const char *id : {"<one@test>", "<refused@test>", "<two@test>"})
        FServer->deposit(
            Prescription(QLatin1String(id), QStringLiteral("[鶴亀丸01]処方箋"), 1).toBytes());
    TfrmMain &window = StartOnDovecot();
    RefuseRowOf(FWindow, QStringLiteral("<refused@test>"));
    window.SetBounds(40, 40, 1024, 568);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ReceiveManually();
    QTest::qWait(200);
    QDir().mkpath(folder);
    ASSERT_TRUE(window.grab().save(QDir(folder).filePath(QStringLiteral("reception-status.png"))));
}

// No page drawing process can be started (its program is missing): the window says so in its
// status line at the start, a mail with a PDF stays on the server with its reason, its pages
// never taken as one; a mail of pictures only is counted without it and taken.
TEST_F(HostileMailbox, WithoutADrawingProcessAPdfMailStaysOnTheServer)
{
    const QString missing = FWindow.work().filePath(QStringLiteral("no-pelloranti-pages"));
    TPageHelperLease::StopWaiting();
    TPageHelper::SetProgram(missing);
    const auto restored = qScopeGuard([] {
        UseBuildPageHelper();
        TPageHelperLease::StopWaiting();
    });
    TTestMail pdf = Prescription(QStringLiteral("<pdf@test>"), QStringLiteral("[鶴亀丸01]"), 0);
    pdf.Attachments = {{QStringLiteral("scan.pdf"), pdfOfPages(150)}};
    TTestMail picture =
        Prescription(QStringLiteral("<picture@test>"), QStringLiteral("[鶴亀丸01]"), 0);
    picture.Attachments = {{QStringLiteral("page.png"), PagePng(1)}};
    FServer->deposit(pdf.toBytes());
    FServer->deposit(picture.toBytes());
    TfrmMain &window = StartOnDovecot(false, [](TAppConfig &c) { c.MailLeaveFlag = false; });
    const auto *status = window.findChild<QLabel *>(QStringLiteral("lblStatus"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(
        status->text().startsWith(QStringLiteral("ページを表示するプログラムを起動できません")))
        << status->text().toStdString();
    EXPECT_TRUE(status->text().contains(missing)) << status->text().toStdString();

    const QStringList lines = ReceiveManually();
    EXPECT_EQ(IdsOnServer(*FServer), QStringList{QStringLiteral("<pdf@test>")});
    const QStringList givenUp = GiveUpLines(lines, QStringLiteral("<pdf@test>"));
    ASSERT_EQ(givenUp.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(givenUp[0].contains(QStringLiteral("ページを数えられないため受信しませんでした")))
        << givenUp[0].toStdString();
    EXPECT_TRUE(givenUp[0].contains(missing)) << givenUp[0].toStdString();
    EXPECT_FALSE(Stored(QStringLiteral("<pdf@test>")));
    EXPECT_TRUE(PageFiles(QStringLiteral("<pdf@test>")).isEmpty());
    const auto taken = Stored(QStringLiteral("<picture@test>"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->RecipeCount, 1);
    // Said once in the log, at the start.
    EXPECT_EQ(FWindow.work().logLines().filter(QStringLiteral("TPageHelper:")).size(), 1)
        << FWindow.work().logLines().join('\n').toStdString();
}
