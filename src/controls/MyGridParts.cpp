/*
 * Feeds the grid's view from the owner's callbacks and paints the cells. The model stores columns
 * and a row count but no cell contents: each request for a text, hint or style goes straight to a
 * callback of the grid. Structural changes are announced through the model's signals, which keep
 * the header sections and the selection in step. The painter reads the same model roles, lays down
 * backgrounds, selection and lines itself, and leaves the text to the base delegate.
 */
#include "MyGridParts.h"

#include "MyGrid.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QTextDocument>

namespace {

const QColor AlternateRowColor(238, 238, 238);
const QColor GridLineColor(151, 151, 151);
const QColor SelectionColor(51, 153, 255);

} // namespace

// --- TMyGridModel ----------------------------------------------------------------------------

TMyGridModel::TMyGridModel(TMyGrid &AGrid)
    : QAbstractTableModel(&AGrid)
    , FGrid(AGrid)
{
}

// Defined here because FColumns deletes TStringColumn objects, a type that MyGridParts.h only
// declares.
TMyGridModel::~TMyGridModel() = default;

// A table has no child rows, so a valid parent, which is a cell, gives 0.
int TMyGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : FRowCount;
}

int TMyGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(FColumns.size());
}

// Nothing is cached, so the callbacks run again on each request and should be quick.
QVariant TMyGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        QString value;
        if (FGrid.OnGetValue)
            FGrid.OnGetValue(index.column(), index.row(), value);
        return value;
    }
    case Qt::TextAlignmentRole:
        // HorzAlign supplies the horizontal part alone. Column is not tested for null because a
        // valid index of this model lies within its columns.
        return int(Column(index.column())->HorzAlign() | Qt::AlignVCenter);
    case Qt::ForegroundRole:
    case Qt::BackgroundRole:
    case Qt::FontRole:
        return StyleData(index, role);
    case Qt::ToolTipRole: {
        QString hint;
        // A hint left empty becomes an invalid value, so no tooltip appears.
        if (FGrid.OnGetHint)
            FGrid.OnGetHint(index.column(), index.row(), hint);
        // A tooltip reads markup in its text as such; the hint may hold what a sender wrote.
        return hint.isEmpty() ? QVariant()
                              : QVariant(Qt::convertFromPlainText(hint, Qt::WhiteSpaceNormal));
    }
    default:
        return {};
    }
}

// Each role asks OnGetStyle afresh, so painting one cell calls it several times; it should give
// the same answer each time.
QVariant TMyGridModel::StyleData(const QModelIndex &index, int role) const
{
    TMyGrid::TCellStyle style;
    if (FGrid.OnGetStyle)
        FGrid.OnGetStyle(index.column(), index.row(), style);
    switch (role) {
    case Qt::ForegroundRole:
        return style.Text.isValid() ? QVariant(style.Text) : QVariant();
    case Qt::BackgroundRole:
        return style.Background.isValid() ? QVariant(style.Background) : QVariant();
    case Qt::FontRole: {
        if (!style.Bold)
            return {};
        // Starts from the grid's font, so bold cells keep its family and size.
        QFont bold = FGrid.font();
        bold.setBold(true);
        return bold;
    }
    default:
        return {};
    }
}

QVariant TMyGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Other roles stay empty, which leaves the header to use its own default alignment for the
    // texts.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    const TStringColumn *const column = Column(section);
    return column ? column->Header() : QVariant();
}

Qt::ItemFlags TMyGridModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Both ranges are inclusive: going from 3 to 5 rows inserts 3 to 4, going from 5 to 2 removes 2 to
// 4. The count must change between the begin and end calls, as the views rely on them to follow
// it. An equal count emits nothing. ARowCount must not be negative; TMyGrid::SetRowCount sees to
// that.
void TMyGridModel::SetRowCount(int ARowCount)
{
    // Rows are inserted or removed rather than the model reset, which would also reset the
    // column widths.
    if (ARowCount > FRowCount) {
        beginInsertRows({}, FRowCount, ARowCount - 1);
        FRowCount = ARowCount;
        endInsertRows();
    } else if (ARowCount < FRowCount) {
        beginRemoveRows({}, ARowCount, FRowCount - 1);
        FRowCount = ARowCount;
        endRemoveRows();
    }
}

void TMyGridModel::AddColumn(std::unique_ptr<TStringColumn> AColumn)
{
    const int index = columnCount();
    beginInsertColumns({}, index, index);
    FColumns.push_back(std::move(AColumn));
    endInsertColumns();
}

// Both positions must be in range, as MoveItem does not check them; DoRealignItem does. No column
// move is announced, so views keep widths, selection and current cell by position, and the caller
// has to carry over widths and current cell and refresh the cells.
void TMyGridModel::MoveColumn(int AFrom, int ATo)
{
    MoveItem(FColumns, AFrom, ATo);
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

TStringColumn *TMyGridModel::Column(int AIndex) const
{
    return AIndex >= 0 && AIndex < columnCount() ? FColumns[size_t(AIndex)].get() : nullptr;
}

// Compares addresses, so a column's index follows each move without being stored in the column.
int TMyGridModel::IndexOf(const TStringColumn *AColumn) const
{
    const auto found =
        std::find_if(FColumns.begin(), FColumns.end(),
                     [AColumn](const auto &column) { return column.get() == AColumn; });
    return found == FColumns.end() ? -1 : int(found - FColumns.begin());
}

void TMyGridModel::HeaderChanged(int AIndex)
{
    emit headerDataChanged(Qt::Horizontal, AIndex, AIndex);
}

void TMyGridModel::AllCellsChanged()
{
    // An empty grid has no first or last cell to name in the signal.
    if (FRowCount > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(FRowCount - 1, columnCount() - 1), {Qt::DisplayRole});
}

// --- TMyGridHeader ---------------------------------------------------------------------------

TMyGridHeader::TMyGridHeader(int AHeight, QWidget *AParent)
    : QHeaderView(Qt::Horizontal, AParent)
    , FHeight(AHeight)
{
    setFixedHeight(AHeight);
}

QSize TMyGridHeader::sizeHint() const
{
    // The table view sizes the header band from this hint, so it has to agree with the fixed
    // height.
    return {QHeaderView::sizeHint().width(), FHeight};
}

// --- TMyGridCellPainter ----------------------------------------------------------------------

void TMyGridCellPainter::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    // Layers are painted from the bottom up: row colour, the owner's background, selection, grid
    // lines, text. Row 0 is white and row 1 grey.
    const QRect cell = option.rect;
    painter->save();
    painter->fillRect(cell, index.row() % 2 == 1 ? AlternateRowColor : QColor(Qt::white));
    if (const QVariant background = index.data(Qt::BackgroundRole); background.isValid())
        painter->fillRect(cell, background.value<QColor>());
    if (option.state.testFlag(QStyle::State_Selected)) {
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        const bool current = view && view->currentIndex() == index;
        QColor overlay = SelectionColor;
        // At half opacity the colours below show through: on a white row the blue 51, 153, 255
        // becomes about 153, 204, 255. The opaque current cell hides the owner's background.
        overlay.setAlphaF(current ? 1.0f : 0.5f);
        painter->fillRect(cell, overlay);
    }
    painter->setPen(GridLineColor);
    // The lines lie inside the cell: one that is 100 wide from x 0 has its line at x 99, which is
    // why the text rectangle below is cut by one pixel on both sides.
    painter->drawLine(cell.topRight(), cell.bottomRight());
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    painter->restore();

    // The text on top, without the style's own selection, focus and row backgrounds.
    QStyleOptionViewItem text(option);
    // Without the selected state the style draws the text in its normal colour, or the owner's,
    // even on the blue.
    text.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    text.features &= ~QStyleOptionViewItem::Alternate;
    text.rect.adjust(0, 0, -1, -1);
    QStyledItemDelegate::paint(painter, text, index);
}

void TMyGridCellPainter::initStyleOption(QStyleOptionViewItem *option,
                                         const QModelIndex &index) const
{
    // The base call comes first because it fills the brush from the background role; clearing it
    // earlier would have no effect.
    QStyledItemDelegate::initStyleOption(option, index);
    // The cell's own background is painted under the selection above.
    option->backgroundBrush = Qt::NoBrush;
}
