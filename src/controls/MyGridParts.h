#pragma once

// The inner parts of TMyGrid: the model that asks the grid's owner for cell values, the header
// of fixed height and the cell painter. Only MyGrid.cpp uses them.

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStyledItemDelegate>

#include <algorithm>
#include <memory>
#include <vector>

class TMyGrid;
class TStringColumn;

// Moves the item at AFrom to position ATo, the items between shifting by one.
template<class T>
void MoveItem(std::vector<T> &AItems, int AFrom, int ATo)
{
    const auto from = AItems.begin() + AFrom;
    const auto to = AItems.begin() + ATo;
    if (AFrom < ATo)
        std::rotate(from, from + 1, to + 1);
    else if (ATo < AFrom)
        std::rotate(to, from, from + 1);
}

// Holds the columns and the row count; cell texts come from the grid's OnGetValue, asked only
// for the display role, so only painted cells are asked.
class TMyGridModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TMyGridModel(TMyGrid &AGrid);
    ~TMyGridModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void SetRowCount(int ARowCount);
    void AddColumn(std::unique_ptr<TStringColumn> AColumn);
    void MoveColumn(int AFrom, int ATo);
    TStringColumn *Column(int AIndex) const;
    int IndexOf(const TStringColumn *AColumn) const;
    void HeaderChanged(int AIndex);
    void AllCellsChanged();

private:
    // The roles of the owner's TCellStyle: foreground, background, font.
    QVariant StyleData(const QModelIndex &index, int role) const;

    TMyGrid &FGrid;
    std::vector<std::unique_ptr<TStringColumn>> FColumns;
    int FRowCount = 0;
};

// A horizontal header whose height is fixed whatever its font needs.
class TMyGridHeader : public QHeaderView
{
    Q_OBJECT

public:
    TMyGridHeader(int AHeight, QWidget *AParent);
    QSize sizeHint() const override;

private:
    int FHeight;
};

// Paints a cell: white or, on every other row, light grey; the selected row overlaid with blue
// at half opacity and its current cell in opaque blue; grey grid lines at the right and bottom.
class TMyGridCellPainter : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
