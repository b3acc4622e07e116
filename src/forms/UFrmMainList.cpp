#include "UFrmMain.h"

#include "MyGrid.h"
#include "SenderNote.h"
#include "Trace.h"
#include "UCmnMessage.h"
#include "UDmRecipe.h"
#include "UGridDataList.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QSettings>
#include <QStyleOptionHeader>
#include <QVBoxLayout>

#include <array>

namespace {

constexpr int GridRowHeight = 21;
constexpr int MinColumnWidth = 10; // a column can be narrowed but not made to vanish

const QString AscMarker = QStringLiteral("▲");
const QString DescMarker = QStringLiteral("▼");

// Draws a header label that is too wide for its column with the key shortened and the sort
// marker kept, so a narrow sorted column still shows its direction.
class TMarkerKeepingHeaderStyle : public QProxyStyle
{
public:
    explicit TMarkerKeepingHeaderStyle(QObject *AOwner)
        : QProxyStyle(nullptr)
    {
        setParent(AOwner);
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *header = qstyleoption_cast<const QStyleOptionHeader *>(option);
        if (element != CE_HeaderLabel || !header
            || header->fontMetrics.horizontalAdvance(header->text) <= header->rect.width()) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionHeader shortened(*header);
        const QString marker = header->text.right(1);
        if (marker == AscMarker || marker == DescMarker) {
            const int room = header->rect.width() - header->fontMetrics.horizontalAdvance(marker);
            shortened.text =
                header->fontMetrics.elidedText(header->text.chopped(1), Qt::ElideRight, room)
                + marker;
        }
        QProxyStyle::drawControl(element, &shortened, painter, widget);
    }
};

enum class TColumnAlign { Left, Center, Right };

// The list's columns in their order, named after their captions; a column's tag is its
// value. The first shows the position in the list, the others a field of the row.
enum class TListColumn : int {
    No,
    受信日時,
    病院名,
    来局時間,
    枚数,
    ジェネリック,
    印刷,
    状態,
    Count
};

struct TListColumnDef
{
    QString Header;
    QString WidthKey; // key in the ini section "grdData"
    int DefaultWidth;
    TColumnAlign Align;
};

// In the order of TListColumn.
const std::array<TListColumnDef, size_t(TListColumn::Count)> &ListColumns()
{
    static const std::array<TListColumnDef, size_t(TListColumn::Count)> columns{{
        {QString(), QStringLiteral("No"), 26, TColumnAlign::Right},
        {QStringLiteral("受信日時"), QStringLiteral("受信日時"), 98, TColumnAlign::Left},
        {QStringLiteral("病院名"), QStringLiteral("病院名"), 88, TColumnAlign::Left},
        {QStringLiteral("来局時間"), QStringLiteral("来局時間"), 70, TColumnAlign::Left},
        {QStringLiteral("枚数"), QStringLiteral("枚数"), 46, TColumnAlign::Right},
        {QStringLiteral("ジェネリック"), QStringLiteral("ジェネリック"), 72, TColumnAlign::Center},
        {QStringLiteral("印刷"), QStringLiteral("印刷"), 46, TColumnAlign::Center},
        {QStringLiteral("状態"), QStringLiteral("状態"), 46, TColumnAlign::Center},
    }};
    return columns;
}

// The header key: the first "▲" and then the first "▼" removed.
QString WithoutMarker(QString AHeader)
{
    if (const qsizetype at = AHeader.indexOf(AscMarker); at >= 0)
        AHeader.remove(at, AscMarker.size());
    if (const qsizetype at = AHeader.indexOf(DescMarker); at >= 0)
        AHeader.remove(at, DescMarker.size());
    return AHeader;
}

QString WidthIniKey(const QString &AKey)
{
    return QStringLiteral("grdData/") + AKey;
}

TListColumn ColumnOf(const TStringColumn *AColumn)
{
    return TListColumn(AColumn->Tag());
}

// The hospital name of a row whose sender is unconfirmed reads so, in red.
const QString UnconfirmedPrefix = QStringLiteral("【未確認】");
const QColor UnconfirmedText(192, 0, 0);
const QColor UnconfirmedBackground(255, 224, 224);

} // namespace

void TfrmMain::CreateListControls()
{
    // The pane's widths are made for a compact CJK face, whatever the desktop's own font is.
    QFont listFont(QStringLiteral("Noto Sans CJK JP"));
    listFont.setPixelSize(12);
    pnlLeft->setFont(listFont);

    CreateFilterControls();
    auto *filterRow = new QHBoxLayout;
    filterRow->setSpacing(6);
    filterRow->addWidget(受診日選択, 1);
    filterRow->addWidget(処理済表示);
    FLeftLayout->addLayout(filterRow);

    grdData = new TMyGrid(pnlLeft);
    grdData->setObjectName(QStringLiteral("grdData"));
    grdData->SetRowHeight(GridRowHeight);
    // Dense enough for the widths of the columns, as the counter's list has always been.
    QFont gridFont = listFont;
    gridFont.setPixelSize(11);
    grdData->setFont(gridFont);
    QHeaderView *const header = grdData->horizontalHeader();
    header->setFont(gridFont);
    header->setMinimumSectionSize(MinColumnWidth);
    header->setStyle(new TMarkerKeepingHeaderStyle(header));
    grdData->OnGetValue = [this](int ACol, int ARow, QString &AValue) {
        grdDataGetValue(grdData, ACol, ARow, AValue);
    };
    grdData->OnGetStyle = [this](int ACol, int ARow, TMyGrid::TCellStyle &AStyle) {
        const TStringColumn *column = grdData->Columns(ACol);
        if (column && ColumnOf(column) == TListColumn::病院名 && ARow >= 0
            && ARow < FGridDataList->Count()
            && IsUnconfirmed(FGridDataList->GetItem(ARow)->SenderFlag)) {
            AStyle.Text = UnconfirmedText;
            AStyle.Background = UnconfirmedBackground;
            AStyle.Bold = true;
        }
    };
    // Every cell of a row tells who sent it.
    grdData->OnGetHint = [this](int, int ARow, QString &AHint) {
        if (ARow >= 0 && ARow < FGridDataList->Count())
            AHint = SenderNote(*FGridDataList->GetItem(ARow));
    };
    grdData->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grdData, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &APos) { grdDataContextMenu(APos); });
    grdData->OnHeaderClick = [this](int AIndex) {
        grdDataHeaderClick(AIndex);
    };
    grdData->OnMouseUp = [this](Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, double AX,
                                double AY) {
        grdDataMouseUp(grdData, AButton, AShift, AX, AY);
    };
    // Columns 1 to 7 route their mouse release here; the grid stores it and never raises it.
    grdData->OnHeaderMouseUp = [this](Qt::MouseButton AButton, Qt::KeyboardModifiers AShift,
                                      double AX, double AY) {
        if (const int column = grdData->ColumnIndexAt(AX); column >= 1)
            grdDataHeaderMouseUp(column, AButton, AShift, AX, AY);
    };
    grdData->OnSelChanged = [this] {
        grdDataSelChanged(grdData);
    };
    FLeftLayout->addWidget(grdData, 1);
    // The reception status line: when the last reception completed, and in red what it could
    // not take or print.
    lblLastReception = new QLabel(pnlLeft);
    lblLastReception->setObjectName(QStringLiteral("lblLastReception"));
    lblReceptionNote = new QLabel(pnlLeft);
    lblReceptionNote->setObjectName(QStringLiteral("lblReceptionNote"));
    lblReceptionNote->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    lblIdleState = new QLabel(pnlLeft);
    lblIdleState->setObjectName(QStringLiteral("lblIdleState"));
    auto *statusRow = new QHBoxLayout;
    statusRow->addWidget(lblLastReception);
    statusRow->addWidget(lblReceptionNote, 1);
    statusRow->addWidget(lblIdleState);
    FLeftLayout->addLayout(statusRow);
    ShowReceptionStatus();

    処方箋データを受信する = new QPushButton(QStringLiteral("手動受信"), pnlLeft);
    処方箋データを受信する->setObjectName(QStringLiteral("処方箋データを受信する"));
    処方箋データを受信する->setFixedSize(80, 24);
    connect(処方箋データを受信する, &QPushButton::clicked, this,
            [this] { 処方箋データを受信するClick(処方箋データを受信する); });
    // Status line beside the button: notes the clerk should see without a box.
    lblStatus = new QLabel(pnlLeft);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    auto *bottomRow = new QHBoxLayout;
    bottomRow->addWidget(処方箋データを受信する);
    bottomRow->addWidget(lblStatus, 1);
    FLeftLayout->addLayout(bottomRow);
}

void TfrmMain::CreateColumns()
{
    const auto &columns = ListColumns();
    for (int index = 0; index < int(columns.size()); ++index) {
        const TListColumnDef &def = columns[size_t(index)];
        TStringColumn *column = nullptr;
        switch (def.Align) {
        case TColumnAlign::Left:
            column = grdData->AddColumn<TStringColumn>();
            break;
        case TColumnAlign::Center:
            column = grdData->AddColumn<TAlignCenterStringColumn>();
            break;
        case TColumnAlign::Right:
            column = grdData->AddColumn<TAlignRightStringColumn>();
            break;
        }
        column->SetHeader(def.Header);
        bool ok = false;
        const int width = AppIniFile
            ? AppIniFile->value(WidthIniKey(def.WidthKey), def.DefaultWidth).toInt(&ok)
            : def.DefaultWidth;
        // An unreadable entry gives the default width.
        column->SetWidth(AppIniFile && !ok ? def.DefaultWidth : width);
        column->SetTag(index);
        column->SetReadOnly(index >= 1);
    }
}

void TfrmMain::SaveColumnWidths()
{
    if (!AppIniFile)
        return;
    for (int index = 0; index < grdData->ColumnCount(); ++index) {
        const TStringColumn *column = grdData->Columns(index);
        const QString key = index == 0 ? QStringLiteral("No") : WithoutMarker(column->Header());
        AppIniFile->setValue(WidthIniKey(key), column->Width());
    }
}

void TfrmMain::grdDataGetValue(QObject *Sender, int Col, int Row, QString &Value)
{
    Q_UNUSED(Sender);
    const TStringColumn *column = grdData->Columns(Col);
    if (!column || Row < 0 || Row >= FGridDataList->Count())
        return;
    const TGridData &row = *FGridDataList->GetItem(Row);
    switch (ColumnOf(column)) {
    case TListColumn::No:
        Value = QString::number(Row + 1);
        break;
    case TListColumn::受信日時:
        Value = row.ReceiveDate + QLatin1Char(' ') + row.ReceiveTime.left(5);
        break;
    case TListColumn::病院名:
        Value =
            IsUnconfirmed(row.SenderFlag) ? UnconfirmedPrefix + row.HospitalName : row.HospitalName;
        break;
    case TListColumn::来局時間:
        Value = FlagWord(row.ArrivalTimeFlag);
        break;
    case TListColumn::枚数:
        Value = QString::number(row.RecipeCount);
        break;
    case TListColumn::ジェネリック:
        Value = FlagWord(row.GenericFlag);
        break;
    case TListColumn::印刷:
        Value = FlagWord(row.PrintFlag);
        break;
    case TListColumn::状態:
        Value = FlagWord(row.StatusFlag);
        break;
    case TListColumn::Count:
        break;
    }
}

void TfrmMain::grdDataHeaderClick(int Index)
{
    // The filler right of the last column belongs to no column.
    if (Index < 0 || Index >= grdData->ColumnCount())
        return;
    Trace(QLatin1String(grdData->horizontalHeader()->metaObject()->className())
          + QStringLiteral(":grdDataHeaderClick"));
    Trace(QStringLiteral("Index") + QString::number(Index));
    // Column 0 has no key of its own: its header does not sort.
    if (Index == 0)
        return;
    HeaderSortStep(Index, true);
}

void TfrmMain::grdDataMouseUp(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                              double X, double Y)
{
    Q_UNUSED(Button);
    Q_UNUSED(Shift);
    const int col = grdData->ColumnIndexAt(X);
    if (col < 0)
        return;
    const int row = grdData->RowIndexAt(Y);
    Trace(QLatin1String(Sender ? Sender->metaObject()->className() : "")
          + QStringLiteral(":grdDataMouseUp"));
    Trace(QStringLiteral("X:") + TraceNumber(X));
    Trace(QStringLiteral("Y:") + TraceNumber(Y));
    Trace(QStringLiteral("Col:") + QString::number(col));
    Trace(QStringLiteral("Row:") + QString::number(row));

    if (col == 0 || row >= grdData->RowCount())
        return;
    if (Y <= grdData->RowHeight()) {
        HeaderSortStep(col, false);
        return;
    }
    // No row under the point (below the last one): nothing to change.
    if (row < 0)
        return;
    // A status is stored at once: not beside a reception's writing.
    if (FReceiving || ColumnOf(grdData->Columns(col)) != TListColumn::状態)
        return;
    const int selected = grdData->Selected();
    if (selected < 0 || selected >= FGridDataList->Count())
        return;
    // Only from the status the clerk saw: another counter may have changed it meanwhile.
    const TStatusFlag seen = FGridDataList->GetItem(selected)->StatusFlag;
    const TStatusChange change = FGridDataList->ChangeStatus(selected, seen, NextStatus(seen));
    RefreshUnprocessedCount();
    grdData->Refresh();
    grdDataSelChanged(grdData);
    if (change == TStatusChange::ChangedElsewhere)
        ShowMessageByCode(this, QStringLiteral("W0002"), {}, TMsgDlgBtn::mbOK);
}

void TfrmMain::grdDataHeaderMouseUp(int Index, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                    double X, double Y)
{
    Q_UNUSED(Button);
    Q_UNUSED(Shift);
    Trace(QLatin1String(grdData->horizontalHeader()->metaObject()->className())
          + QStringLiteral(":grdDataHeaderMouseUp"));
    Trace(QStringLiteral("Index") + QString::number(Index));
    Trace(QStringLiteral("X:") + TraceNumber(X));
    Trace(QStringLiteral("Y:") + TraceNumber(Y));
}

void TfrmMain::HeaderSortStep(int AIndex, bool AKeepSelection)
{
    TStringColumn *const clicked = grdData->Columns(AIndex);
    if (AIndex < 1 || !clicked)
        return;
    // Rows a running reception took join the grid first: the sort would move them into it
    // unseen.
    ShowTakenRows();

    const QString old = FSort;
    if (!clicked->Header().isEmpty())
        FSort = clicked->Header();
    FSort = WithoutMarker(FSort);

    if (FSort != old) {
        // The marker moves: the previously sorted column shows its plain key again.
        for (int index = 1; index < grdData->ColumnCount(); ++index) {
            TStringColumn *column = grdData->Columns(index);
            if (column->Header().startsWith(old)) {
                column->SetHeader(WithoutMarker(column->Header()));
                break;
            }
        }
        FOrder = QStringLiteral("ASC");
        clicked->SetHeader(FSort + AscMarker);
    } else if (FOrder == QLatin1String("ASC")) {
        FOrder = QStringLiteral("DESC");
        clicked->SetHeader(FSort + DescMarker);
    } else if (FOrder == QLatin1String("DESC")) {
        FOrder = QStringLiteral("ASC");
        clicked->SetHeader(FSort + AscMarker);
    }

    const std::optional<QString> kept = AKeepSelection ? SelectedMessageId() : std::nullopt;
    FGridDataList->SortBy(FSort, FOrder);
    if (AKeepSelection && FGridDataList->Count() > 0)
        SelectMessageId(kept);
    grdData->Refresh();
    grdDataSelChanged(grdData);
}

std::optional<QString> TfrmMain::SelectedMessageId() const
{
    const int selected = grdData->Selected();
    if (selected < 0 || selected >= FGridDataList->Count())
        return std::nullopt;
    return FGridDataList->GetItem(selected)->MessageId;
}

void TfrmMain::SelectMessageId(const std::optional<QString> &AMsgId)
{
    const int index = AMsgId ? FGridDataList->IndexOfMessageId(*AMsgId) : -1;
    grdData->SetSelected(index < 0 ? 0 : index);
}

void TfrmMain::grdDataContextMenu(const QPoint &APos)
{
    // The position is the grid's viewport's. The row clicked becomes the selected one.
    const int row = grdData->indexAt(APos).row();
    if (row < 0 || row >= FGridDataList->Count())
        return;
    if (row != grdData->Selected()) {
        grdData->SetSelected(row);
        grdDataSelChanged(grdData);
    }
    // The refresh lets events run: the list may have changed under the click.
    const int selected = grdData->Selected();
    if (selected < 0 || selected >= FGridDataList->Count()
        || !IsUnconfirmed(FGridDataList->GetItem(selected)->SenderFlag))
        return;
    auto *menu = new QMenu(grdData);
    menu->setObjectName(QStringLiteral("grdDataMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *action = menu->addAction(QStringLiteral("この送信者を登録"));
    action->setObjectName(QStringLiteral("この送信者を登録"));
    // Not beside a reception's writing, and not without an address to record.
    action->setEnabled(!FReceiving && CanRegisterSender(*FGridDataList->GetItem(selected)));
    connect(action, &QAction::triggered, this, [this] { この送信者を登録Click(this); });
    menu->popup(grdData->viewport()->mapToGlobal(APos));
}

void TfrmMain::この送信者を登録Click(QObject *Sender)
{
    Q_UNUSED(Sender);
    const int selected = grdData->Selected();
    if (FReceiving || selected < 0 || selected >= FGridDataList->Count()
        || !CanRegisterSender(*FGridDataList->GetItem(selected)))
        return;
    // The store has logged a failure; the mark stays, as the row is still unconfirmed.
    if (FGridDataList->RegisterSender(selected) < 0)
        lblStatus->setText(QStringLiteral("送信者を登録できませんでした"));
    grdData->Refresh();
    ShowMarks();
}
