// The print command: every page of the shown prescription, then its flags once the printer
// accepted every page.
#include "MyGrid.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"
#include "UFrmMain.h"
#include "UGridDataList.h"

#include <QFileInfo>

void TfrmMain::処方箋を印刷するClick(QObject *Sender)
{
    const int selected = grdData->Selected();
    if (selected < 0 || selected >= FGridDataList->Count())
        return;
    const TGridData &row = *FGridDataList->GetItem(selected);
    if (!SelectedRowHasPages()) {
        // Nothing printed is never a printed row.
        WriteLog(QStringLiteral("【処方箋印刷】:印刷するページがないため、印刷済みにしません(")
                 + row.MessageId + QLatin1Char(')'));
        grdDataSelChanged(this);
        return;
    }
    // Each page is a job of its own, in page order, printed upright as stored in its file.
    const QStringList pages = DmRecipe->ImageFiles;
    TReceptionFailures failures;
    for (const QString &page : pages) {
        if (!DmRecipe->PrintImage(page))
            failures << TReceptionFailure{0, row.MessageId, QString(), row.HospitalName,
                                          PageNotPrintedReason(QFileInfo(page).fileName())};
    }
    FReceptionStatus.Printed(row.MessageId, failures);
    ShowReceptionStatus();
    if (failures.isEmpty()) {
        MarkPrinted(selected);
        return;
    }
    // The row must not claim a print that did not happen; the viewer still shows it anew.
    WriteLog(QStringLiteral("【処方箋印刷】:印刷できないページがあったため、印刷済みにしません(")
             + row.MessageId + QLatin1Char(')'));
    grdDataSelChanged(this);
}

void TfrmMain::MarkPrinted(int AIndex)
{
    if (SetPrinted(AIndex))
        grdDataSelChanged(this);
}

bool TfrmMain::SetPrinted(int AIndex)
{
    if (AIndex < 0 || AIndex >= FGridDataList->Count())
        return false;
    FGridDataList->SetFlag(AIndex, QStringLiteral("PrintFlag"), QStringLiteral("1"));
    if (AppConfig.AutoProcessFlag)
        FGridDataList->SetFlag(AIndex, QStringLiteral("StatusFlag"), QStringLiteral("1"));
    RefreshUnprocessedCount();
    grdData->Refresh();
    return true;
}
