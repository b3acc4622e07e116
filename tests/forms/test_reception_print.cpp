// Automatic printing during the reception, on the real CUPS test queue: which pages print,
// only after the row is stored, and which flags the new row gets.
#include "CupsQueue.h"
#include "DovecotServer.h"
#include "MyGrid.h"
#include "ReceptionTestSupport.h"
#include "RecipeReception.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One case pairs two settings with the flags the stored row must then have. The flags are held as
// the text FlagText gives, "1" or "0". Rejecting comes last with a default, so that only the case
// that needs it has to name it.
struct TPrintCase
{
    bool AutoPrint;
    bool AutoProcess;
    QString PrintFlag;
    QString StatusFlag;
    bool Rejecting = false; // the queue refuses new jobs (cupsreject)
};

class ReceptionPrinting : public TDovecotReceptionTest,
                          public ::testing::WithParamInterface<TPrintCase>
{
};

} // namespace

// Each case receives the same three mails in one reception: one with two pages, one whose insert a
// trigger aborts, and one with a text file only. Just the settings and the queue's state differ
// between cases.
TEST_P(ReceptionPrinting, AutoSettingsDecidePrintingAndFlags)
{
    const TPrintCase &c = GetParam();
    const TCupsQueue queue;
    REQUIRE_CUPS_QUEUE(queue);
    // jobFiles() is counted below, so jobs left by an earlier test would spoil the count.
    queue.clearJobs();
    TTestMail mail;
    mail.MessageId = QStringLiteral("<printed@test>");
    // p2 stands before p1 on purpose: pages sorted by name would come out as p1, p2 and fail the
    // order check below.
    mail.Attachments = {{QStringLiteral("p2.png"), PagePng(2)},
                        {QStringLiteral("p1.png"), PagePng(1)}};
    FServer->deposit(mail.toBytes());
    FServer->deposit(
        Prescription(QStringLiteral("<refused@test>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    // Its only file is no page: nothing to print.
    TTestMail note = Prescription(QStringLiteral("<note@test>"), QStringLiteral("[鶴亀丸01]"), 0);
    note.Attachments = {{QStringLiteral("note.txt"), QByteArray("Please call before noon.\n")}};
    FServer->deposit(note.toBytes());
    StartOnDovecot(false, [&](TAppConfig &config) {
        config.AutoPrintFlag = c.AutoPrint;
        config.AutoProcessFlag = c.AutoProcess;
        config.OutputPrinterName = queue.name();
    });
    // From a clinic whose address is known, as every prescription is once it has been used.
    FWindow.work().execSql(QStringLiteral("INSERT INTO TKnownSender(HospitalName, FromAddress) "
                                          "VALUES('鶴亀クリニック', 'clinic@example.jp')"));
    // A mail whose row cannot be stored is never printed.
    FWindow.work().execSql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON TRecipe WHEN "
                                          "NEW.MessageId = '<refused@test>' BEGIN "
                                          "SELECT RAISE(ABORT, 'refused'); END"));
    // The queue is closed only after the window has started on it, and before the reception, so
    // the refusal meets the print jobs themselves.
    if (c.Rejecting) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("cupsreject"), {queue.name()}), 0);
    }
    // A failed ASSERT returns from the test at once. The guard reopens the queue on that path too,
    // or the tests that follow would find it still refusing jobs.
    const auto accept = qScopeGuard([&] {
        if (c.Rejecting)
            QProcess::execute(QStringLiteral("cupsaccept"), {queue.name()});
    });

    const QStringList lines = ReceiveManually();
    const auto stored = Stored(QStringLiteral("<printed@test>"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(FlagText(stored->PrintFlag), c.PrintFlag);
    EXPECT_EQ(FlagText(stored->StatusFlag), c.StatusFlag);
    ASSERT_TRUE(queue.waitIdle());
    // The condition groups as (AutoPrint && !Rejecting) ? 2 : 0, so the fourth case, with
    // AutoPrint on and the queue closed, expects 0.
    const int printed = c.AutoPrint && !c.Rejecting ? 2 : 0;
    // This count covers all three mails: a page printed for the refused mail would make it 3
    // instead of 2.
    EXPECT_EQ(queue.jobFiles().size(), printed);
    // Stored first, then printed in the mail's part order.
    const QString folder = DmRecipe->GetImagePath(QStringLiteral("<printed@test>"));
    // The filter keeps the log's order and leaves just this mail's lines: its received line with
    // two pages, and the print lines under its image folder. The folder is escaped because a path
    // may hold characters that mean something in a regular expression.
    const QStringList order = lines.filter(
        QRegularExpression(QStringLiteral("【処方箋印刷】:") + QRegularExpression::escape(folder)
                           + QStringLiteral("|鶴亀クリニック 2枚")));
    QStringList expected{QStringLiteral("【処方箋受信】:鶴亀クリニック 2枚")};
    // The print lines are expected in the rejecting case as well: a page is logged whether or not
    // the queue takes its job.
    if (c.AutoPrint)
        expected << QStringLiteral("【処方箋印刷】:") + folder + QStringLiteral("p2.png")
                 << QStringLiteral("【処方箋印刷】:") + folder + QStringLiteral("p1.png");
    EXPECT_EQ(order, expected);
    // A print that printed nothing never marks the row printed.
    const auto noteRow = Stored(QStringLiteral("<note@test>"));
    ASSERT_TRUE(noteRow);
    EXPECT_EQ(FlagText(noteRow->PrintFlag), QStringLiteral("0"));
    EXPECT_EQ(FlagText(noteRow->StatusFlag), QStringLiteral("0"));
    // The message belongs to a print that was tried, so with AutoPrint off it must be absent, not
    // merely harmless.
    EXPECT_EQ(
        lines.filter(QStringLiteral("印刷するページがないため、印刷済みにしません(<note@test>)"))
            .size(),
        c.AutoPrint ? 1 : 0);
    // Two lines for two pages: the first page's failure does not keep the second from being tried.
    EXPECT_EQ(lines.filter(QStringLiteral("TDmRecipe.PrintImage:")).size(), c.Rejecting ? 2 : 0);
    EXPECT_EQ(TheReception().NotPrinted().size(), c.Rejecting ? 2 : 0);
    // The one mail not received is the one the trigger refused, in each case. The mail without a
    // page adds nothing to the page count, because having nothing to print is not a failed print.
    EXPECT_EQ(StatusText("lblReceptionNote"),
              c.Rejecting
                  ? QStringLiteral("受信できなかったメール：1件　印刷できなかったページ：2件")
                  : QStringLiteral("受信できなかったメール：1件"));
}

using ReceptionPrintByHand = TDovecotReceptionTest;

// AutoProcess takes effect only through a successful print. The third case has it on with
// AutoPrint off and expects status "0"; the fourth repeats the second's settings on a closed
// queue, and both flags fall from "1" to "0".
INSTANTIATE_TEST_SUITE_P(
    Flags, ReceptionPrinting,
    ::testing::Values(TPrintCase{true, false, QStringLiteral("1"), QStringLiteral("0")},
                      TPrintCase{true, true, QStringLiteral("1"), QStringLiteral("1")},
                      TPrintCase{false, true, QStringLiteral("0"), QStringLiteral("0")},
                      TPrintCase{true, true, QStringLiteral("0"), QStringLiteral("0"), true}));

namespace {

// A page of one colour, as PNG bytes.
QByteArray ColourPage(const QString &AColour)
{
    QImage page(60, 80, QImage::Format_RGB32);
    page.fill(QColor(AColour));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    page.save(&buffer, "PNG");
    return bytes;
}

// Which of AColours fills the middle of each printed job, oldest job first.
QStringList PrintedColours(const TCupsQueue &AQueue, const QStringList &AColours)
{
    // One entry is added per job, even for a page that matches no colour, so that a missing, extra
    // or misplaced job shows up when the lists are compared.
    QStringList printed;
    const QTemporaryDir out;
    for (const QString &job : AQueue.jobFiles()) {
        const QString base = out.filePath(QFileInfo(job).completeBaseName());
        // Each job file is rendered to a single image. With -singlefile pdftoppm adds no page
        // number to the name, so the result is exactly base + ".png". Ten dots per inch are enough
        // to read one colour from the middle.
        QProcess::execute(QStringLiteral("pdftoppm"),
                          {QStringLiteral("-r"), QStringLiteral("10"), QStringLiteral("-png"),
                           QStringLiteral("-singlefile"), job, base});
        const QImage page(base + QStringLiteral(".png"));
        // If rendering failed the image is null and has no pixel to read. The invalid colour used
        // instead has 0 in its channels, which is 255 away from pure red, so the job is reported
        // as "(another)".
        const QColor middle = page.isNull() ? QColor() : page.pixelColor(page.rect().center());
        QString found = QStringLiteral("(another)");
        for (const QString &name : AColours) {
            const QColor colour(name);
            // The three channel differences are added, which leaves room for small shifts in
            // printing: (230, 20, 20) is 25 + 20 + 20 = 65 from red and still matches. The colours
            // used below are at least 255 apart, as red and yellow are, so no pixel can be within
            // 90 of two of them.
            if (qAbs(colour.red() - middle.red()) + qAbs(colour.green() - middle.green())
                    + qAbs(colour.blue() - middle.blue())
                < 90)
                found = name;
        }
        printed << found;
    }
    return printed;
}

} // namespace

// The pages of a mail print in the order of its parts, whatever their names say: automatically
// at the reception, and by the print button, which prints what the viewer shows.
TEST_F(ReceptionPrintByHand, PagesPrintInTheOrderOfTheMailsParts)
{
    const TCupsQueue queue;
    REQUIRE_CUPS_QUEUE(queue);
    queue.clearJobs();
    // Each pair defeats a way of sorting by name. Both plain and numeric order would put page1
    // before page2; a_10 before a_2 is already plain text order, but numeric order would turn it
    // round.
    const std::pair<QString, QList<std::pair<QString, QString>>> mails[] = {
        {QStringLiteral("<pages@test>"),
         {{QStringLiteral("page2.png"), QStringLiteral("red")},
          {QStringLiteral("page1.png"), QStringLiteral("lime")}}},
        {QStringLiteral("<numbered@test>"),
         {{QStringLiteral("a_10"), QStringLiteral("blue")},
          {QStringLiteral("a_2"), QStringLiteral("yellow")}}},
    };
    // Filled in the order the mails are deposited: red, lime, blue, yellow. The comparison after
    // the reception therefore checks the order of the mails as well as that of the parts.
    QStringList partOrder; // the pages' colours
    for (const auto &[id, parts] : mails) {
        // Asked for with no pages of its own, so that the parts appended here are the only ones.
        TTestMail mail = Prescription(id, QStringLiteral("[鶴亀丸01]"), 0);
        for (const auto &[name, colour] : parts) {
            mail.Attachments.append({name, ColourPage(colour)});
            partOrder << colour;
        }
        FServer->deposit(mail.toBytes());
    }
    TfrmMain &window = StartOnDovecot(false, [&](TAppConfig &config) {
        config.AutoPrintFlag = true;
        config.OutputPrinterName = queue.name();
    });
    // The address must be known before the reception, or the mails would wait for the clerk
    // instead of printing by themselves.
    FWindow.work().execSql(QStringLiteral("INSERT INTO TKnownSender(HospitalName, FromAddress) "
                                          "VALUES('鶴亀クリニック', 'clinic@example.jp')"));

    ReceiveManually();
    // The reception can end while CUPS is still working, so the job files are read only once the
    // queue is idle.
    ASSERT_TRUE(queue.waitIdle());
    EXPECT_EQ(PrintedColours(queue, partOrder), partOrder);
    EXPECT_EQ(StoredPages(QStringLiteral("<numbered@test>")),
              (QStringList{QStringLiteral("a_10"), QStringLiteral("a_2")}));

    // From here on only the jobs of the print button may count.
    queue.clearJobs();
    TMyGrid &grid = TfrmMainInspector::grdData(window);
    grid.SetSelected(
        TfrmMainInspector::FGridDataList(window).IndexOfMessageId(QStringLiteral("<pages@test>")));
    // The test calls the selection handler itself after moving the selection, so that the viewer
    // holds this mail when the button is clicked.
    window.grdDataSelChanged(&grid);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("処方箋を印刷する")),
                      Qt::LeftButton);
    // The click returns while pages are still being printed. qWaitFor keeps the event loop running
    // meanwhile, for up to 60 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TfrmMainInspector::Printing(window); }, 60000));
    ASSERT_TRUE(queue.waitIdle());
    // The first two entries, red and lime, are the selected mail's pages. The other mail's blue
    // and yellow must not appear.
    EXPECT_EQ(PrintedColours(queue, partOrder), partOrder.mid(0, 2));
}

namespace {

// The tests deposit their mails first, then call StartPrinting and receive. What decides between
// printing and waiting is the sender: its address and, where an authserv-id is given, the server's
// results.
class SenderPrinting : public TDovecotReceptionTest
{
protected:
    // Automatic printing on the test queue, and the clinic known at its usual address.
    void StartPrinting(const QString &AAuthservId = {})
    {
        StartOnDovecot(false, [&](TAppConfig &config) {
            config.AutoPrintFlag = true;
            // Switched on as well, so that a status of "0" on a held mail comes from the missing
            // print and not from the setting.
            config.AutoProcessFlag = true;
            config.OutputPrinterName = FQueue.name();
            config.SenderCheck.AuthservId = AAuthservId;
        });
        FWindow.work().execSql(QStringLiteral("INSERT INTO TKnownSender(HospitalName, "
                                              "FromAddress) VALUES('鶴亀クリニック', "
                                              "'clinic@example.jp')"));
    }

    // A one-page prescription of the clinic's name from AAddress.
    static QByteArray FromAddress(const QString &AId, const QString &AAddress,
                                  const QByteArray &AHeaders = {})
    {
        TTestMail mail = Prescription(AId, QStringLiteral("[鶴亀丸01]"), 1);
        // Only the address changes; the clinic's name stays, so a forged mail looks the same as a
        // real one by name.
        mail.FromAddress = AAddress;
        // These are raw header lines, so a caller ends each of them with \r\n itself.
        mail.ExtraHeaders = AHeaders;
        return mail.toBytes();
    }

    // A row's place in the list depends on the other mails, so tests look it up by message id
    // rather than assume it.
    int RowOf(const QString &AId)
    {
        return TfrmMainInspector::FGridDataList(FWindow.window()).IndexOfMessageId(AId);
    }

    const TCupsQueue FQueue;
};

} // namespace

// A forged display name from an unknown address is listed with the mark and waits for the
// clerk; once the clerk registers the address, its next mail prints by itself.
TEST_F(SenderPrinting, AnUnknownSenderWaitsUntilTheClerkRegistersIt)
{
    REQUIRE_CUPS_QUEUE(FQueue);
    FQueue.clearJobs();
    FServer->deposit(
        FromAddress(QStringLiteral("<known@test>"), QStringLiteral("clinic@example.jp")));
    FServer->deposit(
        FromAddress(QStringLiteral("<forged@test>"), QStringLiteral("Clinic@Evil.Example")));
    StartPrinting();
    QStringList lines = ReceiveManually();
    ASSERT_TRUE(FQueue.waitIdle());
    EXPECT_EQ(FQueue.jobFiles().size(), 1); // the known clinic's page alone

    const auto known = Stored(QStringLiteral("<known@test>"));
    ASSERT_TRUE(known);
    EXPECT_EQ(known->SenderFlag, TSenderFlag::Confirmed);
    EXPECT_EQ(FlagText(known->PrintFlag), QStringLiteral("1"));
    const auto forged = Stored(QStringLiteral("<forged@test>"));
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->SenderFlag, TSenderFlag::NewSender);
    EXPECT_EQ(forged->FromAddress, QStringLiteral("clinic@evil.example"));
    // Both flags stay "0" although automatic printing and processing are on: the row is stored and
    // listed, but left for the clerk.
    EXPECT_EQ(FlagText(forged->PrintFlag), QStringLiteral("0"));
    EXPECT_EQ(FlagText(forged->StatusFlag), QStringLiteral("0"));
    EXPECT_EQ(
        lines.filter(QStringLiteral("【処方箋受信】:送信者未確認:clinic@evil.example")).size(), 1);
    EXPECT_EQ(
        lines.filter(QStringLiteral("【処方箋受信】:送信者未確認のため自動印刷しません")).size(),
        1);

    TMyGrid &grid = TfrmMainInspector::grdData(FWindow.window());
    const int row = RowOf(QStringLiteral("<forged@test>"));
    EXPECT_EQ(grid.model()->index(row, 2).data().toString(),
              QStringLiteral("【未確認】鶴亀クリニック"));
    grid.SetSelected(row);
    FWindow.window().grdDataSelChanged();
    EXPECT_FALSE(FWindow.find<QFrame>(QStringLiteral("送信者未確認マーク"))->isHidden());
    QTest::mouseClick(FWindow.find<QPushButton>(QStringLiteral("この送信者を登録")),
                      Qt::LeftButton);
    // The row is read again, because forged still holds what was read before the click.
    EXPECT_EQ(Stored(QStringLiteral("<forged@test>"))->SenderFlag, TSenderFlag::Confirmed);
    EXPECT_TRUE(FWindow.find<QFrame>(QStringLiteral("送信者未確認マーク"))->isHidden());

    FServer->deposit(
        FromAddress(QStringLiteral("<next@test>"), QStringLiteral("clinic@evil.example")));
    lines = ReceiveManually();
    ASSERT_TRUE(FQueue.waitIdle());
    // The jobs were not cleared in between, so 2 means the known clinic's page and the new mail's.
    // Registering the sender does not itself print the page that had been waiting.
    EXPECT_EQ(FQueue.jobFiles().size(), 2);
    EXPECT_EQ(Stored(QStringLiteral("<next@test>"))->SenderFlag, TSenderFlag::Confirmed);
    EXPECT_EQ(FlagText(Stored(QStringLiteral("<next@test>"))->PrintFlag), QStringLiteral("1"));
    // The first reception did log these words, so this holds only because lines now has the second
    // reception's log alone.
    EXPECT_TRUE(lines.filter(QStringLiteral("送信者未確認")).isEmpty());
}

// With the provider's authserv-id set, the known address alone is not enough: the topmost
// field of that server decides, and one the sender wrote further down does not count.
TEST_F(SenderPrinting, TheReceivingServersResultsDecideForAKnownAddress)
{
    REQUIRE_CUPS_QUEUE(FQueue);
    FQueue.clearJobs();
    // It names the provider's own server and passes both checks, so it would be convincing if its
    // place in the header were ignored.
    const QByteArray forgedPass = "Authentication-Results: mx.example.jp; dkim=pass "
                                  "header.d=example.jp; spf=pass smtp.mailfrom=example.jp\r\n";
    // The field is folded over two lines and has a comment in brackets. Neither may hide the
    // result, which is stored as "mx.example.jp: dkim=pass".
    FServer->deposit(FromAddress(QStringLiteral("<vouched@test>"),
                                 QStringLiteral("clinic@example.jp"),
                                 "Authentication-Results: mx.example.jp;\r\n dkim=pass (good) "
                                 "header.d=example.jp\r\n"));
    // A receiving server puts its field above those already in the mail. The failing field on top
    // is therefore the one that counts, and the passing one below it is ignored.
    FServer->deposit(FromAddress(QStringLiteral("<spoofed@test>"),
                                 QStringLiteral("clinic@example.jp"),
                                 "Authentication-Results: mx.example.jp; spf=fail "
                                 "smtp.mailfrom=example.jp; dmarc=fail header.from=example.jp\r\n"
                                     + forgedPass));
    // The same passing results under another server's name are worth nothing, as only the
    // configured server is asked. The copy is needed because replace() changes the array in place.
    FServer->deposit(
        FromAddress(QStringLiteral("<unvouched@test>"), QStringLiteral("clinic@example.jp"),
                    QByteArray(forgedPass).replace("mx.example.jp", "mx.elsewhere.jp")));
    // dmarc=fail stands beside an aligned pass.
    FServer->deposit(FromAddress(QStringLiteral("<dmarc-fail@test>"),
                                 QStringLiteral("clinic@example.jp"),
                                 "Authentication-Results: mx.example.jp; dkim=pass "
                                 "header.d=example.jp; dmarc=fail header.from=example.jp\r\n"));
    StartPrinting(QStringLiteral("mx.example.jp"));
    ReceiveManually();
    ASSERT_TRUE(FQueue.waitIdle());
    EXPECT_EQ(FQueue.jobFiles().size(), 1);
    EXPECT_EQ(Stored(QStringLiteral("<vouched@test>"))->SenderFlag, TSenderFlag::Confirmed);
    EXPECT_EQ(Stored(QStringLiteral("<vouched@test>"))->SenderAuth,
              QStringLiteral("mx.example.jp: dkim=pass"));
    TMyGrid &grid = TfrmMainInspector::grdData(FWindow.window());
    for (const char *id : {"<spoofed@test>", "<unvouched@test>", "<dmarc-fail@test>"}) {
        const auto stored = Stored(QString::fromLatin1(id));
        ASSERT_TRUE(stored) << id;
        // The address is known, so the row is marked Unauthenticated and not NewSender: the
        // results are what is missing, not the registration.
        EXPECT_EQ(stored->SenderFlag, TSenderFlag::Unauthenticated) << id;
        EXPECT_EQ(FlagText(stored->PrintFlag), QStringLiteral("0")) << id;
        EXPECT_EQ(grid.model()->index(RowOf(QString::fromLatin1(id)), 2).data().toString(),
                  QStringLiteral("【未確認】鶴亀クリニック"))
            << id;
    }
    // Only the top field is recorded; the dkim=pass from the field below must not show up here.
    EXPECT_EQ(Stored(QStringLiteral("<spoofed@test>"))->SenderAuth,
              QStringLiteral("mx.example.jp: spf=fail dmarc=fail"));
}

// A taken page is written once, into its row; the work folder gets it only when the clerk
// shows the row, and the print command prints it from there.
TEST_F(ReceptionPrintByHand, ARowTakenWithoutWorkFolderFilesShowsAndPrintsItsPages)
{
    const TCupsQueue queue;
    REQUIRE_CUPS_QUEUE(queue);
    queue.clearJobs();
    // The clerk is reading another row, so the new one is not shown on arrival.
    FWindow.addRecipe({.MessageId = QStringLiteral("<read@test>")});
    const QString id = QStringLiteral("<unshown@test>");
    FServer->deposit(Prescription(id, QStringLiteral("[鶴亀丸01]"), 2).toBytes());
    // Automatic printing is not asked for here, so the jobs counted at the end come from the
    // button.
    TfrmMain &window =
        StartOnDovecot(false, [&](TAppConfig &config) { config.OutputPrinterName = queue.name(); });

    ReceiveManually();
    ASSERT_TRUE(Stored(id));
    // The pages are in the row by now, yet no file may exist until the row is shown.
    ASSERT_TRUE(PageFiles(id).isEmpty());

    TMyGrid &grid = TfrmMainInspector::grdData(window);
    grid.SetSelected(TfrmMainInspector::FGridDataList(window).IndexOfMessageId(id));
    window.grdDataSelChanged(&grid);
    const QLabel *pages = window.findChild<QLabel *>(QStringLiteral("lblMaxPage"));
    // Showing the row takes time, so the folder is looked at only after the viewer reports two
    // pages. On a timeout the label's text goes into the failure message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages->text() == QStringLiteral("2"); }, 10000))
        << pages->text().toStdString();
    EXPECT_EQ(PageFiles(id), StoredPages(id));
    const QString folder = DmRecipe->GetImagePath(id);
    for (int page = 1; page <= 2; ++page) {
        QFile file(folder + QStringLiteral("page%1.png").arg(page));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The files must equal the mail's parts byte for byte: the pages are not encoded anew on
        // the way through the row.
        EXPECT_EQ(file.readAll(), PagePng(page));
    }

    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("処方箋を印刷する")),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TfrmMainInspector::Printing(window); }, 60000));
    ASSERT_TRUE(queue.waitIdle());
    EXPECT_EQ(queue.jobFiles().size(), 2);
    EXPECT_EQ(FlagText(Stored(id)->PrintFlag), QStringLiteral("1"));
}

// The window closed while the print command's pages are still going out: they are printed, and
// the row is marked printed before the window goes, so that no clerk prints it a second time.
TEST_F(ReceptionPrintByHand, ClosingTheWindowWhilePagesPrintStillMarksTheRowPrinted)
{
    const TCupsQueue queue;
    REQUIRE_CUPS_QUEUE(queue);
    queue.clearJobs();
    const QString id = QStringLiteral("<closing@test>");
    // The row is added directly with its two pages, so no reception is needed; the click below
    // relies on the window showing it from the start.
    FWindow.addRecipe(
        {.MessageId = id,
         .Pages = {TMainWindowFixture::pagePicture(1), TMainWindowFixture::pagePicture(2)}});
    TfrmMain &window =
        StartOnDovecot(false, [&](TAppConfig &config) { config.OutputPrinterName = queue.name(); });

    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("処方箋を印刷する")),
                      Qt::LeftButton);
    // If printing had already ended here, closing the window would prove nothing.
    ASSERT_TRUE(TfrmMainInspector::Printing(window));
    FWindow.stop();
    // Read after the window has gone, so the flag must have been written before stop() returned.
    EXPECT_EQ(FWindow.storedText(id, QStringLiteral("PrintFlag")), QStringLiteral("1"));
    ASSERT_TRUE(queue.waitIdle());
    EXPECT_EQ(queue.jobFiles().size(), 2);
}
