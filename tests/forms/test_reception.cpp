// The reception through the real window against a real Dovecot on loopback: what becomes of
// each mail (rows, pages, log lines, the server's state), the selection rule, the retention
// rule, the header cache, and the waiting window.
#include "DovecotServer.h"
#include "MyGrid.h"
#include "ReceptionTestSupport.h"
#include "RecipeReception.h"
#include "TraceCapture.h"
#include "UFrmWaiting.h"
#include "UGridDataList.h"
#include "WallClock.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

#include <atomic>

namespace {

// Expected log text. LogStart and LogEnd frame a run, and the count and mail lines expected
// between them begin with Tag. Several tests compare the whole list, so one added or reworded log
// line fails them.
const QString LogStart = QStringLiteral("【処方箋受信開始】");
const QString LogEnd = QStringLiteral("【処方箋受信終了】");
const QString Tag = QStringLiteral("【処方箋受信】:");

// Asks WallClockToday, not QDate directly, so the expected date follows the clock the tests can
// replace through SetWallClock. 5 March 2024 gives "2024/03/05", the form compared with
// ReceiveDate and with the log.
QString Today()
{
    return WallClockToday().toString(QStringLiteral("yyyy/MM/dd"));
}

// Keeps the order of the window's list, so comparing the result checks the sorting as well as the
// contents.
QStringList ListIds(TfrmMain &AWindow)
{
    QStringList ids;
    const TGridDataList &list = TfrmMainInspector::FGridDataList(AWindow);
    for (int i = 0; i < list.Count(); ++i)
        ids << list[i]->MessageId;
    return ids;
}

// Gives an empty string when no row is selected (Selected() is -1) or when the index lies beyond
// the list, so a lost selection fails a comparison instead of reading outside the list.
QString SelectedId(TfrmMain &AWindow)
{
    const int row = TfrmMainInspector::grdData(AWindow).Selected();
    const TGridDataList &list = TfrmMainInspector::FGridDataList(AWindow);
    return row >= 0 && row < list.Count() ? list[row]->MessageId : QString();
}

// The enumerator's integer value is the index, so the names must stay in the order of
// TPop3Protocol, and a protocol added there needs a name here or the read runs past the array. The
// names become part of the test names, for which GoogleTest accepts letters, digits and
// underscores and wants no duplicates.
const char *ProtocolName(TPop3Protocol AProtocol)
{
    const char *const names[] = {"Tls", "Plain", "StartTls", "ImapTls", "ImapStartTls"};
    return names[int(AProtocol)];
}

// TEST_P needs a fixture that also carries a parameter, here the protocol to connect with. Tests
// that need no parameter use the plain alias Reception.
class ReceptionEveryWay : public TDovecotReceptionTest,
                          public ::testing::WithParamInterface<TPop3Protocol>
{
};

using Reception = TDovecotReceptionTest;

} // namespace

TEST_P(ReceptionEveryWay, EmptyMailboxLogsNoneAndEndsWithQuit)
{
    StartOnDovecot(GetParam());
    // Baseline taken before the reception: the last check waits for one logout more than this, so
    // one already in the server's log cannot satisfy it.
    const int quits = FServer->logCount(QStringLiteral("Disconnected: Logged out"));

    EXPECT_EQ(ReceiveManually(), (QStringList{LogStart, Tag + QStringLiteral("0件"), LogEnd}));
    EXPECT_TRUE(FSounds.isEmpty());
    EXPECT_TRUE(FMessages.isEmpty());
    // The server is a process of its own and may write its log line after the client has finished,
    // hence a wait instead of an immediate count.
    EXPECT_TRUE(FServer->waitForLogCount(QStringLiteral("Disconnected: Logged out"), quits + 1));
}

TEST_P(ReceptionEveryWay, NewPrescriptionsBecomeRowsPagesAndTheSelectedRowStays)
{
    // Stored before the window starts, so that it is the selected row when the mails arrive. The
    // numbers expected for the new rows, 2 and 3, follow on from it.
    FWindow.addRecipe({.MessageId = QStringLiteral("<old@test>")});
    // The two subjects differ in what follows 丸: "01" gives arrival flag 0 and generic flag 1,
    // while "2" gives arrival flag 2 and leaves the generic flag empty.
    FServer->deposit(
        Prescription(QStringLiteral("<a@test>"), QStringLiteral("[鶴亀丸01]処方箋"), 2).toBytes());
    FServer->deposit(Prescription(QStringLiteral("<b@test>"), QStringLiteral("[鶴亀丸2]"), 1,
                                  QStringLiteral("さくら医院"))
                         .toBytes());
    TfrmMain &window = StartOnDovecot(GetParam());
    ASSERT_EQ(SelectedId(window), QStringLiteral("<old@test>"));

    // Nine lines: start, count, three for each of the two mails (subject with Message-ID, clinic
    // with page count, unconfirmed sender) and end.
    EXPECT_EQ(ReceiveManually(),
              (QStringList{LogStart, Tag + QStringLiteral("2件"),
                           Tag + QStringLiteral("[1][鶴亀丸01]処方箋(<a@test>)"),
                           Tag + QStringLiteral("鶴亀クリニック 2枚"),
                           Tag + QStringLiteral("送信者未確認:clinic@example.jp"),
                           Tag + QStringLiteral("[2][鶴亀丸2](<b@test>)"),
                           Tag + QStringLiteral("さくら医院 1枚"),
                           Tag + QStringLiteral("送信者未確認:clinic@example.jp"), LogEnd}));

    const auto a = Stored(QStringLiteral("<a@test>"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ReceiveDate, Today());
    EXPECT_EQ(a->No, 2);
    // The time of day cannot be known beforehand, so its form alone is checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                    .match(a->ReceiveTime)
                    .hasMatch())
        << a->ReceiveTime.toStdString();
    EXPECT_EQ(a->HospitalName, QStringLiteral("鶴亀クリニック"));
    EXPECT_EQ(FlagText(a->ArrivalTimeFlag), QStringLiteral("0"));
    EXPECT_EQ(FlagText(a->GenericFlag), QStringLiteral("1"));
    EXPECT_EQ(a->RecipeCount, 2);
    EXPECT_EQ(FlagText(a->PrintFlag), QStringLiteral("0"));
    EXPECT_EQ(FlagText(a->StatusFlag), QStringLiteral("0"));
    EXPECT_EQ(StoredPages(QStringLiteral("<a@test>")),
              (QStringList{QStringLiteral("page1.png"), QStringLiteral("page2.png")}));
    // Compares the bytes, which shows that the attachment is stored unchanged and under the right
    // name.
    EXPECT_EQ(StoredPage(QStringLiteral("<a@test>"), QStringLiteral("page2.png")), PagePng(2));
    // The pages went into the row alone: the work folder gets them once the row is shown.
    EXPECT_TRUE(PageFiles(QStringLiteral("<a@test>")).isEmpty());

    const auto b = Stored(QStringLiteral("<b@test>"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->No, 3);
    EXPECT_EQ(b->HospitalName, QStringLiteral("さくら医院"));
    EXPECT_EQ(FlagText(b->ArrivalTimeFlag), QStringLiteral("2"));
    EXPECT_EQ(FlagText(b->GenericFlag), QString());
    EXPECT_EQ(b->RecipeCount, 1);

    // Sorted by the window's sort (receive date and number, descending); the row selected
    // before the reception is still selected, and the viewer shows it.
    EXPECT_EQ(ListIds(window),
              (QStringList{QStringLiteral("<b@test>"), QStringLiteral("<a@test>"),
                           QStringLiteral("<old@test>")}));
    EXPECT_EQ(TfrmMainInspector::grdData(window).RowCount(), 3);
    EXPECT_EQ(SelectedId(window), QStringLiteral("<old@test>"));
    // One sound for the whole run, although two prescriptions came in.
    EXPECT_EQ(FSounds, QStringList{QStringLiteral("recv_mail.wav")});
    EXPECT_EQ(FServer->messageCount(), 2); // left on the server, none expired
}

INSTANTIATE_TEST_SUITE_P(EveryProtocol, ReceptionEveryWay,
                         ::testing::Values(TPop3Protocol::Plain, TPop3Protocol::Pop3S,
                                           TPop3Protocol::StartTls, TPop3Protocol::ImapS,
                                           TPop3Protocol::ImapStartTls),
                         [](const auto &info) { return ProtocolName(info.param); });

// A prescription without Message-ID that an earlier version stored over IMAP under a hash of the
// header fields the reception asks for is found stored, so the mail is not taken again after the
// update. (test_reception_faults does the same over POP3, with the whole header.)
TEST_F(Reception, AnImapPrescriptionStoredUnderItsFormerIdentityIsNotTakenAgain)
{
    // The empty first argument leaves the mail without a Message-ID, so the reception has to find
    // another identity for it.
    const QByteArray mail = Prescription(QString(), QStringLiteral("[鶴亀丸01]"), 1).toBytes();
    QByteArray fields;
    // Cutting two bytes after the start of the blank-line mark keeps the CRLF of the last header
    // line. Splitting at LF leaves the CR on each piece, so adding LF again restores the line
    // exactly. The hash depends on every byte and on the order the fields have in the mail.
    for (const QByteArray &line : mail.left(mail.indexOf("\r\n\r\n") + 2).split('\n')) {
        const QByteArray name = line.left(line.indexOf(':')).toLower();
        if (name == "subject" || name == "date" || name == "from")
            fields += line + '\n';
    }
    // The blank line that ends the header is part of the hashed bytes; without it the hash would
    // differ and the mail would count as new.
    fields += "\r\n";
    // The identity is the SHA-256 as 64 lower-case hex digits between angle brackets, so it has
    // the shape of a Message-ID.
    FWindow.addRecipe(
        {.MessageId = QLatin1Char('<')
             + QString::fromLatin1(
                          QCryptographicHash::hash(fields, QCryptographicHash::Sha256).toHex())
             + QLatin1Char('>')});
    FServer->deposit(mail);
    StartOnDovecot(TPop3Protocol::ImapS);

    EXPECT_TRUE(ReceiveManually().contains(Tag + QStringLiteral("受信済み")));
    EXPECT_EQ(StoredCount(), 1);
}

// The parameter is the value given to AutoDisplayFlag.
class SelectionRule : public TDovecotReceptionTest, public ::testing::WithParamInterface<bool>
{
};

// Starts with an empty store, so no row is selected, and receives two mails in one run. With the
// flag off the first one taken is selected and stays so when the second arrives; with it on the
// selection moves to the newest.
TEST_P(SelectionRule, WithoutSelectionTheFirstTakenStaysSelectedUnlessAutoDisplay)
{
    const bool autoDisplay = GetParam();
    FServer->deposit(
        Prescription(QStringLiteral("<first@test>"), QStringLiteral("[鶴亀丸0]"), 1).toBytes());
    FServer->deposit(
        Prescription(QStringLiteral("<second@test>"), QStringLiteral("[鶴亀丸0]"), 2).toBytes());
    TfrmMain &window =
        StartOnDovecot(false, [autoDisplay](TAppConfig &c) { c.AutoDisplayFlag = autoDisplay; });
    ASSERT_EQ(TfrmMainInspector::grdData(window).Selected(), -1);

    ReceiveManually();
    EXPECT_EQ(ListIds(window),
              (QStringList{QStringLiteral("<second@test>"), QStringLiteral("<first@test>")}));
    EXPECT_EQ(SelectedId(window),
              autoDisplay ? QStringLiteral("<second@test>") : QStringLiteral("<first@test>"));
    // The mails have one and two pages, so the page total tells which of them the viewer really
    // loaded, apart from what the grid marks as selected.
    EXPECT_EQ(TfrmMainInspector::FMaxPage(window), autoDisplay ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(AutoDisplayFlag, SelectionRule, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "On" : "Off"; });

// Covers four ways a mail can end: newly stored, without the tag, tagged but without pages, and
// already recorded. With MailLeaveFlag off all four leave the server, not just the one that was
// stored.
TEST_F(Reception, MailLeaveFlagOffDeletesEveryMessageOfASuccessfulRun)
{
    FWindow.addRecipe({.MessageId = QStringLiteral("<recorded@test>")});
    FServer->deposit(
        Prescription(QStringLiteral("<new@test>"), QStringLiteral("[鶴亀丸00]"), 1).toBytes());
    FServer->deposit(
        Prescription(QStringLiteral("<plain@test>"), QStringLiteral("Hello"), 1).toBytes());
    FServer->deposit(
        Prescription(QStringLiteral("<empty@test>"), QStringLiteral("[鶴亀丸00]"), 0).toBytes());
    FServer->deposit(
        Prescription(QStringLiteral("<recorded@test>"), QStringLiteral("[鶴亀丸00]"), 1).toBytes());
    StartOnDovecot(false, [](TAppConfig &c) { c.MailLeaveFlag = false; });

    const QStringList lines = ReceiveManually();
    EXPECT_TRUE(lines.contains(Tag + QStringLiteral("受信済み")));
    EXPECT_EQ(lines.last(), LogEnd);
    EXPECT_TRUE(Stored(QStringLiteral("<new@test>")));
    // The row recorded beforehand plus <new@test>; the untagged mail and the one without pages add
    // none.
    EXPECT_EQ(StoredCount(), 2);
    EXPECT_EQ(FServer->messageCount(), 0);
}

// Today D: with MailExpireDays 3 a mail of D-3 00:00 and one without Date stay, one of D-4 23:59
// goes; with 0 nothing goes.
class RetentionRule : public TDovecotReceptionTest, public ::testing::WithParamInterface<int>
{
};

// Puts one mail on each side of the limit. If today is the 10th and the setting is 3, the mail of
// the 7th at 00:00 stays and the one of the 6th at 23:59 goes, one minute earlier: whole calendar
// days count, not spans of 24 hours.
TEST_P(RetentionRule, Boundaries)
{
    const QDate today = WallClockToday();
    const std::pair<QString, std::optional<QDateTime>> mails[] = {
        {QStringLiteral("<keep@test>"), QDateTime(today.addDays(-3), QTime(0, 0))},
        {QStringLiteral("<expired@test>"), QDateTime(today.addDays(-4), QTime(23, 59))},
        {QStringLiteral("<undated@test>"), std::nullopt}};
    for (const auto &[id, date] : mails) {
        TTestMail mail = Prescription(id, QStringLiteral("no prescription"), 1);
        // An empty optional makes a mail without a Date header, which this first reception must
        // not treat as expired.
        mail.Date = date;
        FServer->deposit(mail.toBytes());
    }
    StartOnDovecot(false, [this](TAppConfig &config) { config.MailExpireDays = GetParam(); });

    EXPECT_EQ(ReceiveManually().last(), LogEnd);
    // The expected IDs stand in alphabetical order, not in the order of deposit; a mail added to
    // this test has to be sorted in.
    EXPECT_EQ(IdsOnServer(*FServer),
              GetParam() == 3
                  ? (QStringList{QStringLiteral("<keep@test>"), QStringLiteral("<undated@test>")})
                  : (QStringList{QStringLiteral("<expired@test>"), QStringLiteral("<keep@test>"),
                                 QStringLiteral("<undated@test>")}));
}

INSTANTIATE_TEST_SUITE_P(MailExpireDays, RetentionRule, ::testing::Values(3, 0));

// A mail without Date counts its days from the reception that first saw it, which the store
// keeps across a restart: with 7 days, both a prescription and a mail that is none (POP3
// deletes those by the rule too) stay 7 days after that reception and go on the 8th.
TEST_F(Reception, AMailWithoutDateStaysItsDaysFromItsFirstSight)
{
    // Read before the clock is replaced. The replacement adds daysLater to this fixed day and
    // keeps the real time of day, so the test moves through the days by setting one number.
    const QDate firstDay = WallClockToday();
    std::atomic<int> daysLater = 0;
    const auto realClock =
        SetWallClock([&] { return QDateTime(firstDay.addDays(daysLater), QTime::currentTime()); });
    // The replacement clock refers to local variables of this test, so the former clock must be
    // back before they go out of scope. The guard does that on an early return too.
    const auto restoreClock = qScopeGuard([&] { SetWallClock(realClock); });
    // Compared directly with the IDs on the server, so this list has to stay in alphabetical
    // order.
    const QStringList ids = {QStringLiteral("<undated@test>"), QStringLiteral("<untagged@test>")};
    for (const QString &id : ids) {
        TTestMail mail = Prescription(
            id, id == ids[0] ? QStringLiteral("[鶴亀丸01]") : QStringLiteral("no prescription"), 1);
        mail.Date.reset();
        FServer->deposit(mail.toBytes());
    }
    StartOnDovecot(false, [](TAppConfig &c) { c.MailExpireDays = 7; });

    const QStringList lines = ReceiveManually();
    EXPECT_TRUE(Stored(ids[0]));
    EXPECT_EQ(IdsOnServer(*FServer), ids);
    // One line for each of the two mails, naming the day from which its days are counted.
    EXPECT_EQ(
        lines.filter(QStringLiteral("日付がないため、保存日数は初めて確認した") + Today()).size(),
        2)
        << lines.join(QLatin1Char('\n')).toStdString();

    // Day 7 is the last day kept: the age equals the setting and does not yet exceed it.
    daysLater = 7;
    ReceiveManually();
    EXPECT_EQ(IdsOnServer(*FServer), ids);

    // The restart comes before the deciding day, so the date of first sight must come from the
    // store; one held in memory would be gone and the count would begin anew.
    FWindow.stop();
    FWindow.start();
    daysLater = 8;
    ReceiveManually();
    EXPECT_TRUE(IdsOnServer(*FServer).isEmpty());
    // The expired mail leaves the server, but the prescription stored from it stays.
    EXPECT_EQ(StoredCount(), 1);
}

TEST_F(Reception, RecordedMailIsNeitherSavedNorRecordedAgain)
{
    FWindow.addRecipe({.MessageId = QStringLiteral("<dup@test>")});
    // The mail has two pages while the folder is expected to hold page1.png alone, so saving it
    // again would show up as a page2.png.
    FServer->deposit(
        Prescription(QStringLiteral("<dup@test>"), QStringLiteral("[鶴亀丸01]"), 2).toBytes());
    StartOnDovecot();

    EXPECT_EQ(ReceiveManually(),
              (QStringList{LogStart, Tag + QStringLiteral("1件"),
                           Tag + QStringLiteral("[1][鶴亀丸01](<dup@test>)"),
                           Tag + QStringLiteral("受信済み"), LogEnd}));
    EXPECT_EQ(StoredCount(), 1);
    EXPECT_EQ(PageFiles(QStringLiteral("<dup@test>")),
              QStringList{QStringLiteral("page1.png")}); // only what the viewer wrote
    EXPECT_TRUE(FSounds.isEmpty());
}

TEST_F(Reception, SubjectTagDecidesWhatIsAPrescription)
{
    // Arrival and Generic are the expected flags and are compared for cases with Taken set; the
    // others leave them empty.
    struct Case
    {
        QString Subject;
        bool Taken;
        QString Arrival;
        QString Generic;
    };
    // Taken together, the cases accept a digit or the letter A at position 5 and, at position 6, a
    // digit or the closing bracket. Text after the tag does no harm. The index of a case is also
    // the number in its Message-ID.
    const QList<Case> cases = {
        {QStringLiteral("[鶴亀丸0"), false, {}, {}}, // five characters
        {QStringLiteral("[鶴亀九01]"), false, {}, {}}, // another tag
        {QStringLiteral("［鶴亀丸01]"), false, {}, {}}, // a full-width bracket
        {QStringLiteral("[鶴亀丸0x]"), false, {}, {}}, // a letter at position 6
        {QStringLiteral("[鶴亀丸2]"), true, QStringLiteral("2"), QString()},
        {QStringLiteral("[鶴亀丸A]"), true, QStringLiteral("A"), QString()},
        {QStringLiteral("[鶴亀丸21]あいう"), true, QStringLiteral("2"), QStringLiteral("1")},
    };
    for (int i = 0; i < cases.size(); ++i)
        FServer->deposit(
            Prescription(QStringLiteral("<s%1@test>").arg(i), cases[i].Subject, 1).toBytes());
    StartOnDovecot();

    const QStringList lines = ReceiveManually();
    // Counts the prescriptions for the final check of the log's length: 7 cases with 3 taken give
    // 3 + 7 + 2 * 3 = 16 lines.
    int taken = 0;
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Subject.toStdString());
        const auto stored = Stored(QStringLiteral("<s%1@test>").arg(i));
        ASSERT_EQ(stored.has_value(), cases[i].Taken);
        if (stored) {
            ++taken;
            EXPECT_EQ(FlagText(stored->ArrivalTimeFlag), cases[i].Arrival);
            EXPECT_EQ(FlagText(stored->GenericFlag), cases[i].Generic);
        }
    }
    // Start, count, one line per message, two per prescription (pages, unknown sender), end.
    EXPECT_EQ(lines.size(), 3 + cases.size() + 2 * taken);
}

// The tag alone does not make a prescription. Without an attachment the mail gets its subject line
// in the log, but no clinic line, no row and no sound.
TEST_F(Reception, TaggedMailWithoutAttachmentsLeavesAnEmptyFolderOnly)
{
    FServer->deposit(
        Prescription(QStringLiteral("<bare@test>"), QStringLiteral("[鶴亀丸01]"), 0).toBytes());
    StartOnDovecot();

    EXPECT_EQ(ReceiveManually(),
              (QStringList{LogStart, Tag + QStringLiteral("1件"),
                           Tag + QStringLiteral("[1][鶴亀丸01](<bare@test>)"), LogEnd}));
    EXPECT_EQ(StoredCount(), 0);
    // The folder is named after the Message-ID without its angle brackets.
    EXPECT_TRUE(QDir(FWindow.work().imageRootPath() + QStringLiteral("bare@test")).exists());
    EXPECT_TRUE(PageFiles(QStringLiteral("<bare@test>")).isEmpty());
    EXPECT_TRUE(FSounds.isEmpty());
}

TEST_F(Reception, SameNamedAttachmentsAreAllKept)
{
    TTestMail mail = Prescription(QStringLiteral("<same@test>"), QStringLiteral("[鶴亀丸01]"), 0);
    for (int page = 1; page <= 3; ++page)
        mail.Attachments.append({QStringLiteral("scan.png"), PagePng(page)});
    FServer->deposit(mail.toBytes());
    StartOnDovecot();

    ReceiveManually();
    const auto stored = Stored(QStringLiteral("<same@test>"));
    ASSERT_TRUE(stored);
    // The first file keeps its name; later ones get _2 and _3 before the extension, in the order
    // of the attachments.
    const QStringList names = {QStringLiteral("scan.png"), QStringLiteral("scan_2.png"),
                               QStringLiteral("scan_3.png")};
    EXPECT_EQ(stored->RecipeCount, 3);
    EXPECT_EQ(StoredPages(QStringLiteral("<same@test>")), names);
    // This mail is the sole row, so it is selected and shown, which is what writes its pages to
    // the work folder. Comparing each file's bytes shows that the renaming mixed up no pages.
    for (int page = 1; page <= 3; ++page) {
        QFile file(FWindow.work().imageRootPath() + QStringLiteral("same@test/") + names[page - 1]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), PagePng(page)) << page;
    }
}

TEST_F(Reception, AScannedPdfIsCountedAndShownPageByPageBesideAPictureAndANote)
{
    QFile pdf(QStringLiteral(PELLORANTI_SOURCE_DIR "/tests/fixtures/pages/two-pages.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    TTestMail mail = Prescription(QStringLiteral("<pdf@test>"), QStringLiteral("[鶴亀丸01]"), 0);
    // Three kinds of attachment in one mail: the PDF counts as two pages and the text note as one,
    // so the number of files (3) and the number of pages (4) differ.
    mail.Attachments = {{QStringLiteral("1.png"), PagePng(1)},
                        {QStringLiteral("2.pdf"), pdf.readAll()},
                        {QStringLiteral("3.txt"), QByteArray("Please call before noon.\r\n")}};
    FServer->deposit(mail.toBytes());
    TfrmMain &window = StartOnDovecot();

    ReceiveManually();
    const auto stored = Stored(QStringLiteral("<pdf@test>"));
    ASSERT_TRUE(stored);
    // One stored row per file; 枚数 counts what the viewer shows: 1 + 2 PDF pages + the note.
    EXPECT_EQ(
        StoredPages(QStringLiteral("<pdf@test>")),
        (QStringList{QStringLiteral("1.png"), QStringLiteral("2.pdf"), QStringLiteral("3.txt")}));
    EXPECT_EQ(stored->RecipeCount, 4);
    TMyGrid &grid = TfrmMainInspector::grdData(window);
    // The row is looked up by Message-ID and the selection handler is then called directly, so the
    // viewer has loaded this mail before its page total is read.
    grid.SetSelected(
        TfrmMainInspector::FGridDataList(window).IndexOfMessageId(QStringLiteral("<pdf@test>")));
    window.grdDataSelChanged(&grid);
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("lblMaxPage"))->text(), "4");
}

// Without a From the clinic name is empty, and without a Message-ID the identity is a hash of the
// mail. It must come out the same each time the mail is read, or each poll would store the
// prescription again.
TEST_F(Reception, MailWithoutFromOrMessageIdIsTakenOnce)
{
    TTestMail anonymous = Prescription(QString(), QStringLiteral("[鶴亀丸01]"), 1);
    anonymous.FromAddress.clear();
    FServer->deposit(anonymous.toBytes());
    StartOnDovecot();

    ReceiveManually();
    TfrmMain &window = FWindow.window();
    ASSERT_EQ(TfrmMainInspector::FGridDataList(window).Count(), 1);
    const TGridData &row = *TfrmMainInspector::FGridDataList(window)[0];
    EXPECT_EQ(row.HospitalName, QString());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^<[0-9a-f]{64}>$")).match(row.MessageId).hasMatch())
        << row.MessageId.toStdString();
    // A copy, because row refers into the window's list, which the later receptions and the
    // restart can replace.
    const QString id = row.MessageId;
    ASSERT_TRUE(Stored(id));

    // Recognised by the next reception, and by the next start of the program as well.
    EXPECT_TRUE(ReceiveManually().contains(Tag + QStringLiteral("受信済み")));
    // A new start has to recognise the mail from what was stored, as nothing held in memory by the
    // first window is left.
    FWindow.stop();
    FWindow.start();
    const QStringList lines = ReceiveManually();
    EXPECT_TRUE(lines.contains(Tag + QStringLiteral("[1][鶴亀丸01](") + id + QLatin1Char(')')));
    EXPECT_TRUE(lines.contains(Tag + QStringLiteral("受信済み")));
    EXPECT_EQ(StoredCount(), 1);
}

// The statistics show what was really transferred, and the log shows that the user sees no
// difference: mails already known are still listed with their subjects although their headers are
// not fetched again.
TEST_F(Reception, LaterPollsFetchOnlyWhatIsNew)
{
    for (int i = 1; i <= 3; ++i)
        FServer->deposit(
            Prescription(QStringLiteral("<p%1@test>").arg(i), QStringLiteral("[鶴亀丸01]"), 1)
                .toBytes());
    StartOnDovecot();
    ReceiveManually();
    EXPECT_EQ(TheReception().LastStats().HeadersFetched, 3);
    EXPECT_EQ(TheReception().LastStats().MessagesFetched, 3);
    EXPECT_EQ(StoredCount(), 3);

    // Nothing new: no header and no message is fetched, and the log is as before.
    QStringList lines = ReceiveManually();
    EXPECT_EQ(TheReception().LastStats().HeadersFetched, 0);
    EXPECT_EQ(TheReception().LastStats().MessagesFetched, 0);
    EXPECT_EQ(lines.count(Tag + QStringLiteral("受信済み")), 3);
    // Start, count and end, plus two lines for each of the three known mails (subject and 受信済み): 3
    // + 3 * 2 = 9.
    EXPECT_EQ(lines.size(), 3 + 3 * 2);

    // One new mail: only its header and its body come.
    FServer->deposit(
        Prescription(QStringLiteral("<p4@test>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    lines = ReceiveManually();
    EXPECT_EQ(TheReception().LastStats().HeadersFetched, 1);
    EXPECT_EQ(TheReception().LastStats().MessagesFetched, 1);
    EXPECT_TRUE(Stored(QStringLiteral("<p4@test>")));
    // The number in the log is the place in the whole mailbox, so the new mail is 4 although it
    // alone was fetched.
    EXPECT_TRUE(lines.contains(Tag + QStringLiteral("[4][鶴亀丸01](<p4@test>)")));
}

// Dovecot offers PIPELINING: headers and whole mails then go ahead of their replies. A mailbox
// that mixes what can happen (a Message-ID twice, so that a mail fetched ahead turns out
// recorded; mails without the tag or pages; expired mails) is received both ways alike.
TEST_F(Reception, PipelinedAndOneByOneReceptionsGiveTheSameRowsLogAndDeletions)
{
    // Ten days old against the three days set below, so both mails given this date have to be
    // deleted.
    const QDateTime old = WallClockNow().addDays(-10);
    QList<TTestMail> mails = {
        Prescription(QStringLiteral("<two@test>"), QStringLiteral("[鶴亀丸01]"), 2),
        Prescription(QStringLiteral("<plain@test>"), QStringLiteral("Hello"), 1),
        Prescription(QStringLiteral("<twice@test>"), QStringLiteral("[鶴亀丸1]"), 1),
        Prescription(QStringLiteral("<twice@test>"), QStringLiteral("[鶴亀丸1]"), 3),
        Prescription(QStringLiteral("<empty@test>"), QStringLiteral("[鶴亀丸00]"), 0),
        Prescription(QStringLiteral("<old@test>"), QStringLiteral("[鶴亀丸2]"), 1),
        Prescription(QStringLiteral("<oldplain@test>"), QStringLiteral("Hello"), 1),
        Prescription(QStringLiteral("<last@test>"), QStringLiteral("[鶴亀丸00]"), 1),
    };
    // Indexes into the list above: 5 is <old@test> and 6 is <oldplain@test>. They must be adapted
    // when a mail is inserted before them.
    mails[5].Date = old;
    mails[6].Date = old;
    // What one run leaves behind. Log, Rows and OnServer must be equal for both runs; Trace must
    // differ, as it shows how the commands were sent.
    struct TOutcome
    {
        QStringList Log;
        QStringList Rows; // Message-ID, pages counted, pages stored
        QStringList OnServer;
        QStringList Trace;
    };
    // Performs one complete run from the same starting point: mailbox refilled, tables emptied,
    // window started, mails received, window stopped. It expects the window to be stopped when
    // called. EXPECT is used instead of ASSERT because ASSERT returns without a value, which a
    // function returning TOutcome cannot do.
    const auto receive = [&](bool APipelining) {
        TRecipeReception::SetPipelining(APipelining);
        EXPECT_TRUE(FServer->clearMailbox());
        for (const TTestMail &mail : mails)
            FServer->deposit(mail.toBytes());
        // TReceivedMessage is emptied too; what the first run remembered about the mails could
        // otherwise change what the second one fetches.
        for (const char *table : {"TRecipe", "TRecipeImage", "TReceivedMessage"})
            FWindow.work().execSql(QStringLiteral("DELETE FROM ") + QLatin1String(table));
        FWindow.start();
        TTraceCapture trace("pelloranti.pop3");
        TOutcome outcome;
        outcome.Log = ReceiveManually();
        outcome.Trace = trace.take();
        for (const QString &id : {QStringLiteral("<two@test>"), QStringLiteral("<twice@test>"),
                                  QStringLiteral("<old@test>"), QStringLiteral("<last@test>")}) {
            const auto row = Stored(id);
            // A missing row is written as -1, so that it cannot be taken for a row with no pages.
            outcome.Rows << id + QLatin1Char(' ') + QString::number(row ? row->RecipeCount : -1)
                    + QLatin1Char(' ') + StoredPages(id).join(QLatin1Char(','));
        }
        FWindow.stop();
        outcome.OnServer = IdsOnServer(*FServer);
        return outcome;
    };
    // Started once to set up the account and the three-day limit, then stopped at once, because
    // receive() starts the window itself.
    StartOnDovecot(false, [](TAppConfig &c) { c.MailExpireDays = 3; });
    FWindow.stop();
    const TOutcome oneByOne = receive(false);
    const TOutcome pipelined = receive(true);

    EXPECT_EQ(pipelined.Log, oneByOne.Log);
    EXPECT_EQ(pipelined.Rows, oneByOne.Rows);
    EXPECT_EQ(pipelined.OnServer, oneByOne.OnServer);
    // The two mails <twice@test> have one and three pages. The first one wins and the second
    // counts as already received, so one page is stored, not three.
    EXPECT_EQ(oneByOne.Rows[1], QStringLiteral("<twice@test> 1 page1.png"));
    // The two expired mails are gone. <twice@test> appears two times, since a duplicate Message-ID
    // is no reason to delete a mail.
    EXPECT_EQ(pipelined.OnServer,
              (QStringList{QStringLiteral("<empty@test>"), QStringLiteral("<last@test>"),
                           QStringLiteral("<plain@test>"), QStringLiteral("<twice@test>"),
                           QStringLiteral("<twice@test>"), QStringLiteral("<two@test>")}));
    EXPECT_TRUE(pipelined.Log.contains(Tag + QStringLiteral("受信済み")));
    // One command at a time: each reply before the next command. Ahead: the eight TOPs leave
    // before their first reply, and the RETRs of the four new tagged mails too.
    const auto commandsInARow = [](const QStringList &ATrace) {
        // Finds the longest run of client lines with no other line between them: for C, S, C, C, S
        // the run goes 1, 0, 1, 2, 0 and the result is 2.
        int most = 0;
        int run = 0;
        for (const QString &line : ATrace) {
            run = line.startsWith(QLatin1String("C:")) ? run + 1 : 0;
            most = std::max(most, run);
        }
        return most;
    };
    EXPECT_EQ(commandsInARow(oneByOne.Trace), 1);
    // All eight TOP commands of the eight mails in a row make at least 8. Batches sent together
    // can make the run longer, hence no exact number.
    EXPECT_GE(commandsInARow(pipelined.Trace), 8)
        << pipelined.Trace.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(oneByOne.Trace.contains(QStringLiteral("C: LIST 1")));
}

TEST_F(Reception, StoringFailureKeepsTheMailOnTheServer)
{
    FServer->deposit(
        Prescription(QStringLiteral("<kept@test>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    // With MailLeaveFlag off a mail that was dealt with would be deleted, so finding it still on
    // the server shows that the failure held it back.
    TfrmMain &window = StartOnDovecot(false, [](TAppConfig &c) { c.MailLeaveFlag = false; });
    // Makes the database itself refuse each new prescription row, so the real error path runs
    // without any change to the program.
    FWindow.work().execSql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON TRecipe BEGIN "
                                          "SELECT RAISE(ABORT, 'refused'); END"));

    QStringList lines = ReceiveManually();
    EXPECT_TRUE(lines.filter(QStringLiteral("TDmRecipe.InsertRecipe:")).size() == 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.last(), LogEnd);
    EXPECT_EQ(StoredCount(), 0);
    EXPECT_EQ(TfrmMainInspector::FGridDataList(window).Count(), 0); // reported, not listed
    EXPECT_EQ(IdsOnServer(*FServer), QStringList{QStringLiteral("<kept@test>")});

    FWindow.work().execSql(QStringLiteral("DROP TRIGGER refuse"));
    // What an interrupted attempt can leave beside the pages, e.g. a page saved in part.
    QFile stray(FWindow.work().imageRootPath() + QStringLiteral("kept@test/.page1.part"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    lines = ReceiveManually();
    EXPECT_TRUE(lines.contains(Tag + QStringLiteral("鶴亀クリニック 1枚")));
    EXPECT_TRUE(Stored(QStringLiteral("<kept@test>")));
    // Nothing the failed attempt left in the folder is stored beside the page.
    EXPECT_EQ(StoredPages(QStringLiteral("<kept@test>")), QStringList{QStringLiteral("page1.png")});
    // The second attempt stored the prescription, so the mail may now be deleted.
    EXPECT_EQ(FServer->messageCount(), 0);
}

TEST_F(Reception, WaitingWindowIsCentredAndStartsTheReceptionAfterOneSecond)
{
    TfrmWaiting::SetStartInterval(-1); // the real delay
    // A polling interval is needed so that there is a running timer which the reception can pause
    // and start again.
    TfrmMain &window = StartOnDovecot(false, [](TAppConfig &c) { c.MailReceiveInterval = 10; });
    // An uneven position away from the usual place, so that a window centred on the screen instead
    // of on the main window would be noticed.
    window.move(37, 53);
    QRect waitingGeometry;
    // Begins with the value that fails the test, like the 0 and the empty values beside it: if the
    // callback finds no waiting window and returns early, the checks below fail.
    bool pollingDuringWait = true;
    int startInterval = 0;
    QString caption;
    // Queued now, but run when ReceiveManually processes events, which is while the waiting window
    // is open. Its values are copied out here because the window no longer exists afterwards.
    QTimer::singleShot(0, [&] {
        auto *waiting = window.findChild<TfrmWaiting *>();
        if (!waiting || !waiting->isVisible())
            return;
        waitingGeometry = waiting->frameGeometry();
        pollingDuringWait = TfrmMainInspector::Timer1(window).isActive();
        startInterval = waiting->Timer1->isActive() ? waiting->Timer1->interval() : 0;
        caption = waiting->Label1->text() + QLatin1Char('/') + waiting->Label2->text();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(ReceiveManually().first(), LogStart);
    // Qt's default coarse timers may fire up to 5 % early, which is 50 ms of the 1000 ms, so 950
    // is the lower limit.
    EXPECT_GE(clock.elapsed(), 950);

    const QRect main = window.frameGeometry();
    EXPECT_EQ(waitingGeometry.size(), QSize(343, 241));
    // Integer halves of the space left over: a main window 1000 wide puts the left edge (1000 -
    // 343) / 2 = 328 pixels in from its own.
    EXPECT_EQ(
        waitingGeometry.topLeft(),
        QPoint(main.left() + (main.width() - 343) / 2, main.top() + (main.height() - 241) / 2));
    EXPECT_FALSE(pollingDuringWait);
    EXPECT_EQ(startInterval, 1000);
    EXPECT_EQ(caption, QStringLiteral("処方箋受信中です.../しばらくお待ち下さい"));
    // Afterwards: the window is gone, the cursor normal, polling on as the settings say.
    EXPECT_EQ(window.findChildren<TfrmWaiting *>().size(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(TfrmMainInspector::Timer1(window).isActive());
}

TEST_F(Reception, HeaderlessMailsAndLineBreaksInHeadersNeitherStopTheRunNorBreakTheLog)
{
    FServer->deposit(QByteArray()); // an empty message: no header at all
    FServer->deposit(
        Prescription(QStringLiteral("<lines@test>"), QStringLiteral("[鶴亀丸01]one\r\ntwo"), 1)
            .toBytes());
    StartOnDovecot(false, [](TAppConfig &c) { c.MailLeaveFlag = false; });

    const QStringList lines = ReceiveManually();
    // Start, count, one line for the empty message, three for the prescription and end. This must
    // be an ASSERT, since fixed indexes up to 6 are read below.
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('\n')).toStdString();
    // No header means no subject, so the number is followed directly by the bracketed identity,
    // again a 64-digit hash.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^【処方箋受信】:\\[1\\]\\(<[0-9a-f]{64}>\\)$"))
                    .match(lines[2])
                    .hasMatch())
        << lines[2].toStdString();
    // CR and LF each appear as a blank, hence the two blanks between "one" and "two"; the entry
    // stays on one log line.
    EXPECT_EQ(lines[3], Tag + QStringLiteral("[2][鶴亀丸01]one  two(<lines@test>)"));
    EXPECT_EQ(lines[6], LogEnd);
    EXPECT_TRUE(Stored(QStringLiteral("<lines@test>")));
    // The empty message is deleted along with the prescription, so it does not come back at the
    // next reception.
    EXPECT_EQ(FServer->messageCount(), 0);
}
