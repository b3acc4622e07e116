// The print command: every page of the shown prescription, then its flags once the printer
// accepted every page.
#include "MyGrid.h"
#include "PrintQueue.h"
#include "RecipePages.h"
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
        WriteLog(NothingToPrintLine(row.MessageId));
        grdDataSelChanged(this);
        return;
    }
    // Each page is a job of its own, in page order, printed upright as stored in its file. The
    // window goes on meanwhile; the flags follow once the printer took every page.
    const QStringList pages = FRecipePages->Files();
    FPrintQueue->Print(
        pages, AppConfig.OutputPrinterName,
        [this, row, pages](const QList<TPrinted> &APrinted) { Printed(row, pages, APrinted); });
}

void TfrmMain::Printed(const TGridData &ARow, const QStringList &APages,
                       const QList<TPrinted> &APrinted)
{
    TReceptionFailures failures;
    for (int i = 0; i < APages.size(); ++i) {
        if (APrinted.value(i, TPrinted::Failed) == TPrinted::Failed)
            failures << TReceptionFailure{0, ARow.MessageId, QString(), ARow.HospitalName,
                                          PageNotPrintedReason(QFileInfo(APages[i]).fileName())};
    }
    FReceptionStatus.Printed(ARow.MessageId, failures);
    ShowReceptionStatus();
    const int index = FGridDataList->IndexOfMessageId(ARow.MessageId);
    if (!failures.isEmpty()) {
        // The row must not claim a print that did not happen; the viewer still shows it anew.
        WriteLog(
            QStringLiteral("【処方箋印刷】:印刷できないページがあったため、印刷済みにしません(")
            + ARow.MessageId + QLatin1Char(')'));
    } else if (!APrinted.contains(TPrinted::Printed)) {
        // Files that are no page only (a text, a signature): nothing came out of the printer.
        WriteLog(NothingToPrintLine(ARow.MessageId));
    } else if (index < 0) {
        // The list was reloaded without the row meanwhile: its record still takes the flags.
        TGridData row = ARow;
        row.SetFlag(TPrintFlag::Printed);
        // Only over the status this counter last saw: another counter's 取消 stands.
        if (AppConfig.AutoProcessFlag)
            row.ChangeStatus(row.StatusFlag, TStatusFlag::Processed);
        RefreshUnprocessedCount();
    } else {
        SetPrinted(index);
    }
    // The viewer shows the printed row again from page 1, unless the clerk went on to another.
    if (index >= 0 && index == grdData->Selected())
        grdDataSelChanged(this);
}

bool TfrmMain::SetPrinted(int AIndex)
{
    if (AIndex < 0 || AIndex >= FGridDataList->Count())
        return false;
    FGridDataList->SetFlag(AIndex, TPrintFlag::Printed);
    // Only over the status this counter last saw: another counter's 取消 stands, and the row
    // shows it.
    if (AppConfig.AutoProcessFlag) {
        TGridData &row = *FGridDataList->GetItem(AIndex);
        row.ChangeStatus(row.StatusFlag, TStatusFlag::Processed);
    }
    RefreshUnprocessedCount();
    grdData->Refresh();
    return true;
}
