#pragma once

#include <QColor>
#include <QString>
#include <QTableView>

#include <functional>
#include <memory>
#include <type_traits>

class TMyGrid;
class TMyGridModel;

// A text column of a TMyGrid: header text, width, tag, read-only mark and the horizontal
// alignment of its cells (left for this class). Columns are owned by their grid; a column not
// yet added keeps its settings until AddColumn hands them to the grid.
class TStringColumn
{
public:
    TStringColumn() = default;
    virtual ~TStringColumn() = default;
    TStringColumn(const TStringColumn &) = delete;
    TStringColumn &operator=(const TStringColumn &) = delete;

    QString Header() const { return FHeader; }
    void SetHeader(const QString &AHeader); // shown at once
    int Width() const; // the section width, also after a user resize
    void SetWidth(int AWidth);
    int Tag() const { return FTag; }
    void SetTag(int ATag) { FTag = ATag; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AReadOnly) { FReadOnly = AReadOnly; }
    int Index() const; // position in the grid, -1 before it is added

    // How the cells of this column align their text horizontally.
    virtual Qt::Alignment HorzAlign() const { return Qt::AlignLeading; }

private:
    friend class TMyGrid;
    TMyGrid *FGrid = nullptr;
    QString FHeader;
    int FWidth = 100;
    int FTag = 0;
    bool FReadOnly = false;
};

// Cells centred, for short and empty texts alike.
class TAlignCenterStringColumn : public TStringColumn
{
public:
    Qt::Alignment HorzAlign() const override { return Qt::AlignHCenter; }
};

// Cells right-aligned (trailing, for left-to-right text).
class TAlignRightStringColumn : public TStringColumn
{
public:
    Qt::Alignment HorzAlign() const override { return Qt::AlignTrailing; }
};

// The prescription list grid. It keeps no cell data: OnGetValue is asked for the text of each
// cell it paints, so only visible cells are asked. One whole row is selected at a time; the
// grid is read-only. Header clicks raise OnHeaderClick with the column index.
//
// Coordinates given to OnMouseUp and taken by the hit tests are grid-local: the grid widget's
// own, with the header band at the top, so every cell lies below HeaderHeight.
class TMyGrid : public QTableView
{
    Q_OBJECT

public:
    using TGetValueEvent = std::function<void(int ACol, int ARow, QString &AValue)>;
    // How one cell stands out from the others; invalid colours leave the grid's own.
    struct TCellStyle
    {
        QColor Text;
        QColor Background; // under the selection's blue
        bool Bold = false;
    };
    using TGetStyleEvent = std::function<void(int ACol, int ARow, TCellStyle &AStyle)>;
    using TNotifyEvent = std::function<void()>;
    using THeaderClickEvent = std::function<void(int AIndex)>;
    using TMouseEvent = std::function<void(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift,
                                           double AX, double AY)>;

    explicit TMyGrid(QWidget *AParent = nullptr);
    ~TMyGrid() override;

    // Asked for each painted cell; AValue starts empty, and a cell left empty shows blank.
    TGetValueEvent OnGetValue;
    // Asked for each painted cell; AStyle starts plain.
    TGetStyleEvent OnGetStyle;
    // Asked for a cell's tooltip when the mouse rests on it; shown as plain text.
    TGetValueEvent OnGetHint;
    // The user selected another row (mouse or keyboard). Selection changes made by the program
    // (SetSelected, SetRowCount) do not raise it: the caller refreshes what depends on them.
    TNotifyEvent OnSelChanged;
    // A click on a header section gives its column index. A click on the filler right of the
    // last column gives ColumnCount(), as the header's last item would.
    THeaderClickEvent OnHeaderClick;
    // Stored for the owner; the grid never raises it.
    TMouseEvent OnHeaderMouseUp;
    // A mouse release on the cells area (also below the last row), in grid-local coordinates.
    // Releases on the header raise OnHeaderClick instead.
    TMouseEvent OnMouseUp;

    // Columns, in display order. The grid owns them.
    template<class TColumn = TStringColumn>
    TColumn *AddColumn()
    {
        static_assert(std::is_base_of_v<TStringColumn, TColumn>);
        auto column = std::make_unique<TColumn>();
        TColumn *const added = column.get();
        AddColumn(std::move(column));
        return added;
    }
    void AddColumn(std::unique_ptr<TStringColumn> AColumn);
    int ColumnCount() const;
    TStringColumn *Columns(int AIndex) const; // nullptr outside 0..ColumnCount()-1

    int RowCount() const;
    // The selected row is kept where it can be: clamped into the new rows, row 0 when rows come
    // to a grid that had none selected, -1 when there are no rows.
    void SetRowCount(int ARowCount);
    int RowHeight() const;
    void SetRowHeight(int AHeight);
    int HeaderHeight() const;

    // The selected row, -1 for none. A requested row is clamped into 0..RowCount()-1; with no
    // rows it is -1. The row is scrolled into view.
    int Selected() const;
    void SetSelected(int ARow);

    // Every visible cell is asked for its value again.
    void Refresh();

    // Hit tests in grid-local coordinates. The column under AX, -1 where no column lies (right
    // of the last column, over the frame or the vertical scroll bar). The row under AY, -1 in
    // the header band, below the last row and over the frame or the horizontal scroll bar: a
    // caller testing "row < RowCount()" must test "row >= 0" as well.
    int ColumnIndexAt(double AX) const;
    int RowIndexAt(double AY) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override;
    void keyboardSearch(const QString &search) override;

private:
    friend class TStringColumn;
    void SelectionChanged();
    void HeaderSectionClicked(int ALogicalIndex);
    void HeaderFillerEvent(const QEvent *AEvent);
    void DoRealignItem(QObject *Sender, int OldIndex, int NewIndex);
    void SelectRow(int ARow, int AColumn);

    TMyGridModel *FModel; // child of the grid
    bool FSelecting = false; // a selection change made by the program
    int FLastSelected = -1; // Selected() when OnSelChanged was last considered
    bool FFillerPressed = false; // the left button went down on the header's filler
};
