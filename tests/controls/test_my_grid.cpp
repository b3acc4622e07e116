/*
 * Drives a TMyGrid with synthetic mouse and key events and checks what it asks for, paints,
 * selects and reports. The fixture's callbacks turn value requests, header clicks, selection
 * changes and mouse releases into counters and lists, which a test reads after acting on the grid.
 * Columns are added before anything else, and the grid is shown before a click or a pixel check,
 * because positions come from the laid-out view. Colour and alignment checks grab the viewport
 * into an image and find their cells there through visualRect.
 */
#include "MyGrid.h"
#include "TestWorkFolder.h"

#include <QHeaderView>
#include <QImage>
#include <QLoggingCategory>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace {

// A shown grid of 300 x 240 with the given column classes, each 80 wide.
class GridTest : public ::testing::Test
{
protected:
    TMyGrid grid;
    // Counts every request, repeats for one cell included, while the two sets keep distinct rows
    // and columns. A cell asked for twice therefore shows up only here.
    int asked = 0;
    std::set<int> askedRows;
    std::set<int> askedColumns;
    std::vector<int> headerClicks;
    int selChanged = 0;
    struct Release
    {
        Qt::MouseButton button;
        double x, y;
    };
    std::vector<Release> releases;

    // The fold over the comma operator adds the columns from left to right in the order of the
    // template arguments. Three of them cover x 0 to 239 of the 300 wide grid.
    template<class... TColumns>
    void makeColumns()
    {
        (grid.AddColumn<TColumns>()->SetWidth(80), ...);
    }

    void SetUp() override
    {
        grid.resize(300, 240);
        grid.OnGetValue = [this](int ACol, int ARow, QString &AValue) {
            ++asked;
            askedRows.insert(ARow);
            askedColumns.insert(ACol);
            AValue = QString::number(ARow + 1);
        };
        grid.OnHeaderClick = [this](int AIndex) {
            headerClicks.push_back(AIndex);
        };
        grid.OnSelChanged = [this] {
            ++selChanged;
        };
        grid.OnMouseUp = [this](Qt::MouseButton AButton, Qt::KeyboardModifiers, double AX,
                                double AY) {
            releases.push_back({AButton, AX, AY});
        };
    }

    void show()
    {
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }

    // Showing the grid may already ask for values, so a test calls this to count only what its
    // next step causes.
    void forgetAsked()
    {
        asked = 0;
        askedRows.clear();
        askedColumns.clear();
    }

    QHeaderView &header() const { return *grid.horizontalHeader(); }
    // Gives the middle of a section in the header viewport's coordinates: column 1 of 80 wide
    // columns gives 80 + 40 = 120.
    QPoint headerPoint(int column) const
    {
        return {header().sectionViewportPosition(column) + header().sectionSize(column) / 2,
                header().height() / 2};
    }
    // Centre of a cell in viewport coordinates.
    QPoint cellPoint(int column, int row) const
    {
        return grid.visualRect(grid.model()->index(row, column)).center();
    }
    // Takes viewport coordinates, whereas OnMouseUp reports positions in the grid's own
    // coordinates.
    void click(Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(grid.viewport(), button, modifiers, at);
    }
};

// Dark pixels (text) of one cell: their left-most and right-most x, or (-1, -1).
std::pair<int, int> inkRange(const QImage &image, const QRect &cell)
{
    // The scan goes column by column from the left, so the first dark column sets left and each
    // later one overwrites right. One dark pixel settles a column, hence the break.
    int left = -1, right = -1;
    for (int x = cell.left(); x <= cell.right(); ++x)
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < 100) {
                if (left < 0)
                    left = x;
                right = x;
                break;
            }
    return {left, right};
}

// Allows each channel to be off by 2, which absorbs rounding when colours are blended: 153 accepts
// 151 to 155. Alpha is not compared.
bool near(QRgb actual, QColor expected)
{
    return std::abs(qRed(actual) - expected.red()) <= 2
        && std::abs(qGreen(actual) - expected.green()) <= 2
        && std::abs(qBlue(actual) - expected.blue()) <= 2;
}

} // namespace

TEST_F(GridTest, AsksOnlyForTheVisibleCellsOfAHugeList)
{
    // Eight columns of 80 make 640, more than the 300 wide grid can show, so some stay out of view
    // on the right.
    makeColumns<TStringColumn, TStringColumn, TStringColumn, TStringColumn, TStringColumn,
                TStringColumn, TStringColumn, TStringColumn>();
    show();
    forgetAsked();
    grid.SetRowCount(100000);
    EXPECT_EQ(asked, 0) << "setting the row count asks for nothing";

    // The added one stands for a row or column that is only partly visible. A viewport at most 300
    // wide gives no more than 300 / 80 + 1 = 4 columns.
    const int visibleRows = grid.viewport()->height() / grid.RowHeight() + 1;
    const int visibleColumns = grid.viewport()->width() / 80 + 1;
    // If all eight columns fitted, the column limits below would prove nothing.
    ASSERT_LT(visibleColumns, 8);

    grid.Refresh();
    // grab() renders the widget at once, so the value requests have been made before the checks
    // run.
    grid.grab();
    // Without a lower bound, a grid that paints nothing would meet the upper limit too.
    EXPECT_GE(asked, visibleRows - 1);
    EXPECT_LE(asked, visibleRows * visibleColumns);
    EXPECT_LE(*askedRows.rbegin(), visibleRows);
    EXPECT_LE(*askedColumns.rbegin(), visibleColumns);

    forgetAsked();
    // Selecting the last row must also scroll to it. The first asked row lies near the end, so
    // rows passed over on the way are not asked for.
    grid.SetSelected(99999);
    grid.grab();
    EXPECT_LE(asked, visibleRows * visibleColumns);
    EXPECT_GE(*askedRows.begin(), 99999 - visibleRows);
    EXPECT_EQ(*askedRows.rbegin(), 99999);
}

TEST_F(GridTest, HeaderClicksGiveTheColumnIndexAndTheFillerGivesTheColumnCount)
{
    makeColumns<TAlignRightStringColumn, TStringColumn, TAlignCenterStringColumn>();
    grid.SetRowCount(5);
    // A selection away from row 0 makes it visible if a header click changed it.
    grid.SetSelected(2);
    show();

    for (int column = 0; column < 3; ++column)
        QTest::mouseClick(header().viewport(), Qt::LeftButton, {}, headerPoint(column));
    // The filler right of the last column (3 x 80 = 240 wide).
    QTest::mouseClick(header().viewport(), Qt::LeftButton, {}, QPoint(270, 10));
    // Only the left button clicks.
    QTest::mouseClick(header().viewport(), Qt::RightButton, {}, headerPoint(1));
    QTest::mouseClick(header().viewport(), Qt::RightButton, {}, QPoint(270, 10));

    // Six clicks leave four entries: the three columns, then 3 for the filler, which equals the
    // column count.
    EXPECT_EQ(headerClicks, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(grid.Selected(), 2) << "a header click selects nothing";
    EXPECT_EQ(selChanged, 0);
    EXPECT_TRUE(releases.empty()) << "releases on the header raise no OnMouseUp";
}

TEST_F(GridTest, DraggingAHeaderItemDoesNotMoveItsColumn)
{
    makeColumns<TStringColumn, TStringColumn, TStringColumn>();
    std::vector<TStringColumn *> before;
    for (int i = 0; i < 3; ++i) {
        grid.Columns(i)->SetHeader(QString(QChar(u'A' + i)));
        // Keeps the pointers, because after a move the same index would return another column.
        before.push_back(grid.Columns(i));
    }
    show();

    QWidget *const headerView = header().viewport();
    QTest::mousePress(headerView, Qt::LeftButton, {}, headerPoint(0));
    const QPoint target = headerPoint(2);
    // Small steps imitate a real drag: x runs from 40 to 200 by 10, across both section borders.
    for (int x = headerPoint(0).x(); x <= target.x(); x += 10)
        QTest::mouseMove(headerView, QPoint(x, target.y()));
    QTest::mouseRelease(headerView, Qt::LeftButton, {}, target);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(grid.Columns(i), before[size_t(i)]);
        EXPECT_EQ(header().visualIndex(i), i);
        EXPECT_EQ(grid.Columns(i)->Width(), 80);
    }
    EXPECT_TRUE(headerClicks.empty()) << "a drag is no click";
}

TEST_F(GridTest, ColumnClassesAlignTheirCells)
{
    makeColumns<TStringColumn, TAlignCenterStringColumn, TAlignRightStringColumn>();
    grid.SetRowCount(6);
    show();
    const QImage image = grid.viewport()->grab().toImage();

    // Row 2 is white and not selected; its cells show "3".
    const QRect left = grid.visualRect(grid.model()->index(2, 0));
    const QRect centre = grid.visualRect(grid.model()->index(2, 1));
    const QRect right = grid.visualRect(grid.model()->index(2, 2));
    const auto [l0, l1] = inkRange(image, left);
    const auto [c0, c1] = inkRange(image, centre);
    const auto [r0, r1] = inkRange(image, right);
    // inkRange gives -1 for a cell without text, and the distances below would then mean nothing.
    ASSERT_GE(l0, 0);
    ASSERT_GE(c0, 0);
    ASSERT_GE(r0, 0);
    // A single digit is narrow in an 80 wide cell, so an aligned one starts within 10 pixels of
    // its edge and leaves more than 40 free on the other side.
    EXPECT_LT(l0 - left.left(), 10);
    EXPECT_GT(left.right() - l1, 40);
    // The middle of the ink may differ a little from the cell's centre, because a glyph need not
    // fill its advance evenly.
    EXPECT_NEAR((c0 + c1) / 2.0, centre.center().x(), 3);
    EXPECT_LT(right.right() - r1, 10);
    EXPECT_GT(r0 - right.left(), 40);
}

TEST_F(GridTest, RowsAlternateGreyAndTheSelectedRowIsBlue)
{
    makeColumns<TStringColumn, TStringColumn>();
    // The colours are sampled at cell centres, where text could otherwise be hit.
    grid.OnGetValue = {}; // blank cells: only backgrounds and lines
    grid.SetRowCount(8);
    show();
    // Clicking column 1 makes that cell the focused one, so cell 0 of the same row shows the plain
    // selection colour.
    click(Qt::LeftButton, cellPoint(1, 4));
    ASSERT_EQ(grid.Selected(), 4);

    EXPECT_EQ(header().height(), 21);
    EXPECT_EQ(grid.RowHeight(), 21);
    const QImage image = grid.viewport()->grab().toImage();
    const auto pixel = [&](int column, int row) {
        return image.pixel(cellPoint(column, row));
    };
    EXPECT_TRUE(near(pixel(0, 2), Qt::white));
    EXPECT_TRUE(near(pixel(0, 3), QColor(238, 238, 238)));
    // Half of (51, 153, 255) over white gives (51 + 255) / 2 = 153 and (153 + 255) / 2 = 204, with
    // blue staying 255.
    EXPECT_TRUE(near(pixel(0, 4), QColor(153, 204, 255))) << "blue at half opacity on white";
    EXPECT_TRUE(near(pixel(1, 4), QColor(51, 153, 255))) << "the focused cell, opaque";
    const QRect cell = grid.visualRect(grid.model()->index(2, 0));
    // The grid lines are the last pixel column and row inside the cell's rectangle, so the height
    // of 21 includes the line.
    EXPECT_TRUE(near(image.pixel(cell.right(), cell.center().y()), QColor(151, 151, 151)));
    EXPECT_TRUE(near(image.pixel(cell.center().x(), cell.bottom()), QColor(151, 151, 151)));
    EXPECT_EQ(cell.height(), 21);
}

TEST_F(GridTest, SelectedIsClampedAndOnlyTheUsersChangesNotify)
{
    makeColumns<TStringColumn, TStringColumn>();
    grid.SetRowCount(10);
    EXPECT_EQ(grid.Selected(), 0) << "rows coming to a grid with none selected";

    // With ten rows the valid range is 0 to 9: -5 and -1 go up to 0, 10 and 1000 come down to 9.
    const std::pair<int, int> requests[] = {{-5, 0}, {3, 3}, {10, 9}, {1000, 9}, {-1, 0}};
    for (const auto &[requested, expected] : requests) {
        grid.SetSelected(requested);
        EXPECT_EQ(grid.Selected(), expected) << requested;
    }
    // Removing the selected row moves the selection to the new last row, 4 of five.
    grid.SetSelected(9);
    grid.SetRowCount(5);
    EXPECT_EQ(grid.Selected(), 4);
    grid.SetRowCount(0);
    EXPECT_EQ(grid.Selected(), -1);
    // With no rows there is nothing to clamp to, so the selection stays at -1. Rows that come
    // later start again at 0, not at a remembered row.
    grid.SetSelected(2);
    EXPECT_EQ(grid.Selected(), -1);
    grid.SetRowCount(7);
    EXPECT_EQ(grid.Selected(), 0);
    EXPECT_EQ(selChanged, 0) << "the program's changes raise nothing";

    show();
    click(Qt::LeftButton, cellPoint(0, 3));
    EXPECT_EQ(grid.Selected(), 3);
    EXPECT_EQ(selChanged, 1);
    // The arrow key moves on from the clicked row 3 and counts as a second change by the user.
    QTest::keyClick(grid.viewport(), Qt::Key_Down);
    EXPECT_EQ(grid.Selected(), 4);
    EXPECT_EQ(selChanged, 2);
    // A control click often toggles a selected row off, which this grid must not allow.
    click(Qt::LeftButton, cellPoint(0, 4), Qt::ControlModifier);
    EXPECT_EQ(grid.Selected(), 4) << "a row stays selected";
    click(Qt::RightButton, cellPoint(0, 1));
    EXPECT_EQ(grid.Selected(), 4) << "only the left button selects";
    // Seven rows of 21 end at 147, well above this point near the bottom of the viewport.
    click(Qt::LeftButton, QPoint(10, grid.viewport()->height() - 5));
    EXPECT_EQ(grid.Selected(), 4) << "a click below the last row keeps the selection";
    EXPECT_EQ(selChanged, 2);
}

TEST_F(GridTest, MouseUpCoordinatesAreGridLocalAndResolveByTheHitTests)
{
    makeColumns<TStringColumn, TStringColumn, TStringColumn>();
    grid.SetRowCount(5);
    show();

    click(Qt::RightButton, cellPoint(2, 3));
    click(Qt::LeftButton, QPoint(120, grid.viewport()->height() - 5)); // below the last row
    click(Qt::LeftButton, QPoint(270, cellPoint(0, 1).y())); // right of the last column
    ASSERT_EQ(releases.size(), 3u);

    const Release &cell = releases[0];
    EXPECT_EQ(cell.button, Qt::RightButton);
    EXPECT_GT(cell.y, grid.HeaderHeight());
    // The click was sent in viewport coordinates, so getting column 2 and row 3 back shows that
    // the reported point and the hit tests share one origin.
    EXPECT_EQ(grid.ColumnIndexAt(cell.x), 2);
    EXPECT_EQ(grid.RowIndexAt(cell.y), 3);
    EXPECT_EQ(grid.ColumnIndexAt(releases[1].x), 1);
    EXPECT_EQ(grid.RowIndexAt(releases[1].y), -1);
    // The two hit tests are independent: x = 270 is past the columns' end at 240, yet y still
    // finds row 1.
    EXPECT_EQ(grid.ColumnIndexAt(releases[2].x), -1);
    EXPECT_EQ(grid.RowIndexAt(releases[2].y), 1);

    // The header band lies above the first row; Y = 0 is the grid's own top edge.
    EXPECT_EQ(grid.RowIndexAt(grid.HeaderHeight() / 2.0), -1);
    EXPECT_EQ(grid.RowIndexAt(0), -1);
    EXPECT_EQ(grid.RowIndexAt(grid.viewport()->y()), 0);
    // Row 0 covers 21 units from the viewport's top, so an offset of 20.9 is still in it and 21
    // begins row 1. Fractions are not rounded up.
    EXPECT_EQ(grid.RowIndexAt(grid.viewport()->y() + 20.9), 0);
    EXPECT_EQ(grid.RowIndexAt(grid.viewport()->y() + 21), 1);
}

TEST_F(GridTest, HeaderTextsAndWidthsChangeAtOnce)
{
    makeColumns<TStringColumn, TStringColumn>();
    TStringColumn *const column = grid.Columns(1);
    EXPECT_EQ(column->Index(), 1);
    EXPECT_EQ(grid.Columns(2), nullptr);
    show();

    column->SetHeader(QStringLiteral("病院名▲"));
    EXPECT_EQ(grid.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("病院名▲"));
    column->SetWidth(120);
    EXPECT_EQ(header().sectionSize(1), 120);
    // The width changes on the header's side here, and the column must report it without a
    // SetWidth call.
    header().resizeSection(1, 95); // as the user's drag of the section edge does
    EXPECT_EQ(column->Width(), 95);
}

// Columns are not movable, so only a move reported by the header itself realigns them.
TEST_F(GridTest, AReportedHeaderMoveMovesTheColumnWithItsWidthAndTraces)
{
    makeColumns<TStringColumn, TAlignCenterStringColumn, TAlignRightStringColumn>();
    TStringColumn *const first = grid.Columns(0);
    // A width unlike the other 80s shows whether the width travels with its column.
    first->SetWidth(50);
    QStringList traces;
    // A Qt message handler is a plain function pointer, so the lambda cannot capture traces. The
    // static pointer gives it a way there.
    static QStringList *sink = nullptr;
    sink = &traces;
    QLoggingCategory::setFilterRules(QStringLiteral("pelloranti.trace.debug=true"));
    const QtMessageHandler old = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &context, const QString &message) {
            // Messages of other categories are dropped while this handler is installed, so they
            // cannot upset the exact comparison.
            if (context.category && QLatin1String(context.category) == "pelloranti.trace")
                sink->append(message);
        });

    header().moveSection(0, 2);

    // The old handler returns before traces goes out of scope, since sink still points to that
    // list.
    qInstallMessageHandler(old);
    QLoggingCategory::setFilterRules(QStringLiteral("pelloranti.trace.debug=false"));
    EXPECT_EQ(traces,
              (QStringList{QStringLiteral("TMyGridHeader:DoRealignItem"),
                           QStringLiteral("OldIndex:0"), QStringLiteral("NewIndex:2")}));
    EXPECT_EQ(grid.Columns(2), first);
    EXPECT_EQ(first->Index(), 2);
    EXPECT_EQ(first->Width(), 50);
    EXPECT_EQ(grid.Columns(0)->Width(), 80);
    // Visual and logical order agree again, so the new order lives in the grid's columns and not
    // in a header permutation.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(header().visualIndex(i), i);
}
