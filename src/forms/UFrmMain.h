#pragma once

#include "ConstrainedForm.h"
#include "ReceptionStatus.h"
#include "ViewerGestures.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class TArrivalNotice;
class TIdleWatcher;
class QDateEdit;
class QFrame;
class QGraphicsOpacityEffect;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPoint;
class QPropertyAnimation;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QVBoxLayout;
class QWidget;
class TCommitEdit;
class TGridData;
class TGridDataList;
class TMyGrid;
class TPageDrawer;
class TPageFileInfo;
enum class TPrinted;
class TPrintQueue;
struct TRecipeChange;
class TRecipeChangeWatch;
class TRecipeImage;
class TRecipePages;
class TRecipeReception;
class TReceptionWorker;
class TToolTipPanel;
class TfrmWaiting;

// What asked for a reception: the clerk's button, the interval timer or the IDLE watch.
enum class TReceptionTrigger { Clerk, Poll, Idle };

// The program's main window: the prescription list on the left, the page viewer on the
// right. Its handlers are spread over files named after what they hold:
//   UFrmMain.cpp        window frame, start and close, persisted window state
//   UFrmMainList.cpp    list grid: columns, cell texts, header sorting, status clicks
//   UFrmMainFilter.cpp  date and status filters
//   UFrmMainViewer.cpp  page viewer and the print command
//   UFrmMainReceive.cpp reception triggers and the reception cycle
//   UFrmMainLive.cpp    what other counters sharing the store change, shown as it happens
//   UFrmMainSetting.cpp the settings command
class TfrmMain : public TConstrainedForm
{
    Q_OBJECT

public:
    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

    // The viewer's one refresh, run after every change of rows, order, selection or flags.
    void grdDataSelChanged(QObject *Sender = nullptr);

    // Reception triggers.
    void 処方箋データを受信するClick(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void 設定画面を開くClick(QObject *Sender);
    // A reception that an arrival by IDLE asks for starts at once after a quiet time, but never
    // sooner than this after the end of the last reception.
    static constexpr int IdlePauseMs = 3000;

signals:
    // A reception asked for has ended, or was not run for want of a secret.
    void ReceptionEnded();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend struct TfrmMainInspector; // tests read the private state through it

    // Frame.
    void FormCreate();
    // First showing: the window's place and size (before it is on screen), then the rest.
    void PlaceWindow();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    void FormResize();
    void アプリケーションを終了するClick();
    void CreateFrameControls();

    // List grid.
    void CreateListControls();
    void CreateColumns();
    void SaveColumnWidths();
    void grdDataGetValue(QObject *Sender, int Col, int Row, QString &Value);
    void grdDataHeaderClick(int Index);
    void grdDataMouseUp(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                        double X, double Y);
    void grdDataHeaderMouseUp(int Index, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                              double X, double Y);
    void HeaderSortStep(int AIndex, bool AKeepSelection);
    // The row's menu: "この送信者を登録" on a row whose sender is unconfirmed.
    void grdDataContextMenu(const QPoint &APos);
    // Records the selected row's address as a known sender of its hospital; its mark and the
    // marks of that sender's other rows go.
    void この送信者を登録Click(QObject *Sender);
    // The Message-ID of the selected row; none when the list has no selected row.
    std::optional<QString> SelectedMessageId() const;
    // Selects the row of a remembered Message-ID; row 0 when it is gone or none was kept.
    void SelectMessageId(const std::optional<QString> &AMsgId);

    // Filters.
    void CreateFilterControls();
    void InitFilters();
    void ReloadList(bool AKeepSelection);
    void 今日Change(QObject *Sender);
    void 日付指定Change(QObject *Sender);
    void calDateChange(QObject *Sender);
    void 全表示Click(QObject *Sender);
    void 未処理のみ表示Click(QObject *Sender);

    // Viewer and print command.
    void CreateViewerControls();
    void InitViewer();
    // The viewer's buttons for a row with pages (AEnabled) or without; those that write stay
    // off during a reception.
    void EnableViewerButtons(bool AEnabled);
    bool FViewerButtonsEnabled = false; // the last AEnabled
    // The marks of the selected row as its flags are now.
    void ShowMarks();
    // True when the viewer holds the pages of the row selected now, and it has pages.
    bool SelectedRowHasPages() const;
    void LayoutPicture();
    void edtPageChange(QObject *Sender);
    void edtZoomChange(QObject *Sender);
    void ShowPage(int Delta);
    void ChangeZoom(int Delta);
    void RotateImage(float Angle);
    void 幅に合わせるClick(QObject *Sender);
    void 左90度回転Click(QObject *Sender);
    void 右90度回転Click(QObject *Sender);
    void 前のページClick(QObject *Sender);
    void 次のページClick(QObject *Sender);
    void 拡大するClick(QObject *Sender);
    void 縮小するClick(QObject *Sender);
    void edtPageKeyUp(int Key, QChar KeyChar);
    void edtZoomKeyUp(int Key, QChar KeyChar);
    void edtPageEnter(QObject *Sender);
    void edtZoomEnter(QObject *Sender);
    void pnlDblClick(QObject *Sender);
    void FormMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, double X, double Y);
    void 処方箋を印刷するClick(QObject *Sender);
    // The print command's pages APages of ARow were handed to the printing system, APrinted
    // saying for each what came of it: the status line, and the flags when every page went and
    // one at least was printed.
    void Printed(const TGridData &ARow, const QStringList &APages, const QList<TPrinted> &APrinted);
    // Row AIndex counts as printed (and processed when AutoProcessFlag is on), in the list and
    // its record; false when there is no row AIndex.
    bool SetPrinted(int AIndex);
    // Prints the print command's pages and the reception's, one after the other, off the
    // window's thread.
    std::unique_ptr<TPrintQueue> FPrintQueue;
    // Ctrl + wheel, drag and page keys over the picture (UFrmMainViewerGestures.cpp).
    void CreateViewerGestures();
    void ViewerZoomStep(int AStep);
    void ViewerPageKey(TViewerGestures::TPageKey AKey);
    // The refresh's part for the row's pages, once every file of them is described: page 1
    // at 100 %, turned as the row's ImageSpinStatus says.
    void ShowRowPages();
    void PagesDescribed(const std::vector<std::shared_ptr<TPageFileInfo>> &AFiles);
    // The refresh when no row is selected.
    void ClearViewer();
    // Loads page APage (1-based, over every page of every file of ImageFiles) upright and takes
    // FAspect from it; false when there is no such page.
    bool LoadPage(int APage);
    // A quarter turn of the selected row's picture, stored as its ImageSpinStatus.
    void TurnQuarter(int AAngle);

    // Tray count and arrival notification (UFrmMainNotice.cpp).
    void CreateArrivalNotice();
    void RefreshUnprocessedCount();
    void NoteArrival(const TGridData &ARecipe);
    bool IsFrontWindow() const;
    // After a reception: the count, and a notification of its arrivals unless the window was
    // in front all along.
    void AnnounceArrivals();
    // Raises the window with the newest arrival selected.
    void ShowNewestArrival();
    TArrivalNotice *FNotice = nullptr;
    QStringList FArrivalHospitals; // of the running reception
    QString FNewestArrival; // Message-ID
    bool FFrontAtReception = false; // the window was in front when the reception began

    // The list kept live on a shared store (UFrmMainLive.cpp): listens for what other counters
    // store or change, again after the session was opened anew.
    void StartLiveList();
    // Shows what other counters stored or changed: changed rows in place, new ones that the
    // filters let through in their sorted place, with the selection, the page being read and
    // the scroll position kept; a new prescription sounds and is notified. False while a
    // dialog runs its own events: the batch waits.
    bool ShowOtherCountersChanges(const std::vector<TRecipeChange> &AChanges);
    TRecipeChangeWatch *FRecipeWatch = nullptr;
    bool FLiveListLost = false; // logged once until the window listens again
    // Prescriptions other counters stored: the sound, and the notification when the window is
    // not in front.
    void NoteOtherCountersArrivals(const QStringList &AHospitals, const QString &ANewest);
    static constexpr int OtherArrivalsQuietMs = 2000;
    QTimer *FOtherArrivalsTimer = nullptr;
    QStringList FOtherArrivals; // hospitals, since the sound

    // A reception for ATrigger, unless one runs or waits for its secrets already.
    void RequestReception(TReceptionTrigger ATrigger);
    // Opens the waiting window whose timer runs the reception, once its secrets are at hand.
    void StartReception(TReceptionTrigger ATrigger);
    bool FReadingSecrets = false; // a reception waits for the keyring's answer
    // The secrets the reception needs could not be read: it is not run, and the log, the
    // status line and (for the clerk's own reception) a message say why.
    void ReceptionNotRun(TReceptionTrigger ATrigger);
    // Reception cycle: run by the waiting window's timer, it starts the mail work off the
    // window's thread; ReceiveRecipeMailEnded finishes it when the work has ended.
    void ReceiveRecipeMail(QTimer *Sender);
    void ReceiveRecipeMailEnded(const std::exception_ptr &AFailure);
    // The program ends during a reception: the run is stopped and finished here, before the
    // window and the data module go.
    void EndReceptionNow();
    TReceptionTrigger FTrigger = TReceptionTrigger::Poll; // of the running reception
    bool FConnectFailed = false; // the running reception told its failed login (E0002)
    TfrmWaiting *FWaiting = nullptr; // child of the window, from a reception's start to its end
    // Adds a stored prescription to the list and applies the selection rule to the kept
    // Message-ID; the list shows it with the next ShowTakenRows, at the latest after
    // FTakenRowsTimer.
    void ShowTakenRecipe(const TGridData &ARecipe);
    // Shows the rows recorded since the last call: sort, row count, refresh, selection of the
    // kept Message-ID (the clerk's row when the clerk chose one), viewer when the selected row
    // changed. Nothing when there are none.
    void ShowTakenRows();
    // Rows were taken since the last ShowTakenRows: the list shows them in batches.
    bool FTakenRowsUnshown = false;
    // Taken rows are in the list within this time, even while the next mail takes minutes.
    static constexpr int TakenRowsShownWithinMs = 500;
    QTimer *FTakenRowsTimer = nullptr;
    QString FKeptMessageId; // the row the running reception keeps selected
    // Rows were shown without the viewer's refresh, so that the page being read stays; the
    // reception's end refreshes it.
    bool FViewerBehindRows = false;
    // During a reception only what reads stays enabled: no reception, settings, filter,
    // status, turn or print.
    void EnableWritingControls();
    TRecipeReception *FReception = nullptr; // child of the window; keeps headers between runs
    TReceptionWorker *FReceptionWorker = nullptr; // runs the mail work off the window's thread
    // From the reception's start to its end: one run at a time, and the controls that write
    // wait for it.
    bool FReceiving = false;
    // The window was closed while a reception ran: it closes when the run has ended, so that
    // what the run stored is on the disk and no mail is cut off halfway.
    bool FCloseAfterReception = false;
    // With IMAP: one connection waits in IDLE off the window's thread and starts a reception
    // when a mail arrives. Arrivals during a reception or the IdlePauseMs after its end only
    // set FArrivalWaiting, and one reception follows that pause.
    TIdleWatcher *FIdleWatcher = nullptr;
    bool FArrivalWaiting = false;
    QTimer *FIdlePause = nullptr; // single shot, started at the end of every reception
    void StartIdleWatch();
    void IdleArrival();
    // The shared store's server went away or came back (TDmRecipe::StoreLost, StoreBack): the
    // status line says so, no reception runs meanwhile, and the list reloads when it is back.
    void WatchStore();
    void StoreLost();
    void StoreBack();
    bool FSettingsAwaited = false; // the program started without the shared store
    bool FListBehindStore = false; // it came back during a reception
    // Shows FReceptionStatus in the status line under the list.
    void ShowReceptionStatus();
    TReceptionStatus FReceptionStatus;

    // State.
    TToolTipPanel *TT = nullptr;
    int FScale = 100;
    double FAspect = 0;
    int FPage = 1;
    int FMaxPage = 1;
    qint64 FStartTime = 0;
    bool FNoCloseQuery = false; // the close was asked already (settings given up, a run's end)
    std::unique_ptr<TGridDataList> FGridDataList;
    std::unique_ptr<TRecipePages> FRecipePages; // the pages of ImageFiles, as the viewer shows them
    // The row whose pages FRecipePages holds (or waits for): its Message-ID, and its
    // ImageSpinStatus at the refresh.
    QString FPagesOf;
    QString FPagesTurn;
    // Describes and draws the viewer's pages in the page drawing process. Destroyed before the
    // controls whose answers it hands back.
    std::unique_ptr<TPageDrawer> FPageDrawer;
    QString FFromDt;
    QString FToDt;
    QString FStatus;
    QString FSort;
    QString FOrder;
    bool FShown = false;

    // Frame controls.
    QWidget *pnlLeft = nullptr;
    QSplitter *Splitter1 = nullptr;
    QWidget *pnlRight = nullptr;
    QVBoxLayout *FLeftLayout = nullptr; // pnlLeft, top to bottom
    QVBoxLayout *FRightLayout = nullptr; // pnlRight, top to bottom
    QHBoxLayout *FRightBottomBar = nullptr; // bottom row of pnlRight, ends with 設定 and 終了
    QPushButton *設定画面を開く = nullptr;
    QPushButton *アプリケーションを終了する = nullptr;
    QTimer *Timer1 = nullptr;

    // List side.
    QGroupBox *受診日選択 = nullptr;
    QRadioButton *今日 = nullptr;
    QRadioButton *日付指定 = nullptr;
    QDateEdit *calFrom = nullptr;
    QLabel *lblBetween = nullptr;
    QDateEdit *calTo = nullptr;
    QGroupBox *処理済表示 = nullptr;
    QPushButton *全表示 = nullptr;
    QPushButton *未処理のみ表示 = nullptr;
    TMyGrid *grdData = nullptr;
    QPushButton *処方箋データを受信する = nullptr;
    QLabel *lblStatus = nullptr;
    QLabel *lblLastReception = nullptr; // reception status line under the list
    QLabel *lblReceptionNote = nullptr; // its red note; the details are its tooltip
    QLabel *lblIdleState = nullptr; // with IMAP: "待機中", or why no IDLE connection waits

    // Viewer side.
    QPushButton *縮小する = nullptr;
    QFrame *rcZoom = nullptr;
    TCommitEdit *edtZoom = nullptr;
    QLabel *lblPercent = nullptr;
    QPushButton *拡大する = nullptr;
    QPushButton *幅に合わせる = nullptr;
    QPushButton *左90度回転 = nullptr;
    QPushButton *右90度回転 = nullptr;
    QPushButton *処方箋を印刷する = nullptr;
    QScrollArea *scrRecipe = nullptr;
    TRecipeImage *imgRecipe = nullptr;
    QFrame *ジェネリック希望 = nullptr;
    QLabel *lblGeneric = nullptr;
    QFrame *処理済マーク = nullptr;
    QLabel *処理済テキスト = nullptr;
    QPropertyAnimation *ジェネリック希望Animation = nullptr;
    QPropertyAnimation *処理済マークAnimation = nullptr;
    QFrame *送信者未確認マーク = nullptr;
    QLabel *送信者未確認テキスト = nullptr;
    QPropertyAnimation *送信者未確認マークAnimation = nullptr;
    QPushButton *この送信者を登録 = nullptr;
    QPushButton *前のページ = nullptr;
    QFrame *rcPage = nullptr;
    TCommitEdit *edtPage = nullptr;
    QLabel *lblSlash = nullptr;
    QLabel *lblMaxPage = nullptr;
    QLabel *lblPage = nullptr;
    QPushButton *次のページ = nullptr;
    QLabel *複数枚あります = nullptr;
};

extern TfrmMain *frmMain;
