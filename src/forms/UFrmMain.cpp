#include "UFrmMain.h"

#include "IdleWatcher.h"

#include "CommitEdit.h"
#include "MonotonicClock.h"
#include "MyGrid.h"
#include "PageDrawer.h"
#include "PageHelper.h"
#include "PrintQueue.h"
#include "ReceptionWorker.h"
#include "RecipeImage.h"
#include "RecipePages.h"
#include "ToolTipPanel.h"
#include "Trace.h"
#include "UCmnLog.h"
#include "UCmnMessage.h"
#include "UDmRecipe.h"
#include "UGridDataList.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

TfrmMain *frmMain = nullptr;

namespace {

constexpr int MinFormWidth = 1024;
constexpr int MinFormHeight = 568;
constexpr int LeftPaneWidth = 529;

// Window state keys read with -1, so a missing or non-numeric value leaves the design value.
int readWindowKey(const char *key)
{
    bool ok = false;
    const int value = AppIniFile
        ? AppIniFile->value(QStringLiteral("Window/") + QLatin1String(key), -1).toInt(&ok)
        : -1;
    return ok ? value : -1;
}

} // namespace

TfrmMain::TfrmMain(QWidget *parent)
    : TConstrainedForm(parent)
{
    frmMain = this;
    setObjectName(QStringLiteral("frmMain"));
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    FormDestroy();
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::CreateFrameControls()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(8);
    Splitter1->setChildrenCollapsible(false);
    layout->addWidget(Splitter1);

    pnlLeft = new QWidget(Splitter1);
    pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    pnlLeft->setMinimumWidth(LeftPaneWidth); // the splitter cannot make it narrower
    FLeftLayout = new QVBoxLayout(pnlLeft);
    FLeftLayout->setContentsMargins(8, 8, 8, 8);

    pnlRight = new QWidget(Splitter1);
    pnlRight->setObjectName(QStringLiteral("pnlRight"));
    FRightLayout = new QVBoxLayout(pnlRight);
    FRightLayout->setContentsMargins(8, 8, 8, 8);
    FRightBottomBar = new QHBoxLayout;
    FRightBottomBar->addStretch(1);
    FRightLayout->addLayout(FRightBottomBar);

    Splitter1->addWidget(pnlLeft);
    Splitter1->addWidget(pnlRight);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({LeftPaneWidth, 463});

    設定画面を開く = new QPushButton(QStringLiteral("設定"), pnlRight);
    設定画面を開く->setObjectName(QStringLiteral("設定画面を開く"));
    アプリケーションを終了する = new QPushButton(QStringLiteral("終了"), pnlRight);
    アプリケーションを終了する->setObjectName(QStringLiteral("アプリケーションを終了する"));
    for (QPushButton *button : {設定画面を開く, アプリケーションを終了する}) {
        button->setFixedSize(80, 24);
        FRightBottomBar->addWidget(button);
    }
    connect(設定画面を開く, &QPushButton::clicked, this,
            [this] { 設定画面を開くClick(設定画面を開く); });
    connect(アプリケーションを終了する, &QPushButton::clicked, this,
            [this] { アプリケーションを終了するClick(); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(10000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
    FTakenRowsTimer = new QTimer(this);
    FTakenRowsTimer->setSingleShot(true);
    FTakenRowsTimer->setInterval(TakenRowsShownWithinMs);
    connect(FTakenRowsTimer, &QTimer::timeout, this, [this] { ShowTakenRows(); });

    // Double clicks on the panes' own background maximise and restore the window.
    pnlLeft->installEventFilter(this);
    pnlRight->installEventFilter(this);
}

void TfrmMain::FormCreate()
{
    setWindowTitle(QStringLiteral("鶴亀丸 受信アプリ Ver.1.00.07"));
    resize(1000, 512);
    CreateFrameControls();
    CreateListControls();
    CreateViewerControls();

    Constraints()->SetMinWidth(MinFormWidth);
    Constraints()->SetMinHeight(MinFormHeight);
    SetBounds(x(), y(), std::max(width(), MinFormWidth), std::max(height(), MinFormHeight));

    TT = new TToolTipPanel(this);
    TT->setParent(this);
    FNoCloseQuery = false;
    InitFilters();
    InitViewer();
    FSort = QStringLiteral("受信日時");
    FOrder = QStringLiteral("DESC");
    CreateColumns();
    FGridDataList = std::make_unique<TGridDataList>();
    CreateArrivalNotice();
    WatchStore();
    // Without a log nothing of the reception is kept; the clerk must learn it, once.
    SetLogFailureListener([this](const QString &AReason) {
        // The reception's thread writes the log too.
        QMetaObject::invokeMethod(this, [this, AReason] {
            lblStatus->setText(QStringLiteral("操作ログを書き込めません：") + AReason);
        });
    });
    FRecipePages = std::make_unique<TRecipePages>();
    FPageDrawer = std::make_unique<TPageDrawer>();
    // Without the page drawing program no page shows or prints, and a mail whose PDF or TIFF
    // pages cannot be counted stays on the server: the clerk must learn it at the start.
    if (const QString problem = TPageHelperLease::StartProblem(); !problem.isEmpty())
        lblStatus->setText(QStringLiteral("ページを表示するプログラムを起動できません：")
                           + problem);
    imgRecipe->SetDrawer(FPageDrawer.get());
    FPrintQueue = std::make_unique<TPrintQueue>();
    // Before the end line of the log, as the window and the data module go after it.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { EndReceptionNow(); });
}

void TfrmMain::showEvent(QShowEvent *event)
{
    TConstrainedForm::showEvent(event);
    if (FShown)
        return;
    FShown = true;
    // The window takes its place before the window system shows it, so it appears once, there;
    // the rest runs once it is on screen, so that a settings dialog opens over it.
    PlaceWindow();
    QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TfrmMain::PlaceWindow()
{
    if (const QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        SetBounds(area.x() + (area.width() - width()) / 2,
                  area.y() + (area.height() - height()) / 2, width(), height());
    }
    if (const int left = readWindowKey("Left"); left >= 0)
        SetLeft(left);
    if (const int top = readWindowKey("Top"); top >= 0)
        SetTop(top);
    if (const int w = readWindowKey("Width"); w >= 0)
        SetWidth(w);
    if (const int h = readWindowKey("Height"); h >= 0)
        SetHeight(h);
    if (const int splitter = readWindowKey("Splitter"); splitter >= 0) {
        if (layout())
            layout()->activate(); // the splitter at the window's new width
        const int total = Splitter1->width() - Splitter1->handleWidth();
        Splitter1->setSizes({splitter, std::max(0, total - splitter)});
    }
}

void TfrmMain::FormShow()
{
    // Without the shared store its settings are unknown yet, not missing.
    if (DmRecipe && DmRecipe->XConfigRecordCount() == 0 && !DmRecipe->IsStoreLost())
        設定画面を開くClick(nullptr);

    grdData->SetRowCount(FGridDataList->GetRecipe(FFromDt, FToDt, FStatus, FSort, FOrder));
    grdData->Refresh();
    grdDataSelChanged(grdData);

    EnableViewerButtons(grdData->RowCount() > 0);
    edtPage->setEnabled(true);
    前のページ->setEnabled(FPage > 1);
    次のページ->setEnabled(FPage < FMaxPage);

    今日Change(今日);
    FStartTime = MonotonicMs();
    if (AppConfig.MailReceiveInterval != 0)
        Timer1->start();
    else
        Timer1->stop();
    RefreshUnprocessedCount();
    StartIdleWatch();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    if (FReceiving) {
        // The reception ends first: it finishes the prescription in hand or leaves it, and
        // drops the connection without QUIT, so the server keeps every mail not yet stored.
        // The window closes once the reception has ended.
        FCloseAfterReception = true;
        if (FReceptionWorker)
            FReceptionWorker->Interrupt();
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

bool TfrmMain::FormCloseQuery()
{
    Timer1->stop();
    if (FNoCloseQuery)
        return true;
    if (ShowMessageByCode(this, QStringLiteral("Q0001"), {}, TMsgDlgBtn::mbYes) == mrYes)
        return true;
    // A running reception starts the timer again when it ends.
    if (!FReceiving)
        Timer1->start();
    return false;
}

void TfrmMain::FormClose()
{
    if (FIdleWatcher)
        FIdleWatcher->Stop();
    // The pages handed over are printed, and their rows marked, before the window goes.
    FPrintQueue->Finish();
    if (AppIniFile) {
        AppIniFile->setValue(QStringLiteral("Window/Left"), x());
        AppIniFile->setValue(QStringLiteral("Window/Top"), y());
        AppIniFile->setValue(QStringLiteral("Window/Width"), width());
        AppIniFile->setValue(QStringLiteral("Window/Height"), height());
        AppIniFile->setValue(QStringLiteral("Window/Splitter"), pnlLeft->width());
    }
    SaveColumnWidths();
    if (AppIniFile)
        AppIniFile->sync();
}

void TfrmMain::FormDestroy()
{
    EndReceptionNow();
    delete FIdleWatcher;
    FIdleWatcher = nullptr;
    SetLogFailureListener({});
    FGridDataList.reset();
}

void TfrmMain::resizeEvent(QResizeEvent *event)
{
    TConstrainedForm::resizeEvent(event);
    FormResize();
}

void TfrmMain::FormResize()
{
    if (FAspect != 0)
        LayoutPicture();
}

void TfrmMain::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    TConstrainedForm::SetBounds(ALeft, ATop, std::max(AWidth, MinFormWidth), AHeight);
    if (isVisible() && FGridDataList)
        grdDataSelChanged(this);
}

void TfrmMain::アプリケーションを終了するClick()
{
    close();
}

void TfrmMain::mouseReleaseEvent(QMouseEvent *event)
{
    TConstrainedForm::mouseReleaseEvent(event);
    FormMouseUp(event->button(), event->modifiers(), event->position().x(), event->position().y());
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick && (watched == pnlLeft || watched == pnlRight))
        pnlDblClick(watched);
    return TConstrainedForm::eventFilter(watched, event);
}
