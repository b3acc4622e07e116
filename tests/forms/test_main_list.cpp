// The prescription list of the main window, driven through the real window under the offscreen
// platform with a real recipe.db: columns and cell texts, header sorting with its marker,
// the status cycle, the date and status filters, and the widths kept across a restart.
#include "MainWindowFixture.h"

#include "MyGrid.h"
#include "Trace.h"
#include "TraceCapture.h"
#include "UCmnMessage.h"
#include "UGridDataList.h"
#include "WallClock.h"

#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using Inspector = TfrmMainInspector;

QString dateText(int daysFromToday)
{
    return WallClockToday().addDays(daysFromToday).toString(QStringLiteral("yyyy/MM/dd"));
}

// Answers every message box with OK and remembers its text.
class TMessageBoxRecorder
{
public:
    TMessageBoxRecorder()
    {
        SetMessageBoxHook([this](QMessageBox &box) {
            texts << box.text();
            return int(mrOk);
        });
    }
    ~TMessageBoxRecorder() { SetMessageBoxHook(nullptr); }
    QStringList texts;
};

class MainListTest : public ::testing::Test
{
protected:
    TMainWindowFixture fixture;
    TfrmMain *window = nullptr;
    TMyGrid *grid = nullptr;

    void start()
    {
        window = &fixture.start();
        grid = &Inspector::grdData(*window);
    }

    void addToday(const QString &hospital, const QString &status = QStringLiteral("0"),
                  int pages = 1)
    {
        TSampleRecipe recipe;
        recipe.HospitalName = hospital;
        recipe.StatusFlag = status;
        recipe.Pages = QList<QImage>(pages, QImage());
        fixture.addRecipe(recipe);
    }

    // The settings file's text as a person or a tool reads it.
    QString iniText()
    {
        QFile ini(fixture.work().filePath(QStringLiteral("Pelloranti.ini")));
        EXPECT_TRUE(ini.open(QIODevice::ReadOnly));
        return QString::fromUtf8(ini.readAll());
    }

    QString cell(int col, int row) const
    {
        return grid->model()->index(row, col).data(Qt::DisplayRole).toString();
    }
    QStringList column(int col) const
    {
        QStringList texts;
        for (int row = 0; row < grid->RowCount(); ++row)
            texts << cell(col, row);
        return texts;
    }
    QStringList headers() const
    {
        QStringList texts;
        for (int col = 0; col < grid->ColumnCount(); ++col)
            texts << grid->Columns(col)->Header();
        return texts;
    }
    QString selectedMessageId() const
    {
        const int row = grid->Selected();
        return row < 0 ? QString() : Inspector::FGridDataList(*window).GetItem(row)->MessageId;
    }
    QString sortState() const
    {
        return Inspector::FSort(*window) + QLatin1Char(' ') + Inspector::FOrder(*window);
    }

    void clickHeader(int col) const
    {
        QHeaderView *header = grid->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(col) + header->sectionSize(col) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    void clickFiller() const
    {
        QHeaderView *header = grid->horizontalHeader();
        const int last = grid->ColumnCount() - 1;
        const int end = header->sectionViewportPosition(last) + header->sectionSize(last);
        ASSERT_GT(header->viewport()->width() - end, 10) << "no filler to click";
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(end + 8, header->height() / 2));
    }
    void clickCell(int col, int row, Qt::MouseButton button = Qt::LeftButton) const
    {
        const QRect rect = grid->visualRect(grid->model()->index(row, col));
        QTest::mouseClick(grid->viewport(), button, {}, rect.center());
    }
    static void clickRadio(QRadioButton *button)
    {
        // On the indicator: the button may be wider than its text.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    // The centre of a column in grid-local coordinates, as the grid's mouse events give them.
    double columnCentreX(int col) const
    {
        QHeaderView *header = grid->horizontalHeader();
        return grid->viewport()->x() + header->sectionViewportPosition(col)
            + header->sectionSize(col) / 2.0;
    }

    QString storedStatus(const QString &messageId) const
    {
        return fixture.storedText(messageId, QStringLiteral("StatusFlag"));
    }
};

TEST_F(MainListTest, ColumnsShowFieldsAndFlagWords)
{
    TSampleRecipe first; // shown last: newest first at start
    first.HospitalName = QStringLiteral("北病院");
    first.ArrivalTimeFlag = QStringLiteral("0");
    first.GenericFlag = QStringLiteral("1");
    first.PrintFlag = QStringLiteral("1");
    first.StatusFlag = QStringLiteral("1");
    first.Pages = {QImage(), QImage()};
    fixture.addRecipe(first);
    TSampleRecipe unknownCodes;
    unknownCodes.ReceiveTime = QStringLiteral("23:59:01");
    unknownCodes.ArrivalTimeFlag = QStringLiteral("5");
    unknownCodes.StatusFlag = QStringLiteral("0");
    fixture.addRecipe(unknownCodes);
    TSampleRecipe notCome;
    notCome.ArrivalTimeFlag = QStringLiteral("2");
    notCome.StatusFlag = QStringLiteral("3");
    notCome.GenericFlag = QStringLiteral("0");
    fixture.addRecipe(notCome);
    start();

    EXPECT_EQ(headers(),
              QStringList(
                  {"", "受信日時", "病院名", "来局時間", "枚数", "ジェネリック", "印刷", "状態"}));
    const int widths[] = {26, 98, 88, 70, 46, 72, 46, 46};
    const Qt::Alignment aligns[] = {Qt::AlignTrailing, Qt::AlignLeading,  Qt::AlignLeading,
                                    Qt::AlignLeading,  Qt::AlignTrailing, Qt::AlignHCenter,
                                    Qt::AlignHCenter,  Qt::AlignHCenter};
    for (int col = 0; col < 8; ++col) {
        EXPECT_EQ(grid->Columns(col)->Width(), widths[col]) << col;
        EXPECT_EQ(grid->Columns(col)->HorzAlign(), aligns[col]) << col;
        EXPECT_EQ(grid->Columns(col)->Tag(), col);
        EXPECT_EQ(grid->Columns(col)->ReadOnly(), col > 0);
    }

    const QString today = dateText(0);
    ASSERT_EQ(grid->RowCount(), 3);
    EXPECT_EQ(column(0), QStringList({"1", "2", "3"}));
    EXPECT_EQ(column(1), QStringList({today + " 09:05", today + " 23:59", today + " 09:05"}));
    EXPECT_EQ(column(2), QStringList({"病院", "病院", "北病院"}));
    EXPECT_EQ(column(3), QStringList({"明日以降", "", "今から"}));
    EXPECT_EQ(column(4), QStringList({"1", "1", "2"}));
    EXPECT_EQ(column(5), QStringList({"", "", "希望"}));
    EXPECT_EQ(column(6), QStringList({"", "", "済"}));
    EXPECT_EQ(column(7), QStringList({"未来局", "", "処理済"}));
}

TEST_F(MainListTest, HeaderClicksSortAndMoveTheMarkerKeepingTheSelection)
{
    addToday(QStringLiteral("C病院"), QStringLiteral("0"), 1);
    addToday(QStringLiteral("A病院"), QStringLiteral("0"), 3);
    addToday(QStringLiteral("B病院"), QStringLiteral("0"), 2);
    start();

    // At start the list runs newest first, yet no header carries a marker.
    EXPECT_EQ(sortState(), "受信日時 DESC");
    EXPECT_EQ(headers(),
              QStringList(
                  {"", "受信日時", "病院名", "来局時間", "枚数", "ジェネリック", "印刷", "状態"}));
    EXPECT_EQ(column(2), QStringList({"B病院", "A病院", "C病院"}));
    clickCell(2, 1);
    const QString selected = selectedMessageId();
    ASSERT_EQ(cell(2, grid->Selected()), "A病院");
    TTraceCapture traces;
    const QString header = QLatin1String(grid->horizontalHeader()->metaObject()->className());

    struct TStep
    {
        int column;
        const char *sort;
        QStringList headers; // of columns 1, 2 and 4
        QStringList hospitals;
    };
    const TStep steps[] = {
        {2, "病院名 ASC", {"受信日時", "病院名▲", "枚数"}, {"A病院", "B病院", "C病院"}},
        {2, "病院名 DESC", {"受信日時", "病院名▼", "枚数"}, {"C病院", "B病院", "A病院"}},
        {2, "病院名 ASC", {"受信日時", "病院名▲", "枚数"}, {"A病院", "B病院", "C病院"}},
        {2, "病院名 DESC", {"受信日時", "病院名▼", "枚数"}, {"C病院", "B病院", "A病院"}},
        {4, "枚数 ASC", {"受信日時", "病院名", "枚数▲"}, {"C病院", "B病院", "A病院"}},
        {1, "受信日時 ASC", {"受信日時▲", "病院名", "枚数"}, {"C病院", "A病院", "B病院"}},
    };
    for (const TStep &step : steps) {
        SCOPED_TRACE(step.sort);
        clickHeader(step.column);
        EXPECT_EQ(sortState(), QString::fromUtf8(step.sort));
        const QStringList shown = headers();
        EXPECT_EQ(QStringList({shown[1], shown[2], shown[4]}), step.headers);
        EXPECT_EQ(column(2), step.hospitals);
        EXPECT_EQ(selectedMessageId(), selected);
        EXPECT_EQ(column(0), QStringList({"1", "2", "3"})); // positions, not stored numbers
    }
    EXPECT_EQ(traces.take().mid(0, 2), QStringList({header + ":grdDataHeaderClick", "Index2"}));

    // Neither the unlabelled first column nor the filler right of the last one sorts.
    const QStringList before = headers();
    clickHeader(0);
    EXPECT_EQ(traces.take(), QStringList({header + ":grdDataHeaderClick", "Index0"}));
    clickFiller();
    EXPECT_EQ(traces.take(), QStringList());
    EXPECT_EQ(sortState(), "受信日時 ASC");
    EXPECT_EQ(headers(), before);
    EXPECT_EQ(column(2), QStringList({"C病院", "A病院", "B病院"}));
}

TEST_F(MainListTest, FirstClickOnReceiveDateSortsAscending)
{
    addToday(QStringLiteral("一"));
    addToday(QStringLiteral("二"));
    start();
    EXPECT_EQ(column(2), QStringList({"二", "一"}));
    clickHeader(1);
    EXPECT_EQ(grid->Columns(1)->Header(), "受信日時▲");
    EXPECT_EQ(sortState(), "受信日時 ASC");
    EXPECT_EQ(column(2), QStringList({"一", "二"}));
}

TEST_F(MainListTest, HeaderClickOnEmptyListChangesOnlyHeaderAndOrder)
{
    start();
    clickHeader(2);
    EXPECT_EQ(grid->Columns(2)->Header(), "病院名▲");
    EXPECT_EQ(sortState(), "病院名 ASC");
    EXPECT_EQ(grid->RowCount(), 0);
    EXPECT_EQ(grid->Selected(), -1);
}

TEST_F(MainListTest, ReleaseInHeaderBandSortsWithoutKeepingTheSelection)
{
    addToday(QStringLiteral("C病院"));
    addToday(QStringLiteral("A病院"));
    addToday(QStringLiteral("B病院"));
    start();
    clickCell(2, 0);
    ASSERT_EQ(cell(2, grid->Selected()), "B病院");
    TTraceCapture traces;

    const double x = columnCentreX(2);
    Inspector::grdDataMouseUp(*window, Qt::LeftButton, x, 10);
    const QStringList expected{QStringLiteral("TMyGrid:grdDataMouseUp"),
                               QStringLiteral("X:") + TraceNumber(x), QStringLiteral("Y:10"),
                               QStringLiteral("Col:2"), QStringLiteral("Row:-1")};
    EXPECT_EQ(traces.take().mid(0, 5), expected); // the viewer's own lines follow
    EXPECT_EQ(sortState(), "病院名 ASC");
    EXPECT_EQ(grid->Columns(2)->Header(), "病院名▲");
    // The selected position stays, so another prescription now stands at it.
    EXPECT_EQ(grid->Selected(), 0);
    EXPECT_EQ(cell(2, 0), "A病院");

    // Column 0 in the header band, and a point where no column lies, change nothing.
    Inspector::grdDataMouseUp(*window, Qt::LeftButton, columnCentreX(0), 10);
    EXPECT_EQ(traces.take().size(), 5);
    Inspector::grdDataMouseUp(*window, Qt::LeftButton, grid->width() - 3.5, 10);
    EXPECT_EQ(traces.take(), QStringList());
    EXPECT_EQ(sortState(), "病院名 ASC");
    EXPECT_EQ(column(2), QStringList({"A病院", "B病院", "C病院"}));
}

TEST_F(MainListTest, StatusClicksCycleTheSelectedRowAndStoreEachStep)
{
    addToday(QStringLiteral("A病院"), QStringLiteral("0"));
    addToday(QStringLiteral("B病院"), QStringLiteral("2"));
    addToday(QStringLiteral("C病院"), QStringLiteral(""));
    start();
    // Sorted by status, the list keeps its order while statuses change under it.
    clickHeader(7);
    ASSERT_EQ(column(2), QStringList({"C病院", "A病院", "B病院"}));
    const QString rowC = Inspector::FGridDataList(*window).GetItem(0)->MessageId;

    const char *const cycle[][2] = {{"処理済", "1"}, {"取消", "2"}, {"未来局", "3"}, {"", "0"}};
    for (const auto &[word, code] : cycle) {
        clickCell(7, 0);
        EXPECT_EQ(cell(7, 0), QString::fromUtf8(word));
        EXPECT_EQ(storedStatus(rowC), QString::fromUtf8(code));
        EXPECT_EQ(column(2), QStringList({"C病院", "A病院", "B病院"}));
    }

    // Another button's release acts on the row selected before, not on the row under it.
    clickCell(1, 1);
    clickCell(7, 2, Qt::RightButton);
    EXPECT_EQ(grid->Selected(), 1);
    EXPECT_EQ(column(7), QStringList({"", "処理済", "取消"}));
    EXPECT_EQ(storedStatus(Inspector::FGridDataList(*window).GetItem(1)->MessageId), "1");

    // Other columns only select; a release below the last row changes nothing.
    clickCell(2, 2);
    EXPECT_EQ(grid->Selected(), 2);
    const QRect lastStatus = grid->visualRect(grid->model()->index(2, 7));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      QPoint(lastStatus.center().x(), lastStatus.bottom() + 40));
    EXPECT_EQ(column(7), QStringList({"", "処理済", "取消"}));
}

// A status click handled while the viewer refreshes (the refresh lets pending events run)
// leaves the mark as the row now is, for either way round.
TEST_F(MainListTest, AStatusClickDuringARefreshLeavesTheMarkAsTheRowIs)
{
    addToday(QStringLiteral("A病院"), QStringLiteral("0"));
    addToday(QStringLiteral("B病院"), QStringLiteral("3"));
    start();
    auto *mark = fixture.find<QWidget>(QStringLiteral("処理済マーク"));
    auto *word = fixture.find<QLabel>(QStringLiteral("処理済テキスト"));
    for (const auto &[hospital, shown, text] :
         {std::tuple{"A病院", true, "処理済"}, std::tuple{"B病院", false, ""}}) {
        SCOPED_TRACE(hospital);
        const int row = int(column(2).indexOf(QString::fromUtf8(hospital)));
        clickCell(1, row);
        QTimer::singleShot(0, window, [this, row] { clickCell(7, row); });
        window->grdDataSelChanged(grid);
        QCoreApplication::processEvents(); // the click, had the refresh not run it
        EXPECT_EQ(cell(7, row), QString::fromUtf8(text));
        EXPECT_EQ(mark->isVisible(), shown);
        EXPECT_EQ(word->text(), QString::fromUtf8(text));
    }
}

TEST_F(MainListTest, DateFiltersLoadTheirRangeAndRefuseAReversedOne)
{
    TSampleRecipe recipe;
    for (const auto &[days, hospital] : {std::pair{0, "今日A"}, std::pair{0, "今日B"},
                                         std::pair{-3, "三日前"}, std::pair{-10, "十日前"}}) {
        recipe.ReceiveDate = dateText(days);
        recipe.HospitalName = QString::fromUtf8(hospital);
        fixture.addRecipe(recipe);
    }
    start();
    TMessageBoxRecorder boxes;
    auto *today = fixture.find<QRadioButton>(QStringLiteral("今日"));
    auto *range = fixture.find<QRadioButton>(QStringLiteral("日付指定"));
    auto *from = fixture.find<QDateEdit>(QStringLiteral("calFrom"));
    auto *to = fixture.find<QDateEdit>(QStringLiteral("calTo"));
    ASSERT_TRUE(today && range && from && to);

    const QDate now = WallClockToday();
    EXPECT_EQ(today->text(), "今日(" + now.toString(QStringLiteral("yyyy/M/d")) + ")");
    EXPECT_TRUE(today->isChecked());
    EXPECT_EQ(from->date(), now.addDays(-6));
    EXPECT_EQ(to->date(), now);
    EXPECT_FALSE(from->isEnabled() || to->isEnabled());
    EXPECT_EQ(Inspector::FFromDt(*window), dateText(0));
    EXPECT_EQ(Inspector::FToDt(*window), dateText(0));
    EXPECT_EQ(column(2), QStringList({"今日B", "今日A"}));

    // The range keeps the selected prescription while it is still listed, also where it
    // moves to another position; the reload keeps the sort.
    clickHeader(2);
    ASSERT_EQ(column(2), QStringList({"今日A", "今日B"}));
    clickCell(2, 1);
    clickRadio(range);
    EXPECT_TRUE(from->isEnabled() && to->isEnabled());
    EXPECT_EQ(column(2), QStringList({"三日前", "今日A", "今日B"}));
    EXPECT_EQ(cell(2, grid->Selected()), "今日B");

    // One day in both edits; the selected prescription is gone, so row 0 is selected.
    from->setDate(now.addDays(-3));
    to->setDate(now.addDays(-3));
    EXPECT_EQ(Inspector::FFromDt(*window), dateText(-3));
    EXPECT_EQ(Inspector::FToDt(*window), dateText(-3));
    EXPECT_EQ(column(2), QStringList({"三日前"}));
    EXPECT_EQ(grid->Selected(), 0);
    EXPECT_TRUE(boxes.texts.isEmpty());

    // A reversed range is refused with E0003; the list and the filter stay.
    to->setDate(now.addDays(-4));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0],
              "E0003:\n日付指定の開始・終了日付が逆転しています。\n正しい日付で入力してください。");
    EXPECT_EQ(Inspector::FToDt(*window), dateText(-3));
    EXPECT_EQ(column(2), QStringList({"三日前"}));
    EXPECT_EQ(to->date(), now.addDays(-4));

    // Today and back: the reversed dates now load as they stand, silently and empty.
    clickRadio(today);
    EXPECT_EQ(column(2), QStringList({"今日A", "今日B"}));
    EXPECT_FALSE(from->isEnabled() || to->isEnabled());
    clickRadio(range);
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(Inspector::FFromDt(*window), dateText(-3));
    EXPECT_EQ(Inspector::FToDt(*window), dateText(-4));
    EXPECT_EQ(grid->RowCount(), 0);
    EXPECT_EQ(grid->Selected(), -1);
}

TEST_F(MainListTest, StatusButtonsFilterUnprocessedRowsWithoutTouchingTheDates)
{
    const char *const statuses[] = {"0", "1", "2", "3", ""};
    for (const char *status : statuses)
        addToday(QStringLiteral("病院") + QString::fromUtf8(status), QString::fromUtf8(status));
    start();
    auto *all = fixture.find<QPushButton>(QStringLiteral("全表示"));
    auto *unprocessed = fixture.find<QPushButton>(QStringLiteral("未処理のみ表示"));
    ASSERT_TRUE(all && unprocessed);
    ASSERT_EQ(grid->RowCount(), 5);

    QTest::mouseClick(unprocessed, Qt::LeftButton);
    EXPECT_EQ(Inspector::FStatus(*window), "1");
    EXPECT_EQ(column(2), QStringList({"病院", "病院0"}));
    EXPECT_EQ(Inspector::FFromDt(*window), dateText(0));

    // A row marked handled stays until the next reload.
    clickCell(7, 1);
    EXPECT_EQ(column(7), QStringList({"", "処理済"}));
    QTest::mouseClick(unprocessed, Qt::LeftButton);
    EXPECT_EQ(column(2), QStringList({"病院"}));

    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(Inspector::FStatus(*window), "");
    EXPECT_EQ(grid->RowCount(), 5);
    EXPECT_EQ(Inspector::FToDt(*window), dateText(0));
}

TEST_F(MainListTest, WindowStateAndColumnWidthsSurviveARestart)
{
    addToday(QStringLiteral("A病院"));
    start();
    window->SetBounds(30, 40, 1100, 700);
    fixture.find<QSplitter>(QStringLiteral("Splitter1"))->setSizes({600, 492});
    grid->horizontalHeader()->resizeSection(0, 40);
    grid->horizontalHeader()->resizeSection(2, 150);
    clickHeader(2); // the marker is not part of the saved key
    ASSERT_EQ(grid->Columns(2)->Header(), "病院名▲");
    fixture.stop();

    QSettings ini(fixture.work().filePath(QStringLiteral("Pelloranti.ini")), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("grdData/No")).toInt(), 40);
    EXPECT_EQ(ini.value(QStringLiteral("grdData/病院名")).toInt(), 150);
    EXPECT_EQ(ini.value(QStringLiteral("grdData/受信日時")).toInt(), 98);
    EXPECT_FALSE(ini.contains(QStringLiteral("grdData/病院名▲")));
    EXPECT_EQ(ini.value(QStringLiteral("Window/Splitter")).toInt(), 600);
    // A person or a tool finds each width under its column's name as it reads.
    const QString text = iniText();
    for (const char *line :
         {"[grdData]\nNo=40\n", "\n受信日時=98\n", "\n病院名=150\n", "\n状態=46\n"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line;
    EXPECT_FALSE(text.contains("%U")) << text.toStdString();

    start();
    EXPECT_EQ(grid->Columns(0)->Width(), 40);
    EXPECT_EQ(grid->Columns(2)->Width(), 150);
    EXPECT_EQ(grid->Columns(3)->Width(), 70);
    EXPECT_EQ(grid->Columns(2)->Header(), "病院名");
    EXPECT_EQ(window->geometry().size(), QSize(1100, 700));
    EXPECT_EQ(window->pos(), QPoint(30, 40));
    EXPECT_EQ(fixture.find<QWidget>(QStringLiteral("pnlLeft"))->width(), 600);
}

// The earlier version wrote the column names escaped ("%U…"); a file written by hand names them
// plainly. Both are read, and the close writes every name plainly.
TEST_F(MainListTest, ColumnWidthsUnderEscapedOrPlainKeysAreReadThenWrittenPlain)
{
    addToday(QStringLiteral("A病院"));
    {
        QFile ini(fixture.work().filePath(QStringLiteral("Pelloranti.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Window]\r\nLeft=20\r\nTop=30\r\n[grdData]\r\n"
                  "\xe7\x97\x85\xe9\x99\xa2\xe5\x90\x8d=160\r\n" // 病院名
                  "%U72B6%U614B=77\r\n"); // 状態, as the earlier version wrote it
    }
    start();
    EXPECT_EQ(grid->Columns(2)->Width(), 160);
    EXPECT_EQ(grid->Columns(7)->Width(), 77);
    EXPECT_EQ(window->pos(), QPoint(20, 30));

    fixture.stop();
    const QString text = iniText();
    EXPECT_TRUE(text.contains(QStringLiteral("\n病院名=160\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n状態=77\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains("%U")) << text.toStdString();
}

TEST_F(MainListTest, UnreadableWidthEntryGivesTheDefaultWidth)
{
    {
        QSettings ini(fixture.work().filePath(QStringLiteral("Pelloranti.ini")),
                      QSettings::IniFormat);
        ini.setValue(QStringLiteral("grdData/病院名"), QStringLiteral("wide"));
        ini.setValue(QStringLiteral("grdData/枚数"), 60);
    }
    start();
    EXPECT_EQ(grid->Columns(2)->Width(), 88);
    EXPECT_EQ(grid->Columns(4)->Width(), 60);
}

// Not a check: saves a picture of the list for a person to look at (scripts/screenshot.sh).
TEST_F(MainListTest, Screenshot)
{
    const QString folder = qEnvironmentVariable("PELLORANTI_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set PELLORANTI_SCREENSHOT_DIR to save screenshots";
    const char *const hospitals[] = {"さくら内科クリニック", "青葉小児科", "中央総合病院",
                                     "みなと整形外科",       "ひかり眼科", "山田耳鼻咽喉科"};
    for (int i = 0; i < 12; ++i) {
        TSampleRecipe recipe;
        recipe.ReceiveTime = QTime(8, 30).addSecs(i * 1700).toString(QStringLiteral("hh:mm:ss"));
        recipe.HospitalName = QString::fromUtf8(hospitals[i % 6]);
        recipe.ArrivalTimeFlag = QString::number(i % 3);
        recipe.GenericFlag = i % 4 == 0 ? QStringLiteral("1") : QString();
        recipe.PrintFlag = i % 2 == 0 ? QStringLiteral("1") : QStringLiteral("0");
        recipe.StatusFlag = QString::number(i % 5 == 4 ? 0 : i % 4);
        recipe.Pages = QList<QImage>(1 + i % 3, QImage());
        fixture.addRecipe(recipe);
    }
    start();
    window->SetBounds(40, 40, 1024, 568);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QDir().mkpath(folder);
    clickHeader(5);
    clickCell(2, 3);
    QTest::qWait(200);
    ASSERT_TRUE(
        window->grab().save(QDir(folder).filePath(QStringLiteral("main-list-generic.png"))));
    clickHeader(2);
    QTest::qWait(200);
    ASSERT_TRUE(window->grab().save(QDir(folder).filePath(QStringLiteral("main-list.png"))));
}

} // namespace
