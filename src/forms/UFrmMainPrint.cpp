// The print command: every page of the shown prescription, then its flags once the printer
// accepted every page.
#include "MyGrid.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"
#include "UFrmMain.h"
#include "UGridDataList.h"

void TfrmMain::処方箋を印刷するClick(QObject *Sender)
{
    const int selected = grdData->Selected();
    if (selected < 0 || selected >= FGridDataList->Count())
        return;
    // Each page is a job of its own, in page order, printed upright as stored in its file.
    const QStringList pages = DmRecipe->ImageFiles;
    bool accepted = true;
    for (const QString &page : pages)
        accepted = DmRecipe->PrintImage(page) && accepted;
    if (accepted) {
        MarkPrinted(selected);
        return;
    }
    // The row must not claim a print that did not happen.
    WriteLog(QStringLiteral("【処方箋印刷】:印刷できないページがあったため、印刷済みにしません(")
             + FGridDataList->GetItem(selected)->MessageId + QLatin1Char(')'));
}

void TfrmMain::MarkPrinted(int AIndex)
{
    if (AIndex < 0 || AIndex >= FGridDataList->Count())
        return;
    FGridDataList->SetFlag(AIndex, QStringLiteral("PrintFlag"), QStringLiteral("1"));
    if (AppConfig.AutoProcessFlag)
        FGridDataList->SetFlag(AIndex, QStringLiteral("StatusFlag"), QStringLiteral("1"));
    RefreshUnprocessedCount();
    grdData->Refresh();
    grdDataSelChanged(this);
}
