/*
 * Shows a list whose cell texts, styles and hints are fetched through callbacks, with one whole
 * row selected and column objects owned by the model. The constructor joins model, header and
 * painter; from then on each column has a back pointer to the grid and its live width is the
 * header's section size. Selection changes made by the program run while FSelecting is true, and
 * FLastSelected remembers the row last considered, so SelectionChanged can tell a user's change
 * from the program's. Mouse events arrive in viewport coordinates, while OnMouseUp and the hit
 * tests use grid coordinates; the viewport's position is the offset between the two.
 */
#include "MyGrid.h"

#include "MyGridParts.h"
#include "Trace.h"

#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

constexpr int DefaultRowHeight = 21;
constexpr int DefaultHeaderHeight = 21;

} // namespace

// --- TStringColumn ---------------------------------------------------------------------------

void TStringColumn::SetHeader(const QString &AHeader)
{
    FHeader = AHeader;
    if (FGrid)
        FGrid->FModel->HeaderChanged(Index());
}

// Once the column is in a grid the header section holds the width. FWidth is then not updated by a
// user's resize, so read the width through this method.
int TStringColumn::Width() const
{
    return FGrid ? FGrid->horizontalHeader()->sectionSize(Index()) : FWidth;
}

void TStringColumn::SetWidth(int AWidth)
{
    // Kept also without a grid, because AddColumn sizes the new section from FWidth.
    FWidth = AWidth;
    if (FGrid)
        FGrid->horizontalHeader()->resizeSection(Index(), AWidth);
}

int TStringColumn::Index() const
{
    return FGrid ? FGrid->FModel->IndexOf(this) : -1;
}

// --- TMyGrid ---------------------------------------------------------------------------------

TMyGrid::TMyGrid(QWidget *AParent)
    : QTableView(AParent)
    , FModel(new TMyGridModel(*this))
{
    // The order matters: setModel also hands the model to the header set here, and it creates the
    // selection model that is connected at the end of this constructor.
    setHorizontalHeader(new TMyGridHeader(DefaultHeaderHeight, this));
    setModel(FModel);
    setItemDelegate(new TMyGridCellPainter(this));
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setEditTriggers(NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
    // The painter draws the grid lines itself, in the colour of the list.
    setShowGrid(false);
    setAlternatingRowColors(true);

    QHeaderView *const rows = verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(1);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    SetRowHeight(DefaultRowHeight);

    QHeaderView *const header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false); // dragging a header item never reorders the columns
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    // Fitting a column to its contents asks only the visible cells, like painting.
    header->setResizeContentsPrecision(0);
    header->viewport()->setCursor(Qt::PointingHandCursor);
    // The header emits sectionClicked for its sections, not for the empty area after them, so
    // clicks there are picked up from the raw mouse events of its viewport.
    header->viewport()->installEventFilter(this);
    connect(header, &QHeaderView::sectionClicked, this, &TMyGrid::HeaderSectionClicked);
    // With dragging off, this fires when code calls moveSection on the header.
    connect(header, &QHeaderView::sectionMoved, this,
            [this, header](int, int AOldVisual, int ANewVisual) {
                DoRealignItem(header, AOldVisual, ANewVisual);
            });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TMyGrid::SelectionChanged);
}

TMyGrid::~TMyGrid() = default;

// AColumn must not be null. The raw pointer is taken first because ownership moves to the model,
// and the width is set last because neither the section nor a valid Index() exists before the
// model has inserted the column.
void TMyGrid::AddColumn(std::unique_ptr<TStringColumn> AColumn)
{
    TStringColumn *const column = AColumn.get();
    column->FGrid = this;
    FModel->AddColumn(std::move(AColumn));
    horizontalHeader()->resizeSection(column->Index(), column->FWidth);
}

int TMyGrid::ColumnCount() const
{
    return FModel->columnCount();
}

TStringColumn *TMyGrid::Columns(int AIndex) const
{
    return FModel->Column(AIndex);
}

int TMyGrid::RowCount() const
{
    return FModel->rowCount();
}

// The selected row is read before the model changes, since removing that row drops its selection.
// With row 7 of 10 selected, a count of 5 gives kept 7, which SetSelected clamps to row 4. With
// nothing selected, kept is -1 and row 0 is asked for. A negative count is treated as 0.
void TMyGrid::SetRowCount(int ARowCount)
{
    const int kept = Selected();
    {
        const QScopedValueRollback guard(FSelecting, true);
        FModel->SetRowCount(std::max(ARowCount, 0));
    }
    SetSelected(std::max(kept, 0));
}

int TMyGrid::RowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

void TMyGrid::SetRowHeight(int AHeight)
{
    verticalHeader()->setDefaultSectionSize(AHeight);
}

int TMyGrid::HeaderHeight() const
{
    return horizontalHeader()->height();
}

// The first selected cell is enough, because selection works on single whole rows. A grid without
// columns has no cells to select and so gives -1.
int TMyGrid::Selected() const
{
    const QModelIndexList cells = selectionModel()->selectedIndexes();
    return cells.isEmpty() ? -1 : cells.first().row();
}

// With 5 rows, a request for 9 selects row 4 and a request for -3 selects row 0, so a negative row
// does not clear the selection. The current column is kept, as the painter marks the current cell
// within the row.
void TMyGrid::SetSelected(int ARow)
{
    const int rows = RowCount();
    const int row = rows > 0 ? std::clamp(ARow, 0, rows - 1) : -1;
    const int column = std::max(currentIndex().column(), 0);
    const QScopedValueRollback guard(FSelecting, true);
    if (row < 0 || ColumnCount() == 0) {
        selectionModel()->clear();
    } else {
        const QModelIndex cell = FModel->index(row, column);
        selectionModel()->setCurrentIndex(
            cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(cell);
    }
    // Recorded here because SelectionChanged returns early under the guard; the user's next change
    // is compared with this row.
    FLastSelected = Selected();
}

void TMyGrid::Refresh()
{
    FModel->AllCellsChanged();
    // Needed as well, since the model emits nothing for a grid without rows or columns.
    viewport()->update();
}

// The range is tested before columnAt, which would also answer for columns scrolled out of view.
// It is tested on the fraction too: half a pixel left of the viewport is -0.5, which a plain cast
// to int would turn into column 0.
int TMyGrid::ColumnIndexAt(double AX) const
{
    const double x = AX - viewport()->x();
    if (x < 0 || x >= viewport()->width())
        return -1;
    return columnAt(int(std::floor(x)));
}

// The viewport starts below the header band. With it at y 22, rows 21 high and no scrolling, AY 10
// gives -12 and so -1, while AY 43 gives 21, the first pixel of row 1.
int TMyGrid::RowIndexAt(double AY) const
{
    const double y = AY - viewport()->y();
    if (y < 0 || y >= viewport()->height())
        return -1;
    return rowAt(int(std::floor(y)));
}

void TMyGrid::mousePressEvent(QMouseEvent *event)
{
    // Only the left button selects, and only on a row: another button's release acts on the
    // row already selected, and a press below the last row leaves the selection alone.
    if (event->button() != Qt::LeftButton || !indexAt(event->position().toPoint()).isValid()) {
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void TMyGrid::mouseReleaseEvent(QMouseEvent *event)
{
    // The base class goes first, so the handler runs after the view has finished with the release.
    // The handler is called for whichever button was released.
    QTableView::mouseReleaseEvent(event);
    if (OnMouseUp) {
        const QPointF local = event->position() + viewport()->pos();
        OnMouseUp(event->button(), event->modifiers(), local.x(), local.y());
    }
}

QItemSelectionModel::SelectionFlags TMyGrid::selectionCommand(const QModelIndex &index,
                                                              const QEvent *event) const
{
    // A Ctrl+click on the selected row would leave no row selected.
    const QItemSelectionModel::SelectionFlags command = QTableView::selectionCommand(index, event);
    return command.testFlag(QItemSelectionModel::Deselect) ? QItemSelectionModel::NoUpdate
                                                           : command;
}

void TMyGrid::keyboardSearch(const QString &)
{
    // Typing does not jump to a matching row: that would ask every row for its value.
}

bool TMyGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == horizontalHeader()->viewport())
        HeaderFillerEvent(event);
    // The event is watched, not consumed, so the header still handles its own presses and
    // releases.
    return QTableView::eventFilter(watched, event);
}

// A filler click needs both the press and the release of the left button on the filler. If the
// last column starts at 200, is 100 wide and the grip is 4, the filler begins at x 304. With no
// columns the whole header counts as filler.
void TMyGrid::HeaderFillerEvent(const QEvent *AEvent)
{
    if (AEvent->type() != QEvent::MouseButtonPress && AEvent->type() != QEvent::MouseButtonRelease)
        return;
    const auto *mouse = static_cast<const QMouseEvent *>(AEvent);
    if (mouse->button() != Qt::LeftButton)
        return;
    QHeaderView *const header = horizontalHeader();
    const int x = int(mouse->position().x());
    const int lastColumn = ColumnCount() - 1;
    const int fillerStart = lastColumn < 0
        ? 0
        : header->sectionViewportPosition(lastColumn) + header->sectionSize(lastColumn);
    // Just right of the last column the header resizes that column instead.
    const int grip = lastColumn < 0 ? 0 : style()->pixelMetric(QStyle::PM_HeaderGripMargin);
    const bool onFiller = x >= fillerStart + grip;
    if (AEvent->type() == QEvent::MouseButtonPress) {
        FFillerPressed = onFiller;
        return;
    }
    const bool clicked = FFillerPressed && onFiller;
    // Cleared before the callback, so each release uses up its press.
    FFillerPressed = false;
    if (clicked && OnHeaderClick)
        OnHeaderClick(ColumnCount());
}

void TMyGrid::HeaderSectionClicked(int ALogicalIndex)
{
    if (OnHeaderClick)
        OnHeaderClick(ALogicalIndex);
}

void TMyGrid::SelectionChanged()
{
    const int selected = Selected();
    if (FSelecting || selected == FLastSelected)
        return;
    // Stored before the callback: a handler that calls SetSelected leaves its own row recorded
    // here, and this method does not overwrite it.
    FLastSelected = selected;
    if (OnSelChanged)
        OnSelChanged();
}

// Moving column 0 to 2 in A B C D gives B C A D, and widths 10 20 30 40 become 20 30 10 40. Sender
// must not be null, as its class name is traced.
void TMyGrid::DoRealignItem(QObject *Sender, int OldIndex, int NewIndex)
{
    Trace(QLatin1String(Sender->metaObject()->className()) + QStringLiteral(":DoRealignItem"));
    Trace(QStringLiteral("OldIndex:") + QString::number(OldIndex));
    Trace(QStringLiteral("NewIndex:") + QString::number(NewIndex));

    // Column positions stay equal to header positions: put the header item back and move the
    // column object instead, with its width.
    QHeaderView *const header = horizontalHeader();
    {
        // Putting the section back would emit sectionMoved again and re-enter this method.
        const QSignalBlocker block(header);
        header->moveSection(NewIndex, OldIndex);
    }
    const int count = ColumnCount();
    if (OldIndex < 0 || OldIndex >= count || NewIndex < 0 || NewIndex >= count)
        return;
    // Section sizes belong to positions, not to column objects, so they are read first, reordered
    // like the columns and written back after the move.
    std::vector<int> widths;
    for (int i = 0; i < count; ++i)
        widths.push_back(header->sectionSize(i));
    MoveItem(widths, OldIndex, NewIndex);
    const QModelIndex current = currentIndex();
    const int currentColumn = current.column() == OldIndex ? NewIndex : current.column();
    FModel->MoveColumn(OldIndex, NewIndex);
    for (int i = 0; i < count; ++i)
        header->resizeSection(i, widths[size_t(i)]);
    if (current.isValid()) {
        const QScopedValueRollback guard(FSelecting, true);
        // NoUpdate moves the current cell and leaves the selected row as it is.
        selectionModel()->setCurrentIndex(FModel->index(current.row(), currentColumn),
                                          QItemSelectionModel::NoUpdate);
    }
    Refresh();
}
