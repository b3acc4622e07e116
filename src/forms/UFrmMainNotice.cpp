// The tray icon's count of today's unprocessed prescriptions and the desktop notification of
// arrivals while the window is behind others.
#include "ArrivalNotice.h"
#include "MyGrid.h"
#include "UDmRecipe.h"
#include "UFrmMain.h"
#include "UGridDataList.h"

#include <QApplication>
#include <QDate>
#include <QTimer>

namespace {

constexpr int CountRefreshMs = 60000; // also carries the count over midnight

} // namespace

void TfrmMain::CreateArrivalNotice()
{
    FNotice = new TArrivalNotice(this);
    FNotice->OnActivated = [this] {
        ShowNewestArrival();
    };
    auto *refresh = new QTimer(this);
    refresh->setObjectName(QStringLiteral("UnprocessedCountTimer"));
    connect(refresh, &QTimer::timeout, this, [this] {
        // Not during a reception, whose end counts again, nor inside a dialog's nested events:
        // the database may be mid-step.
        if (!FReceiving && !QApplication::activeModalWidget())
            RefreshUnprocessedCount();
    });
    refresh->start(CountRefreshMs);
}

void TfrmMain::RefreshUnprocessedCount()
{
    if (DmRecipe)
        FNotice->SetUnprocessedCount(DmRecipe->GetUnprocessedCount(
            QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"))));
}

void TfrmMain::NoteArrival(const TGridData &ARecipe)
{
    FArrivalHospitals << ARecipe.HospitalName;
    FNewestArrival = ARecipe.MessageId;
}

bool TfrmMain::IsFrontWindow() const
{
    // The waiting window and the dialogs belong to this window.
    for (const QWidget *w = QApplication::activeWindow(); w; w = w->parentWidget()) {
        if (w == this)
            return !isMinimized();
    }
    return false;
}

void TfrmMain::AnnounceArrivals()
{
    RefreshUnprocessedCount();
    // The waiting window may take the focus from a window behind others; the start counts.
    if (!FArrivalHospitals.isEmpty() && !(FFrontAtReception && IsFrontWindow()))
        FNotice->Notify(FArrivalHospitals);
    FArrivalHospitals.clear();
}

void TfrmMain::ShowNewestArrival()
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    ShowTakenRows(); // the newest arrival may not be in the grid yet
    if (const int index = FGridDataList->IndexOfMessageId(FNewestArrival); index >= 0) {
        grdData->SetSelected(index);
        grdDataSelChanged(grdData);
    }
}
