// The print command: every page of the shown prescription, then its flags.
#include "MyGrid.h"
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
    for (const QString &page : pages)
        DmRecipe->PrintImage(page);
    FGridDataList->SetFlag(selected, QStringLiteral("PrintFlag"), QStringLiteral("1"));
    if (AppConfig.AutoProcessFlag)
        FGridDataList->SetFlag(selected, QStringLiteral("StatusFlag"), QStringLiteral("1"));
    grdData->Refresh();
    grdDataSelChanged(this);
}
