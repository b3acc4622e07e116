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

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

#include <initializer_list>

void TfrmMain::処方箋データを受信するClick(QObject *Sender)
{
    RequestReception(TReceptionTrigger::Clerk);
}

void TfrmMain::RequestReception(TReceptionTrigger ATrigger)
{
    // One reception at a time: the window's thread serves events while the mail work runs.
    if (FReceiving || FReadingSecrets)
        return;
    // Without the shared store nothing could be stored: the mails stay on the server.
    if (DmRecipe && DmRecipe->IsStoreLost()) {
        WriteLog(QStringLiteral(
            "【処方箋受信】:共有データベースに接続できないため、受信しませんでした"));
        if (ATrigger == TReceptionTrigger::Clerk)
            ShowMessageByCode(this, QStringLiteral("E0010"), {}, TMsgDlgBtn::mbOK);
        emit ReceptionEnded();
        return;
    }
    if (!DmRecipe || DmRecipe->MissingReceptionSecrets().isEmpty()) {
        StartReception(ATrigger);
        return;
    }
    // The secrets first, never with an empty one. The keyring answers when it will (it may ask
    // the user to unlock it): the window goes on meanwhile, and polls falling due join this one.
    FReadingSecrets = true;
    DmRecipe->ReadSecrets(this, [this, ATrigger] {
        // From the window's own turn of the event loop, not from inside the keyring's answer.
        QMetaObject::invokeMethod(
            this,
            [this, ATrigger] {
                FReadingSecrets = false;
                if (DmRecipe && DmRecipe->MissingReceptionSecrets().isEmpty())
                    StartReception(ATrigger);
                else
                    ReceptionNotRun(ATrigger);
            },
            Qt::QueuedConnection);
    });
}

void TfrmMain::ReceptionNotRun(TReceptionTrigger ATrigger)
{
    const TSecret secret = DmRecipe->MissingReceptionSecrets().constFirst();
    const QString reason = DmRecipe->SecretLossText(secret);
    WriteLog(QStringLiteral("【処方箋受信】:受信しませんでした(") + reason + QLatin1Char(')'));
    FReceptionStatus.NotRun(reason);
    ShowReceptionStatus();
    if (ATrigger == TReceptionTrigger::Clerk) {
        if (!DmRecipe->SecretLost(secret))
            ShowMessageByCode(this, QStringLiteral("E0008"), {}, TMsgDlgBtn::mbOK);
        else if (secret == TSecret::RefreshToken)
            ShowMessageByCode(this, QStringLiteral("E0005"), {}, TMsgDlgBtn::mbOK);
        else
            ShowMessageByCode(this, QStringLiteral("E0009"), {SecretWord(secret)},
                              TMsgDlgBtn::mbOK);
    }
    emit ReceptionEnded();
}

void TfrmMain::StartReception(TReceptionTrigger ATrigger)
{
    FReceiving = true;
    FTrigger = ATrigger;
    // The clerk goes on reading meanwhile; what writes or starts something waits for the end.
    EnableWritingControls();
    // A poll falling due before the reception starts would open a second waiting window.
    Timer1->stop();
    FWaiting = new TfrmWaiting(this);
    const QRect frame = frameGeometry();
    FWaiting->move(frame.left() + (frame.width() - FWaiting->width()) / 2,
                   frame.top() + (frame.height() - FWaiting->height()) / 2);
    FFrontAtReception = IsFrontWindow();
    QTimer *const timer = FWaiting->Timer1;
    // A mail that IDLE announced is on the server already: its reception starts now, and the
    // waiting window shows while it runs.
    if (ATrigger == TReceptionTrigger::Idle) {
        ReceiveRecipeMail(timer);
        if (FWaiting)
            FWaiting->show();
        return;
    }
    // Queued: the run's end deletes the waiting window, never from inside its timer's signal.
    connect(
        timer, &QTimer::timeout, this, [this, timer] { ReceiveRecipeMail(timer); },
        Qt::QueuedConnection);
    FWaiting->show();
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
    RequestReception(TReceptionTrigger::Poll);
    // The next poll is measured from this tick, not from the end of the reception.
    FStartTime = now;
}

void TfrmMain::ReceiveRecipeMail(QTimer *Sender)
{
    Sender->stop();
    WriteLog(QStringLiteral("【処方箋受信開始】"));
    FConnectFailed = false;
    FKeptMessageId.clear();
    try {
        Timer1->stop();
        if (!FReception)
            FReception = new TRecipeReception(this);
        if (!FReceptionWorker) {
            FReceptionWorker = new TReceptionWorker(this);
            connect(FReceptionWorker, &TReceptionWorker::Finished, this,
                    &TfrmMain::ReceiveRecipeMailEnded);
        }
        if (const int row = grdData->Selected(); row >= 0 && row < FGridDataList->Count())
            FKeptMessageId = FGridDataList->GetItem(row)->MessageId;

        FReception->OnConnectFailed = [this] {
            FConnectFailed = true;
            if (FTrigger == TReceptionTrigger::Clerk)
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
        if (FTrigger == TReceptionTrigger::Clerk)
            FReception->RetryGivenUp();
        // The settings as they are now: the dialog cannot change them under a running reception.
        FReceptionWorker->Start(FReception, [reception = FReception, config = AppConfig]() mutable {
            // With OAuth2 a valid access token first, refreshed here off the window's thread:
            // without one the server is not contacted.
            const QString accessToken = ReceptionAccessToken(
                config, [reception] { CallOnThreadOf(reception, reception->OnConnectFailed); },
                [reception](const TOAuthSettings &ATokens, bool ANewRefreshToken) {
                    CallOnThreadOf(reception,
                                   [&] { KeepRefreshedTokens(ATokens, ANewRefreshToken); });
                });
            reception->Run(config, accessToken);
        });
    } catch (const std::exception &) {
        ReceiveRecipeMailEnded(std::current_exception());
    }
}

void TfrmMain::ReceiveRecipeMailEnded(const std::exception_ptr &AFailure)
{
    // A reception the interval timer started is measured from its tick.
    if (FTrigger != TReceptionTrigger::Poll)
        FStartTime = MonotonicMs();
    if (AppConfig.MailReceiveInterval != 0)
        Timer1->start();
    else
        Timer1->stop();
    bool signInNeeded = false;
    bool otherCounterReceiving = false;
    bool storeLost = false;
    QString error;
    if (AFailure) {
        try {
            std::rethrow_exception(AFailure);
        } catch (const EMailboxBusy &e) {
            otherCounterReceiving = true;
            WriteLog(QStringLiteral("【処方箋受信】:") + QString::fromUtf8(e.what()));
            FReceptionStatus.NotRun(QString::fromUtf8(e.what()));
        } catch (const EStoreLost &e) {
            storeLost = true;
            error = QString::fromUtf8(e.what());
            WriteLog(QStringLiteral("【処方箋受信】:") + error);
            // The window's own connection has most likely gone the same way.
            if (DmRecipe)
                DmRecipe->StoreLostElsewhere();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
            WriteLog(QStringLiteral("Exception:") + error);
            const auto *oauth = dynamic_cast<const EOAuth2Error *>(&e);
            signInNeeded = oauth && oauth->SignInAgain();
        }
    }
    // A run that ended early still shows what it stored, and the viewer ends on the kept row
    // as after every taken one.
    ShowTakenRows();
    if (FViewerBehindRows)
        grdDataSelChanged(grdData);
    WriteLog(QStringLiteral("【処方箋受信終了】"));
    AnnounceArrivals();
    if (!otherCounterReceiving)
        FReceptionStatus.ReceptionEnded(
            WallClockNow(), error, FReception ? FReception->NotTaken() : TReceptionFailures(),
            FReception ? FReception->NotPrinted() : TReceptionFailures());
    if (signInNeeded)
        FReceptionStatus.SignInNeeded();
    ShowReceptionStatus();
    // The run is over for the clerk before a box tells how it went.
    delete std::exchange(FWaiting, nullptr);
    if (otherCounterReceiving || storeLost) {
        if (FTrigger == TReceptionTrigger::Clerk && !FCloseAfterReception)
            ShowMessageByCode(this, QString::fromLatin1(storeLost ? "E0010" : "W0001"), {},
                              TMsgDlgBtn::mbOK);
    } else if (FTrigger == TReceptionTrigger::Clerk && !FConnectFailed && !FCloseAfterReception
               && FReceptionStatus.HasProblem()) {
        // A failed login was told already (E0002).
        ShowMessageByCode(this, QString::fromLatin1(signInNeeded ? "E0005" : "E0004"), {},
                          TMsgDlgBtn::mbOK);
    }
    FReceiving = false;
    if (!FIdlePause) {
        FIdlePause = new QTimer(this);
        FIdlePause->setSingleShot(true);
        FIdlePause->setInterval(IdlePauseMs);
        connect(FIdlePause, &QTimer::timeout, this, [this] {
            if (std::exchange(FArrivalWaiting, false))
                IdleArrival();
        });
    }
    // A mail that arrived during this reception may have come after its listing: one more
    // reception follows the pause.
    FIdlePause->start();
    if (std::exchange(FListBehindStore, false)) {
        ReloadList(true);
        RefreshUnprocessedCount();
    }
    if (FCloseAfterReception) {
        // The close question was answered while the reception ran.
        FNoCloseQuery = true;
        close();
    }
    EnableWritingControls();
    emit ReceptionEnded();
}

void TfrmMain::EndReceptionNow()
{
    if (!FReceiving)
        return;
    // No question or message is left for the clerk, and the window closes as after a run
    // during which it was closed.
    FCloseAfterReception = true;
    if (FReceptionWorker && FReceptionWorker->Running()) {
        ReceiveRecipeMailEnded(FReceptionWorker->Stop());
        return;
    }
    // The waiting window had not started the run yet: there is none to end.
    delete std::exchange(FWaiting, nullptr);
    FReceiving = false;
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
                throw EAppError(QStringLiteral("データベースが開かれていません"));
            // Never a login with a secret the keyring has not given yet.
            if (const auto missing = DmRecipe->MissingReceptionSecrets(); !missing.isEmpty())
                throw EAppError(DmRecipe->SecretLossText(missing.constFirst()));
            return MailboxLoginOf(AppConfig,
                                  ReceptionAccessToken(AppConfig, {}, KeepRefreshedTokens));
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
    // A server announcing mails as fast as it can gets one reception in each pause, and the
    // counter its time between them.
    if (FReceiving || FReadingSecrets || (FIdlePause && FIdlePause->isActive())) {
        FArrivalWaiting = true;
        return;
    }
    RequestReception(TReceptionTrigger::Idle);
}

void TfrmMain::WatchStore()
{
    if (!DmRecipe)
        return;
    connect(DmRecipe, &TDmRecipe::StoreLost, this, &TfrmMain::StoreLost);
    connect(DmRecipe, &TDmRecipe::StoreBack, this, &TfrmMain::StoreBack);
    // Started without it: its settings come when it is back.
    FSettingsAwaited = DmRecipe->IsStoreLost();
    if (FSettingsAwaited)
        StoreLost();
}

void TfrmMain::StoreLost()
{
    FReceptionStatus.StoreUnreachable(true);
    ShowReceptionStatus();
}

void TfrmMain::StoreBack()
{
    FReceptionStatus.StoreUnreachable(false);
    ShowReceptionStatus();
    if (std::exchange(FSettingsAwaited, false)) {
        // What the first showing could not do without the settings.
        if (DmRecipe->XConfigRecordCount() == 0)
            設定画面を開くClick(nullptr);
        FStartTime = MonotonicMs();
        if (AppConfig.MailReceiveInterval != 0 && !FReceiving)
            Timer1->start();
        StartIdleWatch();
    }
    // Whatever the other counters stored or changed meanwhile; a running reception's rows are
    // listed as it takes them, so the list reloads after it.
    if (FReceiving) {
        FListBehindStore = true;
        return;
    }
    ReloadList(true);
    RefreshUnprocessedCount();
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
