#include "UFrmMain.h"

#include "MailboxLogin.h"
#include "MonotonicClock.h"
#include "MyGrid.h"
#include "ReceiveSound.h"
#include "ReceptionWorker.h"
#include "RecipeReception.h"
#include "UCmnLog.h"
#include "UCmnMessage.h"
#include "UDmRecipe.h"
#include "UFrmWaiting.h"
#include "UGridDataList.h"
#include "WallClock.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

namespace {

// The busy cursor for as long as the object lives.
class TBusyCursor
{
public:
    TBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;
};

} // namespace

void TfrmMain::処方箋データを受信するClick(QObject *Sender)
{
    // One reception at a time: the window's thread serves events while the mail work runs.
    if (FReceiving)
        return;
    FReceiving = true;
    const auto ended = qScopeGuard([this] { FReceiving = false; });
    const QPointer<TfrmWaiting> waiting = new TfrmWaiting(this);
    const auto freeWaiting = qScopeGuard([&waiting] { delete waiting.data(); });
    // A poll falling due before the reception starts would open a second waiting window.
    Timer1->stop();
    const TBusyCursor busy;
    const QRect frame = frameGeometry();
    waiting->move(frame.left() + (frame.width() - waiting->width()) / 2,
                  frame.top() + (frame.height() - waiting->height()) / 2);
    FAutoRecieve = Sender == nullptr;
    FFrontAtReception = IsFrontWindow();
    QTimer *const timer = waiting->Timer1;
    connect(timer, &QTimer::timeout, this, [this, timer] { ReceiveRecipeMail(timer); });
    waiting->exec();
    if (FCloseAfterReception) {
        // The close question was answered while the reception ran.
        FReceiving = false;
        FNoCloseQuery = true;
        close();
    }
}

void TfrmMain::Timer1Timer(QObject *Sender)
{
    if (AppConfig.MailReceiveInterval == 0)
        return;
    const qint64 now = MonotonicMs();
    if (now - FStartTime <= qint64(AppConfig.MailReceiveInterval) * 60000)
        return;
    処方箋データを受信するClick(nullptr);
    // The next poll is measured from this tick, not from the end of the reception.
    FStartTime = now;
}

void TfrmMain::ReceiveRecipeMail(QTimer *Sender)
{
    Sender->stop();
    WriteLog(QStringLiteral("【処方箋受信開始】"));
    bool connectFailed = false;
    bool signInNeeded = false;
    QString error;
    QString kept;
    try {
        Timer1->stop();
        if (!FReception)
            FReception = new TRecipeReception(this);
        if (!FReceptionWorker)
            FReceptionWorker = new TReceptionWorker(this);
        if (const int row = grdData->Selected(); row >= 0 && row < FGridDataList->Count())
            kept = FGridDataList->GetItem(row)->MessageId;

        const TBusyCursor busy;
        QCoreApplication::processEvents();
        const auto cleanUp = qScopeGuard([this] {
            FStartTime = MonotonicMs();
            if (AppConfig.MailReceiveInterval != 0)
                Timer1->start();
            else
                Timer1->stop();
        });
        FReception->OnConnectFailed = [this, &connectFailed] {
            connectFailed = true;
            if (!FAutoRecieve)
                ShowMessageByCode(this, QStringLiteral("E0002"), {}, TMsgDlgBtn::mbOK);
        };
        FReception->OnRecipeTaken = [this, &kept](const TGridData &ARecipe) {
            ShowTakenRecipe(ARecipe, kept);
        };
        FReception->OnRecipesShown = [this, &kept] {
            ShowTakenRows(kept);
        };
        FReception->OnPrintPage = [](const QString &AFileName) {
            return DmRecipe->PrintImage(AFileName);
        };
        FReception->OnRecipePrinted = [this](const TGridData &ARecipe) {
            MarkPrinted(FGridDataList->IndexOfMessageId(ARecipe.MessageId));
        };
        FReception->OnRecipesArrived = [] {
            PlayReceiveSound(QStringLiteral("recv_mail.wav"));
        };
        // The clerk asking for a reception wants every mail tried again.
        if (!FAutoRecieve)
            FReception->RetryGivenUp();
        // With OAuth2 a valid access token first, here on the window's thread: without one the
        // server is not contacted.
        const QString accessToken = ReceptionAccessToken(AppConfig, FReception->OnConnectFailed);
        // The settings as they are now: the dialog cannot change them under a running reception.
        FReceptionWorker->Run(
            [this, config = AppConfig, accessToken] { FReception->Run(config, accessToken); });
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        WriteLog(QStringLiteral("Exception:") + error);
        const auto *oauth = dynamic_cast<const EOAuth2Error *>(&e);
        signInNeeded = oauth && oauth->SignInAgain();
    }
    // A run that ended early still shows what it stored.
    ShowTakenRows(kept);
    WriteLog(QStringLiteral("【処方箋受信終了】"));
    AnnounceArrivals();
    FReceptionStatus.ReceptionEnded(WallClockNow(), error,
                                    FReception ? FReception->NotTaken() : TReceptionFailures(),
                                    FReception ? FReception->NotPrinted() : TReceptionFailures());
    if (signInNeeded)
        FReceptionStatus.SignInNeeded();
    ShowReceptionStatus();
    // A failed login was told already (E0002).
    if (!FAutoRecieve && !connectFailed && !FCloseAfterReception && FReceptionStatus.HasProblem())
        ShowMessageByCode(this, QString::fromLatin1(signInNeeded ? "E0005" : "E0004"), {},
                          TMsgDlgBtn::mbOK);
    if (auto *waiting = qobject_cast<TfrmWaiting *>(Sender->parent()))
        waiting->Finish();
}

void TfrmMain::ShowReceptionStatus()
{
    lblLastReception->setText(FReceptionStatus.LastReceptionText());
    lblReceptionNote->setText(FReceptionStatus.NoteText());
    lblReceptionNote->setToolTip(FReceptionStatus.Details());
}

void TfrmMain::ShowTakenRecipe(const TGridData &ARecipe, QString &AKeptMessageId)
{
    TGridData row = ARecipe;
    row.ImageSpinStatus = AppConfig.ImageSpinFlag;
    *FGridDataList->AddObject() = row;
    NoteArrival(row);
    if (AKeptMessageId.isEmpty() || AppConfig.AutoDisplayFlag)
        AKeptMessageId = ARecipe.MessageId;
    FTakenRowsUnshown = true;
}

void TfrmMain::ShowTakenRows(const QString &AKeptMessageId)
{
    // Once per batch: sorting and the viewer cost more than storing a row.
    if (!FTakenRowsUnshown)
        return;
    FTakenRowsUnshown = false;
    FGridDataList->SortBy(FSort, FOrder);
    grdData->SetRowCount(FGridDataList->Count());
    grdData->Refresh();
    grdData->SetSelected(FGridDataList->IndexOfMessageId(AKeptMessageId));
    grdDataSelChanged(grdData);
}
