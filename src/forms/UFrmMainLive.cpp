// The list on a store that other counters share: what they store or change shows here within a
// second, without waiting for this counter's own poll.
#include "ArrivalNotice.h"
#include "MyGrid.h"
#include "ReceiveSound.h"
#include "RecipeChangeWatch.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"
#include "UFrmMain.h"
#include "UGridDataList.h"

#include <QApplication>
#include <QHash>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

namespace {

QString rowKey(const QString &AReceiveDate, int ANo)
{
    return QString::number(ANo) + QLatin1Char(' ') + AReceiveDate;
}

bool isUnprocessed(TStatusFlag AStatus)
{
    return AStatus != TStatusFlag::Processed && AStatus != TStatusFlag::Cancelled
        && AStatus != TStatusFlag::NotComing;
}

} // namespace

void TfrmMain::StartLiveList()
{
    // While the store is lost, opening a session could wait for a silent server; the list is
    // loaded again, and listening starts again, once the store is back.
    if (!DmRecipe || !DmRecipe->IsShared() || DmRecipe->IsStoreLost())
        return;
    if (!FRecipeWatch) {
        FRecipeWatch = new TRecipeChangeWatch(this);
        FRecipeWatch->OnChanges = [this](const std::vector<TRecipeChange> &AChanges) {
            return ShowOtherCountersChanges(AChanges);
        };
    }
    const bool listening = FRecipeWatch->Listen(StoreSettings.Connection);
    if (!listening && !FLiveListLost)
        WriteLog(QStringLiteral("【共有一覧】:他の端末の変更を受け取れません"));
    FLiveListLost = !listening;
}

bool TfrmMain::ShowOtherCountersChanges(const std::vector<TRecipeChange> &AChanges)
{
    // Not inside a dialog's or a message box's own events: the handler that opened it may hold
    // a row of the list.
    if (QApplication::activeModalWidget())
        return false;
    // Rows a running reception took join the grid first, so that the sort below places them.
    ShowTakenRows();

    std::vector<std::pair<QString, int>> keys;
    QSet<QString> inserted;
    for (const TRecipeChange &change : AChanges) {
        keys.emplace_back(change.ReceiveDate, change.No);
        if (change.Inserted)
            inserted.insert(rowKey(change.ReceiveDate, change.No));
    }
    // A store that cannot answer has logged it; the list catches up at its next load.
    std::optional<std::vector<std::unique_ptr<TGridData>>> rows = DmRecipe->GetRecipeRows(keys);
    if (!rows)
        return true;

    QHash<QString, TGridData *> listed;
    for (int i = 0; i < FGridDataList->Count(); ++i) {
        TGridData *row = FGridDataList->GetItem(i);
        listed.insert(rowKey(row->ReceiveDate, row->No), row);
    }
    const int selectedIndex = grdData->Selected();
    const TGridData *selected = selectedIndex >= 0 && selectedIndex < FGridDataList->Count()
        ? FGridDataList->GetItem(selectedIndex)
        : nullptr;
    QScrollBar *const scroll = grdData->verticalScrollBar();
    // Scrolled down, the clerk keeps the rows in view; at the top, the top stays in view.
    const int topIndex = scroll->value() > 0 ? grdData->rowAt(0) : -1;
    const TGridData *top = topIndex >= 0 && topIndex < FGridDataList->Count()
        ? FGridDataList->GetItem(topIndex)
        : nullptr;

    QStringList arrivals;
    QString newest;
    bool added = false;
    for (std::unique_ptr<TGridData> &row : *rows) {
        row->ReceiveTime.truncate(5); // "hh:mm", as a loaded row
        const QString key = rowKey(row->ReceiveDate, row->No);
        const bool isNew = inserted.contains(key);
        if (isNew) {
            arrivals << row->HospitalName;
            newest = row->MessageId;
        }
        if (TGridData *shown = listed.value(key)) {
            *shown = std::move(*row);
        } else if (isNew
                   && (FFromDt.isEmpty()
                       || (FFromDt <= row->ReceiveDate && row->ReceiveDate <= FToDt))
                   && (FStatus.isEmpty() || isUnprocessed(row->StatusFlag))) {
            *FGridDataList->AddObject() = std::move(*row);
            added = true;
        }
    }

    if (added) {
        FGridDataList->SortBy(FSort, FOrder);
        grdData->SetRowCount(FGridDataList->Count());
        auto indexOf = [this](const TGridData *ARow) {
            for (int i = 0; i < FGridDataList->Count(); ++i) {
                if (FGridDataList->GetItem(i) == ARow)
                    return i;
            }
            return -1;
        };
        if (selected)
            grdData->SetSelected(indexOf(selected));
        if (top)
            grdData->scrollTo(grdData->model()->index(indexOf(top), 0),
                              QAbstractItemView::PositionAtTop);
        else
            scroll->setValue(0);
    }
    grdData->Refresh();
    const int nowIndex = grdData->Selected();
    const TGridData *now = nowIndex >= 0 && nowIndex < FGridDataList->Count()
        ? FGridDataList->GetItem(nowIndex)
        : nullptr;
    if (now != selected)
        grdDataSelChanged(grdData);
    else if (now && now->MessageId == FPagesOf)
        ShowMarks(); // the page being read stays; its marks follow the row's flags
    RefreshUnprocessedCount();

    if (!arrivals.isEmpty() && isVisible())
        NoteOtherCountersArrivals(arrivals, newest);
    return true;
}

void TfrmMain::NoteOtherCountersArrivals(const QStringList &AHospitals, const QString &ANewest)
{
    // A reception at another counter brings its prescriptions over seconds: one sound at its
    // first, one notification of them all once it has been quiet for a while.
    if (!FOtherArrivalsTimer) {
        FOtherArrivalsTimer = new QTimer(this);
        FOtherArrivalsTimer->setSingleShot(true);
        FOtherArrivalsTimer->setInterval(OtherArrivalsQuietMs);
        connect(FOtherArrivalsTimer, &QTimer::timeout, this, [this] {
            if (!IsFrontWindow())
                FNotice->Notify(FOtherArrivals);
            FOtherArrivals.clear();
        });
    }
    if (!FOtherArrivalsTimer->isActive())
        PlayReceiveSound(QStringLiteral("recv_mail.wav"));
    FOtherArrivals << AHospitals;
    FNewestArrival = ANewest;
    FOtherArrivalsTimer->start();
}
