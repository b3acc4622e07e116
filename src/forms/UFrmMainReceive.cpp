#include "UFrmMain.h"

#include "IdleWatcher.h"
#include "MailboxLogin.h"
#include "MonotonicClock.h"
#include "MyGrid.h"
#include "PrintQueue.h"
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
#include <QEventLoop>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

#include <initializer_list>

namespace {

// The busy cursor for as long as the object lives: the arrow with the hourglass, as the
// window still takes the clerk's reading.
class TBusyCursor
{
public:
    TBusyCursor() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }
    ~TBusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;
};

} // namespace

void TfrmMain::処方箋データを受信するClick(QObject *Sender)
{
    // One reception at a time: the window's thread serves events while the mail work runs.
    if (FReceiving || FReadingSecrets)
        return;
    if (!DmRecipe || DmRecipe->MissingReceptionSecrets().isEmpty()) {
        StartReception(Sender);
        return;
    }
    // The secrets first, never with an empty one. The keyring answers when it will (it may ask
    // the user to unlock it): the window goes on meanwhile, and polls falling due join this one.
    FReadingSecrets = true;
    const bool manual = Sender != nullptr;
    DmRecipe->ReadSecrets(this, [this, manual] {
        // From the window's own turn of the event loop, not from inside the keyring's answer.
        QMetaObject::invokeMethod(
            this,
            [this, manual] {
                FReadingSecrets = false;
                if (DmRecipe && DmRecipe->MissingReceptionSecrets().isEmpty())
                    StartReception(manual ? 処方箋データを受信する : nullptr);
                else
                    ReceptionNotRun(manual);
            },
            Qt::QueuedConnection);
    });
}

void TfrmMain::ReceptionNotRun(bool AManual)
{
    const TSecret secret = DmRecipe->MissingReceptionSecrets().constFirst();
    const QString reason = DmRecipe->SecretLossText(secret);
    WriteLog(QStringLiteral("【処方箋受信】:受信しませんでした(") + reason + QLatin1Char(')'));
    FReceptionStatus.NotRun(reason);
    ShowReceptionStatus();
    if (!AManual)
        return;
    if (!DmRecipe->SecretLost(secret))
        ShowMessageByCode(this, QStringLiteral("E0008"), {}, TMsgDlgBtn::mbOK);
    else if (secret == TSecret::RefreshToken)
        ShowMessageByCode(this, QStringLiteral("E0005"), {}, TMsgDlgBtn::mbOK);
    else
        ShowMessageByCode(this, QStringLiteral("E0009"), {SecretWord(secret)}, TMsgDlgBtn::mbOK);
}

void TfrmMain::StartReception(QObject *Sender)
{
    FReceiving = true;
    // The clerk goes on reading meanwhile; what writes or starts something waits for the end.
    EnableWritingControls();
    const auto ended = qScopeGuard([this] {
        FReceiving = false;
        EnableWritingControls();
        // A mail that arrived during this reception may have come after its listing.
        if (std::exchange(FArrivalWaiting, false))
            QTimer::singleShot(0, this, [this] { IdleArrival(); });
    });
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
    QEventLoop untilFinished;
    connect(waiting, &QDialog::finished, &untilFinished, &QEventLoop::quit);
    waiting->show();
    untilFinished.exec();
    if (FCloseAfterReception) {
        // The close question was answered while the reception ran.
        FReceiving = false;
        FNoCloseQuery = true;
        close();
    }
}

void TfrmMain::EnableWritingControls()
{
    for (QWidget *control : std::initializer_list<QWidget *>{処方箋データを受信する, 設定画面を開く,
                                                             受診日選択, 処理済表示})
        control->setEnabled(!FReceiving);
    EnableViewerButtons(FViewerButtonsEnabled);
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
    FKeptMessageId.clear();
    try {
        Timer1->stop();
        if (!FReception)
            FReception = new TRecipeReception(this);
        if (!FReceptionWorker)
            FReceptionWorker = new TReceptionWorker(this);
        if (const int row = grdData->Selected(); row >= 0 && row < FGridDataList->Count())
            FKeptMessageId = FGridDataList->GetItem(row)->MessageId;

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
        FReception->OnRecipeTaken = [this](const TGridData &ARecipe) {
            ShowTakenRecipe(ARecipe);
        };
        FReception->OnRecipesShown = [this] {
            ShowTakenRows();
        };
        // On the reception's thread, in turn with the print command's pages.
        FReception->OnPrintPage = [queue = FPrintQueue.get(),
                                   printer =
                                       AppConfig.OutputPrinterName](const QString &AFileName) {
            return queue->PrintAndWait(AFileName, printer);
        };
        FReception->OnRecipePrinted = [this](const TGridData &ARecipe) {
            // Only the marks: the clerk may be reading another page meanwhile.
            if (SetPrinted(FGridDataList->IndexOfMessageId(ARecipe.MessageId)))
                ShowMarks();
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
    // A run that ended early still shows what it stored, and the viewer ends on the kept row
    // as after every taken one.
    ShowTakenRows();
    if (FViewerBehindRows)
        grdDataSelChanged(grdData);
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

void TfrmMain::StartIdleWatch()
{
    if (!IsImapProtocol(AppConfig.Pop3Protocol)) {
        if (FIdleWatcher)
            FIdleWatcher->Stop();
        lblIdleState->clear();
        return;
    }
    if (!FIdleWatcher) {
        FIdleWatcher = new TIdleWatcher(this);
        FIdleWatcher->OnLogin = [] {
            if (!DmRecipe)
                throw EAppError(QStringLiteral("The data module is not there"));
            // Never a login with a secret the keyring has not given yet.
            if (const auto missing = DmRecipe->MissingReceptionSecrets(); !missing.isEmpty())
                throw EAppError(DmRecipe->SecretLossText(missing.constFirst()));
            return MailboxLoginOf(AppConfig, ReceptionAccessToken(AppConfig, {}));
        };
        FIdleWatcher->OnArrival = [this] {
            IdleArrival();
        };
        FIdleWatcher->OnState = [this](const QString &AState) {
            lblIdleState->setText(AState);
        };
    }
    lblIdleState->clear();
    FIdleWatcher->Start();
}

void TfrmMain::IdleArrival()
{
    if (FCloseAfterReception)
        return;
    if (FReceiving || FReadingSecrets) {
        FArrivalWaiting = true;
        return;
    }
    処方箋データを受信するClick(nullptr);
}

void TfrmMain::ShowReceptionStatus()
{
    lblLastReception->setText(FReceptionStatus.LastReceptionText());
    lblReceptionNote->setText(FReceptionStatus.NoteText());
    // The details hold subjects and names that senders wrote: never read as markup.
    lblReceptionNote->setToolTip(
        Qt::convertFromPlainText(FReceptionStatus.Details(), Qt::WhiteSpaceNormal));
}

void TfrmMain::ShowTakenRecipe(const TGridData &ARecipe)
{
    TGridData row = ARecipe;
    row.ImageSpinStatus = AppConfig.ImageSpinFlag;
    *FGridDataList->AddObject() = row;
    NoteArrival(row);
    if (FKeptMessageId.isEmpty() || AppConfig.AutoDisplayFlag)
        FKeptMessageId = ARecipe.MessageId;
    // Shown soon even when the next mail takes minutes to arrive.
    if (!FTakenRowsUnshown)
        FTakenRowsTimer->start();
    FTakenRowsUnshown = true;
}

void TfrmMain::ShowTakenRows()
{
    FTakenRowsTimer->stop();
    // Once per batch: sorting and the viewer cost more than storing a row.
    if (!FTakenRowsUnshown)
        return;
    FTakenRowsUnshown = false;
    // Rows are only appended until the sort, so the selection still names the clerk's row.
    const std::optional<QString> shown = SelectedMessageId();
    if (shown && !AppConfig.AutoDisplayFlag)
        FKeptMessageId = *shown; // the row the clerk chose meanwhile is kept from now on
    const int scrolled = grdData->verticalScrollBar()->value();
    FGridDataList->SortBy(FSort, FOrder);
    grdData->SetRowCount(FGridDataList->Count());
    grdData->Refresh();
    grdData->SetSelected(FGridDataList->IndexOfMessageId(FKeptMessageId));
    if (shown && shown == SelectedMessageId()) {
        // The same row: the list stays where the clerk scrolled it and the viewer on the page
        // being read; the viewer catches up at the end of the reception.
        grdData->verticalScrollBar()->setValue(scrolled);
        FViewerBehindRows = true;
        return;
    }
    grdDataSelChanged(grdData);
}
