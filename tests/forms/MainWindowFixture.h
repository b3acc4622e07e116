#pragma once

#include "MyGrid.h"
#include "TestWorkFolder.h"
#include "UDmRecipe.h"
#include "UFrmMain.h"
#include "UFrmSetting.h"

#include <QImage>
#include <QString>

#include <memory>

// Reads and writes the main window's private state for tests.
struct TfrmMainInspector
{
    static int &FScale(TfrmMain &w) { return w.FScale; }
    static double &FAspect(TfrmMain &w) { return w.FAspect; }
    static int &FPage(TfrmMain &w) { return w.FPage; }
    static int &FMaxPage(TfrmMain &w) { return w.FMaxPage; }
    static qint64 &FStartTime(TfrmMain &w) { return w.FStartTime; }
    static bool &FNoCloseQuery(TfrmMain &w) { return w.FNoCloseQuery; }
    static TGridDataList &FGridDataList(TfrmMain &w) { return *w.FGridDataList; }
    static QString &FFromDt(TfrmMain &w) { return w.FFromDt; }
    static QString &FToDt(TfrmMain &w) { return w.FToDt; }
    static QString &FStatus(TfrmMain &w) { return w.FStatus; }
    static QString &FSort(TfrmMain &w) { return w.FSort; }
    static QString &FOrder(TfrmMain &w) { return w.FOrder; }
    static TMyGrid &grdData(TfrmMain &w) { return *w.grdData; }
    // True while the viewer waits for the page drawing process: a description or a picture.
    static bool ViewerBusy(TfrmMain &w);
    // True while pages of the print command are not printed yet.
    static bool Printing(TfrmMain &w);
    // The viewer's page drawing process under way or last.
    static pid_t ViewerHelperPid(TfrmMain &w);
    static QTimer &Timer1(TfrmMain &w) { return *w.Timer1; }

    // Handlers that tests call directly where no real event can reach them.
    static void grdDataMouseUp(TfrmMain &w, Qt::MouseButton button, double x, double y)
    {
        w.grdDataMouseUp(w.grdData, button, Qt::NoModifier, x, y);
    }
    static void ReceiveRecipeMail(TfrmMain &w, QTimer *sender) { w.ReceiveRecipeMail(sender); }
    // The print command's answer, as the print queue gives it when its pages are out.
    static void Printed(TfrmMain &w, const TGridData &row, const QStringList &pages,
                        const QList<TPrinted> &printed)
    {
        w.Printed(row, pages, printed);
    }
    // A reception as the interval timer or the IDLE watch asks for it.
    static void RequestReception(TfrmMain &w, TReceptionTrigger trigger)
    {
        w.RequestReception(trigger);
    }
    static void IdleArrival(TfrmMain &w) { w.IdleArrival(); }
    // True from a reception's request until its end.
    static bool Receiving(TfrmMain &w) { return w.FReceiving || w.FReadingSecrets; }
};

// One prescription row to put into recipe.db before the window starts.
struct TSampleRecipe
{
    QString ReceiveDate{}; // empty: today
    QString ReceiveTime = QStringLiteral("09:05:33");
    QString HospitalName = QStringLiteral("病院");
    QString ArrivalTimeFlag = QStringLiteral("0");
    QString GenericFlag{};
    QString PrintFlag = QStringLiteral("0");
    QString StatusFlag = QStringLiteral("0");
    QString ImageSpinStatus = QStringLiteral("0");
    QString MessageId; // empty: "<n@test>"
    // Who sent it; all empty for a row stored before senders were checked.
    QString FromAddress{};
    QString SenderAuth{};
    TSenderFlag SenderFlag = TSenderFlag::Unchecked;
    QList<QImage> Pages = {QImage()}; // a null image: a generated page
    // When not empty: the page files (name, bytes) stored as they are, instead of Pages.
    QList<std::pair<QString, QByteArray>> PageFiles{};
};

// A working folder with recipe.db and stored settings, the data module, the main window
// and the settings dialog, as the program's start creates them.
class TMainWindowFixture
{
public:
    TMainWindowFixture();
    ~TMainWindowFixture();

    TTestWorkFolder &work() { return FWork; }

    // Stores a prescription with its pages; call before start().
    void addRecipe(const TSampleRecipe &recipe);
    // Replaces the stored settings row (AppConfig is loaded from it at start()).
    void storeSettings(const TAppConfig &config);
    // The settings the fixture stores at its creation.
    static TAppConfig defaultSettings();
    // A column of the stored TRecipe row of a Message-ID, as text.
    QString storedText(const QString &messageId, const QString &column) const;

    // Creates the data module and windows, shows the main window and runs its first show,
    // until the viewer has its page.
    TfrmMain &start();
    // Waits until the viewer has what it asked the page drawing process for.
    void settleViewer();
    TfrmMain &window() { return *FMain; }
    // Closes without the question and destroys windows and data module (saving the ini).
    void stop();

    template<typename T>
    T *find(const QString &name) const
    {
        return FMain->findChild<T *>(name);
    }

    // A page picture of the given size with its number drawn on it.
    static QImage pagePicture(int number, int width = 300, int height = 400);

private:
    TTestWorkFolder FWork;
    int FNextId = 1;
    std::unique_ptr<TDmRecipe> FDm;
    std::unique_ptr<TfrmMain> FMain;
    std::unique_ptr<TfrmSetting> FSetting;
};
