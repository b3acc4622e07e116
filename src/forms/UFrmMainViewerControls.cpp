// The controls of the page viewer (the right pane) and their start state.
#include "CalmAnimationDriver.h"
#include "CommitEdit.h"
#include "RecipeImage.h"
#include "UFrmMain.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

namespace {

using TWidgets = std::initializer_list<QWidget *>;

// Reports each key release of an edit box to its handler.
class TKeyUpFilter : public QObject
{
public:
    using TKeyUp = std::function<void(int, QChar)>;

    TKeyUpFilter(QLineEdit *AEdit, TKeyUp AKeyUp)
        : QObject(AEdit)
        , FKeyUp(std::move(AKeyUp))
    {
        AEdit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyRelease) {
            const auto *key = static_cast<const QKeyEvent *>(event);
            if (!key->isAutoRepeat())
                FKeyUp(key->key(), key->text().isEmpty() ? QChar() : key->text().at(0));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TKeyUp FKeyUp;
};

// Opacity 1 to 0 in the first half and back in the second, quadratic in and out each way.
qreal thereAndBack(qreal AProgress)
{
    static const QEasingCurve quad(QEasingCurve::InOutQuad);
    return quad.valueForProgress(AProgress < 0.5 ? 2 * AProgress : 2 - 2 * AProgress);
}

// The blink's opacity effect, drawing the mark from a picture kept while it blinks: a new
// opacity then costs one blend, not a fresh paint of frame and word. The picture is taken
// anew at every start of the blink (each refresh sets the word and restarts it) and when the
// mark's size changes.
class TBlinkEffect : public QGraphicsOpacityEffect
{
public:
    using QGraphicsOpacityEffect::QGraphicsOpacityEffect;

    void Retake() { FPicture = QPixmap(); }

protected:
    void draw(QPainter *painter) override
    {
        if (FPicture.isNull())
            FPicture = sourcePixmap(Qt::DeviceCoordinates, &FOffset, NoPad);
        const QTransform world = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        painter->setOpacity(opacity());
        painter->drawPixmap(FOffset, FPicture);
        painter->setWorldTransform(world);
    }

    void sourceChanged(ChangeFlags flags) override
    {
        FPicture = QPixmap();
        QGraphicsOpacityEffect::sourceChanged(flags);
    }

private:
    QPixmap FPicture;
    QPoint FOffset;
};

QPushButton *makeButton(QWidget *AParent, const QString &AName, const QString &AText,
                        const QSize &ASize)
{
    auto *button = new QPushButton(AText, AParent);
    button->setObjectName(AName);
    button->setFixedSize(ASize);
    return button;
}

QPushButton *makeIconButton(QWidget *AParent, const QString &AName, const QString &AIcon)
{
    QPushButton *button = makeButton(AParent, AName, QString(), QSize(33, 33));
    button->setIcon(QIcon(AIcon));
    button->setIconSize(QSize(24, 24));
    return button;
}

QLabel *makeLabel(QWidget *AParent, const QString &AName, const QString &AText)
{
    auto *label = new QLabel(AText, AParent);
    label->setObjectName(AName);
    return label;
}

// A rounded frame holding a number box and its labels in a row.
QFrame *makeRoundedFrame(QWidget *AParent, const QString &AName, const QSize &AMinimum)
{
    auto *frame = new QFrame(AParent);
    frame->setObjectName(AName);
    frame->setProperty("roundedFrame", true);
    frame->setMinimumSize(AMinimum);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(6, 1, 6, 1);
    row->setSpacing(2);
    return frame;
}

TCommitEdit *makeNumberBox(QFrame *AFrame, const QString &AName, int AWidth, const QString &AText)
{
    auto *edit = new TCommitEdit(AFrame);
    edit->setObjectName(AName);
    edit->setFixedSize(AWidth, 22);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Only digits are typed (Backspace and the editing keys still work).
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->SetText(AText);
    return edit;
}

// A mark laid over the picture: a red rounded rectangle of a fixed size with a big red word,
// hidden at start, blinking while shown. The mouse passes through it to the picture. A word
// wider than the inside of the outline is narrowed to fit, so that it stays whole.
QFrame *makeMark(QWidget *AParent, const QString &AName, const QSize &ASize,
                 const QString &ALabelName, const QString &AText, QLabel *&ALabel)
{
    constexpr int Border = 5;
    auto *mark = new QFrame(AParent);
    mark->setObjectName(AName);
    mark->setProperty("viewerMark", true);
    mark->setFixedSize(ASize);
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    ALabel = makeLabel(mark, ALabelName, AText);
    ALabel->setProperty("viewerMark", true);
    ALabel->setAlignment(Qt::AlignCenter);
    QFont font = ALabel->font();
    font.setPixelSize(24);
    font.setBold(true);
    const int inside = ASize.width() - 2 * Border - 4; // a little air inside the outline
    // Glyph advances round to whole pixels, so narrow step by step until the word fits.
    for (int stretch = 99; stretch >= 50 && QFontMetrics(font).horizontalAdvance(AText) > inside;
         --stretch)
        font.setStretch(stretch);
    ALabel->setFont(font);
    auto *fill = new QHBoxLayout(mark);
    fill->setContentsMargins(Border, 0, Border, 0);
    fill->addWidget(ALabel);
    mark->hide();
    return mark;
}

QPropertyAnimation *makeBlink(QFrame *AMark, const QString &AName)
{
    auto *effect = new TBlinkEffect(AMark);
    effect->setOpacity(1.0);
    AMark->setGraphicsEffect(effect); // the mark owns the effect
    auto *animation = new QPropertyAnimation(effect, "opacity", AMark);
    animation->setObjectName(AName);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    animation->setDuration(2000); // one second each way
    QEasingCurve curve;
    curve.setCustomType(thereAndBack);
    animation->setEasingCurve(curve);
    animation->setLoopCount(-1);
    QObject::connect(animation, &QAbstractAnimation::stateChanged, effect,
                     [effect](QAbstractAnimation::State AState) {
                         if (AState == QAbstractAnimation::Running)
                             effect->Retake();
                     });
    return animation;
}

} // namespace

void TfrmMain::CreateViewerControls()
{
    // Top row: zoom, fit, turns, and the print command at the right.
    縮小する = makeIconButton(pnlRight, QStringLiteral("縮小する"),
                              QStringLiteral(":/icons/zoom-out.png"));
    rcZoom = makeRoundedFrame(pnlRight, QStringLiteral("rcZoom"), QSize(96, 25));
    edtZoom = makeNumberBox(rcZoom, QStringLiteral("edtZoom"), 40, QStringLiteral("100"));
    lblPercent = makeLabel(rcZoom, QStringLiteral("lblPercent"), QStringLiteral("%"));
    rcZoom->layout()->addWidget(edtZoom);
    rcZoom->layout()->addWidget(lblPercent);
    拡大する =
        makeIconButton(pnlRight, QStringLiteral("拡大する"), QStringLiteral(":/icons/zoom-in.png"));
    幅に合わせる =
        makeButton(pnlRight, QStringLiteral("幅に合わせる"), QStringLiteral("幅"), QSize(25, 24));
    左90度回転 =
        makeButton(pnlRight, QStringLiteral("左90度回転"), QStringLiteral("左"), QSize(25, 24));
    右90度回転 =
        makeButton(pnlRight, QStringLiteral("右90度回転"), QStringLiteral("右"), QSize(25, 24));
    処方箋を印刷する = makeButton(pnlRight, QStringLiteral("処方箋を印刷する"),
                                  QStringLiteral("処方箋印刷"), QSize(80, 24));
    この送信者を登録 = makeButton(pnlRight, QStringLiteral("この送信者を登録"),
                                  QStringLiteral("この送信者を登録"), QSize(110, 24));
    この送信者を登録->hide();
    auto *top = new QHBoxLayout;
    top->setSpacing(7);
    for (QWidget *control :
         TWidgets{縮小する, rcZoom, 拡大する, 幅に合わせる, 左90度回転, 右90度回転})
        top->addWidget(control, 0, Qt::AlignVCenter);
    top->addStretch(1);
    top->addWidget(この送信者を登録, 0, Qt::AlignVCenter);
    top->addWidget(処方箋を印刷する, 0, Qt::AlignVCenter);

    // The picture, with the marks floating over its top: generic and status in the corners,
    // the sender's under them.
    scrRecipe = new QScrollArea(pnlRight);
    scrRecipe->setObjectName(QStringLiteral("scrRecipe"));
    scrRecipe->setFrameShape(QFrame::StyledPanel);
    scrRecipe->setWidgetResizable(false);
    // A fixed client width: a scroll bar coming and going would change the width the zoom is
    // measured against and push the picture out sideways.
    scrRecipe->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrRecipe->viewport()->setBackgroundRole(QPalette::Mid);
    imgRecipe = new TRecipeImage;
    imgRecipe->setObjectName(QStringLiteral("imgRecipe"));
    scrRecipe->setWidget(imgRecipe);
    imgRecipe->SetSize(0, 0); // no page before the first refresh
    CreateViewerGestures();
    ジェネリック希望 =
        makeMark(pnlRight, QStringLiteral("ジェネリック希望"), QSize(180, 50),
                 QStringLiteral("lblGeneric"), QStringLiteral("ジェネリック希望"), lblGeneric);
    処理済マーク = makeMark(pnlRight, QStringLiteral("処理済マーク"), QSize(100, 50),
                            QStringLiteral("処理済テキスト"), QString(), 処理済テキスト);
    // Filled, so that it is never taken for the outlined generic and status marks; it shows
    // the sender's details when the mouse rests on it.
    送信者未確認マーク = makeMark(pnlRight, QStringLiteral("送信者未確認マーク"), QSize(200, 50),
                                  QStringLiteral("送信者未確認テキスト"),
                                  QStringLiteral("送信者未確認"), 送信者未確認テキスト);
    送信者未確認マーク->setProperty("filledMark", true);
    送信者未確認テキスト->setProperty("filledMark", true);
    送信者未確認マーク->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    TCalmAnimationDriver::InstallOnce();
    ジェネリック希望Animation =
        makeBlink(ジェネリック希望, QStringLiteral("ジェネリック希望Animation"));
    処理済マークAnimation = makeBlink(処理済マーク, QStringLiteral("処理済マークAnimation"));
    送信者未確認マークAnimation =
        makeBlink(送信者未確認マーク, QStringLiteral("送信者未確認マークAnimation"));
    auto *marks = new QHBoxLayout;
    marks->addWidget(ジェネリック希望);
    marks->addStretch(1);
    marks->addWidget(処理済マーク);
    auto *senderMark = new QHBoxLayout;
    senderMark->addWidget(送信者未確認マーク);
    senderMark->addStretch(1);
    auto *overlay = new QVBoxLayout;
    overlay->setContentsMargins(2, 4, 17, 0);
    overlay->addLayout(marks);
    overlay->addLayout(senderMark);
    auto *middle = new QGridLayout;
    middle->addWidget(scrRecipe, 0, 0);
    middle->addLayout(overlay, 0, 0, Qt::AlignTop); // the same cell: over the picture
    for (QWidget *mark : TWidgets{ジェネリック希望, 処理済マーク, 送信者未確認マーク})
        mark->raise();

    FRightLayout->insertLayout(0, top);
    FRightLayout->insertLayout(1, middle, 1);

    // Bottom row, before the settings and exit buttons: paging.
    前のページ = makeIconButton(pnlRight, QStringLiteral("前のページ"),
                                QStringLiteral(":/icons/page-down.png"));
    rcPage = makeRoundedFrame(pnlRight, QStringLiteral("rcPage"), QSize(93, 25));
    edtPage = makeNumberBox(rcPage, QStringLiteral("edtPage"), 26, QStringLiteral("1"));
    lblSlash = makeLabel(rcPage, QStringLiteral("lblSlash"), QStringLiteral("/"));
    lblMaxPage = makeLabel(rcPage, QStringLiteral("lblMaxPage"), QStringLiteral("1"));
    lblMaxPage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblPage = makeLabel(rcPage, QStringLiteral("lblPage"), QStringLiteral("ページ"));
    for (QWidget *control : TWidgets{edtPage, lblSlash, lblMaxPage, lblPage})
        rcPage->layout()->addWidget(control);
    次のページ = makeIconButton(pnlRight, QStringLiteral("次のページ"),
                                QStringLiteral(":/icons/page-up.png"));
    複数枚あります =
        makeLabel(pnlRight, QStringLiteral("複数枚あります"), QStringLiteral("※複数枚あります"));
    QFont bold = 複数枚あります->font();
    bold.setBold(true);
    複数枚あります->setFont(bold);
    複数枚あります->hide();
    int at = 0;
    for (QWidget *control : TWidgets{前のページ, rcPage, 次のページ, 複数枚あります})
        FRightBottomBar->insertWidget(at++, control, 0, Qt::AlignVCenter);

    connect(縮小する, &QPushButton::clicked, this, [this] { 縮小するClick(縮小する); });
    connect(拡大する, &QPushButton::clicked, this, [this] { 拡大するClick(拡大する); });
    connect(幅に合わせる, &QPushButton::clicked, this, [this] { 幅に合わせるClick(幅に合わせる); });
    connect(左90度回転, &QPushButton::clicked, this, [this] { 左90度回転Click(左90度回転); });
    connect(右90度回転, &QPushButton::clicked, this, [this] { 右90度回転Click(右90度回転); });
    connect(処方箋を印刷する, &QPushButton::clicked, this,
            [this] { 処方箋を印刷するClick(処方箋を印刷する); });
    connect(この送信者を登録, &QPushButton::clicked, this,
            [this] { この送信者を登録Click(この送信者を登録); });
    connect(前のページ, &QPushButton::clicked, this, [this] { 前のページClick(前のページ); });
    connect(次のページ, &QPushButton::clicked, this, [this] { 次のページClick(次のページ); });
    edtZoom->OnChange = [this] {
        edtZoomChange(edtZoom);
    };
    edtZoom->OnEnter = [this] {
        edtZoomEnter(edtZoom);
    };
    edtPage->OnChange = [this] {
        edtPageChange(edtPage);
    };
    edtPage->OnEnter = [this] {
        edtPageEnter(edtPage);
    };
    new TKeyUpFilter(edtZoom, [this](int AKey, QChar AChar) { edtZoomKeyUp(AKey, AChar); });
    new TKeyUpFilter(edtPage, [this](int AKey, QChar AChar) { edtPageKeyUp(AKey, AChar); });
}

void TfrmMain::InitViewer()
{
    FPage = 1;
    FMaxPage = 1;
    lblMaxPage->setText(QStringLiteral("1"));
    複数枚あります->hide();
    FScale = 100;
    edtZoom->setEnabled(false);
    edtPage->setEnabled(false);
    EnableViewerButtons(false);
    ジェネリック希望->hide();
    処理済マーク->hide();
    送信者未確認マーク->hide();
    この送信者を登録->hide();
}

void TfrmMain::EnableViewerButtons(bool AEnabled)
{
    FViewerButtonsEnabled = AEnabled;
    for (QWidget *control : TWidgets{edtZoom, 縮小する, 拡大する, 幅に合わせる})
        control->setEnabled(AEnabled);
    // A turn is stored with the row and printing marks it: not beside a reception's writing.
    for (QWidget *control : TWidgets{左90度回転, 右90度回転, 処方箋を印刷する})
        control->setEnabled(AEnabled && !FReceiving);
    // Registering needs no pages, only no reception writing beside it.
    この送信者を登録->setEnabled(!FReceiving);
}
