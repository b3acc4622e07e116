// The page viewer, the print command and the tooltip panel of the main window, driven through
// the real window under the offscreen platform with a real recipe.db, real page files and the
// real CUPS test queue.
#include "MainWindowFixture.h"

#include "CommitEdit.h"
#include "CupsQueue.h"
#include "PageHelper.h"
#include "PaintHeartbeat.h"
#include "RecipeImage.h"
#include "ResidentMemory.h"
#include "ToolTipPanel.h"
#include "TraceCapture.h"
#include "UGridDataList.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace {

using Inspector = TfrmMainInspector;

const QList<QColor> PageColours{QColor(0x20, 0x60, 0xd0), QColor(0x20, 0xa0, 0x40),
                                QColor(0xd0, 0x30, 0x20)};

// A page: white, a black band along the top (tells upright from turned) and a block in the
// page's colour in the middle (tells the pages apart). 200 x 300 unless told.
QImage samplePage(int number, int width = 200, int height = 300)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < height / 10; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(0, 0, 0));
    const QColor colour = PageColours[(number - 1) % PageColours.size()];
    for (int y = height / 3; y < height * 2 / 3; ++y)
        for (int x = width / 4; x < width * 3 / 4; ++x)
            image.setPixel(x, y, colour.rgb());
    return image;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

QByteArray fixtureFile(const QString &name)
{
    QFile file(QStringLiteral(PELLORANTI_SOURCE_DIR "/tests/fixtures/pages/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

bool isDark(QRgb pixel)
{
    return qGray(pixel) < 60;
}

enum class TBand { Top, Left, Bottom, Right, None };

// Where the black band of a sample page lies in a picture.
TBand bandOf(const QImage &picture)
{
    const int w = picture.width();
    const int h = picture.height();
    if (isDark(picture.pixel(w / 2, 2)))
        return TBand::Top;
    if (isDark(picture.pixel(2, h / 2)))
        return TBand::Left;
    if (isDark(picture.pixel(w / 2, h - 3)))
        return TBand::Bottom;
    if (isDark(picture.pixel(w - 3, h / 2)))
        return TBand::Right;
    return TBand::None;
}

// The page number whose colour fills the middle of a picture; 0 for none.
int pageOf(const QImage &picture)
{
    const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    for (int i = 0; i < PageColours.size(); ++i) {
        const QColor &c = PageColours[i];
        if (std::abs(c.red() - middle.red()) + std::abs(c.green() - middle.green())
                + std::abs(c.blue() - middle.blue())
            < 60)
            return i + 1;
    }
    return 0;
}

// The page number of a bilevel fax page: its block lies in the first, second or third third of
// the width; 0 for none.
int faxPageOf(const QImage &picture)
{
    for (int third = 0; third < 3; ++third)
        if (isDark(picture.pixel(picture.width() * (2 * third + 1) / 6, picture.height() / 2)))
            return third + 1;
    return 0;
}

bool allWhite(const QImage &picture)
{
    for (int y = 0; y < picture.height(); y += 7)
        for (int x = 0; x < picture.width(); x += 7)
            if (picture.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    return true;
}

TSampleRecipe recipe(const QString &messageId, int pages = 1)
{
    TSampleRecipe r;
    r.MessageId = messageId;
    r.Pages.clear();
    for (int page = 1; page <= pages; ++page)
        r.Pages << samplePage(page);
    return r;
}

// Counts the paint events a widget receives.
struct TPaintCount : QObject
{
    explicit TPaintCount(QWidget *AWidget) { AWidget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *AEvent) override
    {
        Count += AEvent->type() == QEvent::Paint;
        return false;
    }
    int Count = 0;
};

class ViewerTest : public ::testing::Test
{
protected:
    TMainWindowFixture f;
    TfrmMain *w = nullptr;

    void start() { w = &f.start(); }

    template<typename T>
    T *control(const char *name)
    {
        T *found = f.find<T>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton *button(const char *name) { return control<QPushButton>(name); }
    TCommitEdit *edit(const char *name) { return control<TCommitEdit>(name); }
    QLabel *label(const char *name) { return control<QLabel>(name); }
    QWidget *widget(const char *name) { return control<QWidget>(name); }
    TRecipeImage *image() { return control<TRecipeImage>("imgRecipe"); }
    QScrollArea *scroller() { return control<QScrollArea>("scrRecipe"); }
    int clientWidth() { return scroller()->viewport()->width(); }
    // Waits until the viewer has what it asked the page drawing process for.
    void settle()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !Inspector::ViewerBusy(*w); }, 20000));
    }
    // The picture as painted once the page arrived; a paint may find that more is needed.
    QImage shown()
    {
        settle();
        QImage picture = image()->grab().toImage();
        if (!Inspector::ViewerBusy(*w))
            return picture;
        settle();
        return image()->grab().toImage();
    }
    QStringList pageFailures() { return f.work().logLines().filter(QStringLiteral("TPageFile:")); }
    TGridData &row(const QString &messageId)
    {
        const TGridDataList &list = Inspector::FGridDataList(*w);
        return *list.GetItem(list.IndexOfMessageId(messageId));
    }

    void select(const QString &messageId)
    {
        TMyGrid &grid = Inspector::grdData(*w);
        const int index = Inspector::FGridDataList(*w).IndexOfMessageId(messageId);
        ASSERT_GE(index, 0) << messageId.toStdString();
        grid.SetSelected(index);
        w->grdDataSelChanged(&grid);
        settle();
    }

    // Types into a box as the clerk does and commits it with Enter.
    void type(const char *name, const QString &text)
    {
        TCommitEdit *box = edit(name);
        box->setFocus();
        box->selectAll();
        if (text.isEmpty())
            QTest::keyClick(box, Qt::Key_Backspace);
        else
            QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
        settle();
    }

    void click(const char *name)
    {
        QPushButton *b = button(name);
        ASSERT_TRUE(b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }

    // Clicks the print command and waits until its pages are handed to the printing system.
    void print()
    {
        click("処方箋を印刷する");
        EXPECT_TRUE(QTest::qWaitFor([this] { return !Inspector::Printing(*w); }, 60000));
        settle();
    }

    // Sizes the window so that the page area's client width is exactly AWidth pixels, so
    // that the picture's sizes can be stated in pixels.
    void pinClientWidth(int AWidth)
    {
        for (int tries = 0; tries < 5 && clientWidth() != AWidth; ++tries) {
            w->resize(w->width() + AWidth - clientWidth(), w->height());
            if (QTest::qWaitFor([&] { return clientWidth() == AWidth; }, 1000))
                break;
        }
        ASSERT_EQ(clientWidth(), AWidth);
    }

    void expectLaidOut(int scale, QSize size)
    {
        EXPECT_EQ(Inspector::FScale(*w), scale);
        EXPECT_EQ(image()->size(), size);
    }

    void expectPageButtons(bool previous, bool next)
    {
        EXPECT_EQ(button("前のページ")->isEnabled(), previous);
        EXPECT_EQ(button("次のページ")->isEnabled(), next);
    }

    // <pages@test> with two pages, and <empty@test> without any and with AStatus.
    void addRowsWithAndWithoutPages(const QString &AStatus)
    {
        f.addRecipe(recipe(QStringLiteral("<pages@test>"), 2));
        TSampleRecipe empty = recipe(QStringLiteral("<empty@test>"), 0);
        empty.StatusFlag = AStatus;
        f.addRecipe(empty);
    }

    // Prints on the emptied test queue, with automatic processing on or off.
    void printOn(const TCupsQueue &queue, bool autoProcess)
    {
        queue.clearJobs();
        TAppConfig settings = TMainWindowFixture::defaultSettings();
        settings.OutputPrinterName = queue.name();
        settings.AutoProcessFlag = autoProcess;
        f.storeSettings(settings);
    }

    void expectPictureButtons(bool enabled)
    {
        for (const char *name : {"縮小する", "拡大する", "幅に合わせる", "左90度回転", "右90度回転",
                                 "処方箋を印刷する"})
            EXPECT_EQ(button(name)->isEnabled(), enabled) << name;
        EXPECT_EQ(edit("edtZoom")->isEnabled(), enabled);
    }
};

TEST_F(ViewerTest, AnEmptyListShowsAWhitePageOneOfOneWithEverythingOff)
{
    start();
    EXPECT_TRUE(image()->IsWhite());
    EXPECT_EQ(edit("edtPage")->text(), "1");
    EXPECT_EQ(label("lblMaxPage")->text(), "1");
    EXPECT_EQ(edit("edtZoom")->text(), "100");
    EXPECT_FALSE(edit("edtPage")->isEnabled());
    expectPictureButtons(false);
    expectPageButtons(false, false);
    EXPECT_FALSE(widget("ジェネリック希望")->isVisible());
    EXPECT_FALSE(widget("処理済マーク")->isVisible());
    EXPECT_FALSE(label("複数枚あります")->isVisible());
}

TEST_F(ViewerTest, PagingThroughOneAndThreePagesByButtonsAndTypedNumbers)
{
    f.addRecipe(recipe(QStringLiteral("<one@test>"), 1));
    f.addRecipe(recipe(QStringLiteral("<three@test>"), 3));
    start();

    select(QStringLiteral("<one@test>"));
    EXPECT_FALSE(label("複数枚あります")->isVisible());
    EXPECT_EQ(label("lblMaxPage")->text(), "1");
    expectPageButtons(false, false);
    EXPECT_TRUE(edit("edtPage")->isEnabled());
    expectPictureButtons(true);

    select(QStringLiteral("<three@test>"));
    EXPECT_EQ(pageOf(shown()), 1);
    EXPECT_EQ(label("lblMaxPage")->text(), "3");
    EXPECT_TRUE(label("複数枚あります")->isVisible());
    EXPECT_EQ(label("複数枚あります")->text(), "※複数枚あります");
    expectPageButtons(false, true);

    click("次のページ");
    EXPECT_EQ(pageOf(shown()), 2);
    expectPageButtons(true, true);
    click("次のページ");
    EXPECT_EQ(pageOf(shown()), 3);
    EXPECT_EQ(edit("edtPage")->text(), "3");
    expectPageButtons(true, false);

    type("edtPage", QStringLiteral("0"));
    EXPECT_EQ(edit("edtPage")->text(), "1");
    EXPECT_EQ(pageOf(shown()), 1);
    expectPageButtons(false, true);
    type("edtPage", QStringLiteral("9"));
    EXPECT_EQ(edit("edtPage")->text(), "3");
    EXPECT_EQ(pageOf(shown()), 3);
    EXPECT_EQ(Inspector::FPage(*w), 3);
    expectPageButtons(true, false);
}

TEST_F(ViewerTest, ZoomStaysWithinTenAndTwoHundredPercentOfTheClientWidth)
{
    f.addRecipe(recipe(QStringLiteral("<a@test>")));
    start();
    pinClientWidth(500);
    select(QStringLiteral("<a@test>"));
    // Pages are 200 x 300.
    expectLaidOut(100, {500, 750});

    const struct
    {
        const char *typed;
        int scale;
        QSize size;
        bool shrink;
        bool grow;
    } cases[] = {{"5", 10, {50, 75}, false, true},
                 {"500", 200, {1000, 1500}, true, false},
                 {"", 100, {500, 750}, true, true},
                 {"150", 150, {750, 1125}, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        type("edtZoom", QString::fromLatin1(c.typed));
        EXPECT_EQ(edit("edtZoom")->text(), QString::number(c.scale));
        expectLaidOut(c.scale, c.size);
        EXPECT_EQ(button("縮小する")->isEnabled(), c.shrink);
        EXPECT_EQ(button("拡大する")->isEnabled(), c.grow);
    }

    // A resize of the window passes through SetBounds, whose refresh fits the page to the new
    // width.
    pinClientWidth(800);
    EXPECT_TRUE(QTest::qWaitFor([this] { return image()->width() == 800; }, 2000));
    expectLaidOut(100, {800, 1200});
    type("edtZoom", QStringLiteral("150"));
    expectLaidOut(150, {1200, 1800});

    // Fit width returns to 100 % and to the top-left corner.
    scroller()->verticalScrollBar()->setValue(scroller()->verticalScrollBar()->maximum());
    ASSERT_GT(scroller()->verticalScrollBar()->value(), 0);
    click("幅に合わせる");
    EXPECT_EQ(edit("edtZoom")->text(), "100");
    expectLaidOut(100, {800, 1200});
    EXPECT_EQ(scroller()->verticalScrollBar()->value(), 0);

    for (int i = 0; i < 9; ++i)
        click("縮小する");
    EXPECT_EQ(edit("edtZoom")->text(), "10");
    expectLaidOut(10, {80, 120});
    EXPECT_FALSE(button("縮小する")->isEnabled());

    type("edtZoom", QStringLiteral("15"));
    click("縮小する");
    EXPECT_EQ(edit("edtZoom")->text(), "10");
    EXPECT_FALSE(button("縮小する")->isEnabled());
    click("拡大する");
    EXPECT_EQ(edit("edtZoom")->text(), "20");
    expectLaidOut(20, {160, 240});
}

TEST_F(ViewerTest, FourLeftTurnsComeBackUprightAndEachTurnIsStoredAtOnce)
{
    const QString id = QStringLiteral("<turn@test>");
    f.addRecipe(recipe(id));
    start();
    pinClientWidth(500);
    select(id);
    const QSize upright(500, 750);
    EXPECT_EQ(image()->size(), upright);

    const struct
    {
        const char *status;
        TBand band;
    } turns[] = {{"1", TBand::Left}, {"2", TBand::Bottom}, {"3", TBand::Right}, {"0", TBand::Top}};
    for (const auto &t : turns) {
        SCOPED_TRACE(t.status);
        click("左90度回転");
        EXPECT_EQ(row(id).ImageSpinStatus, t.status);
        EXPECT_EQ(f.storedText(id, QStringLiteral("ImageSpinStatus")), t.status);
        EXPECT_EQ(bandOf(shown()), t.band);
    }
    EXPECT_EQ(image()->size(), upright);

    // The turn swaps the control's sides; fit width at "100" keeps that size and only scrolls.
    click("右90度回転");
    EXPECT_EQ(row(id).ImageSpinStatus, "3");
    EXPECT_EQ(image()->size(), upright.transposed());
    scroller()->horizontalScrollBar()->setValue(scroller()->horizontalScrollBar()->maximum());
    click("幅に合わせる");
    EXPECT_EQ(image()->size(), upright.transposed());
    EXPECT_EQ(scroller()->horizontalScrollBar()->value(), 0);
    // Later layouts follow the turned proportions.
    click("拡大する");
    expectLaidOut(110, {550, 367}); // 500 / 1.5 * 1.1 = 366.7
    EXPECT_EQ(bandOf(shown()), TBand::Right);
}

TEST_F(ViewerTest, TurnsFromEmptyAndUnknownStatusesCountFromUpright)
{
    const struct
    {
        const char *stored;
        const char *button;
        const char *expected;
    } cases[] = {{"", "左90度回転", "1"},
                 {"7", "左90度回転", "1"},
                 {"", "右90度回転", "3"},
                 {"12", "右90度回転", "3"},
                 {"1", "右90度回転", "0"}};
    for (const auto &c : cases) {
        TSampleRecipe r = recipe(QStringLiteral("<%1%2@test>").arg(c.stored, c.button));
        r.ImageSpinStatus = QString::fromLatin1(c.stored);
        f.addRecipe(r);
    }
    start();
    for (const auto &c : cases) {
        const QString id = QStringLiteral("<%1%2@test>").arg(c.stored, c.button);
        SCOPED_TRACE(id.toStdString());
        select(id);
        click(c.button);
        EXPECT_EQ(row(id).ImageSpinStatus, c.expected);
        EXPECT_EQ(f.storedText(id, QStringLiteral("ImageSpinStatus")), c.expected);
    }
}

TEST_F(ViewerTest, TheStoredTurnShowsPageOneTurnedAndLaterPagesUpright)
{
    for (const auto &[id, pages, turn] :
         {std::tuple("<down@test>", 2, "2"), std::tuple("<left@test>", 1, "1"),
          std::tuple("<right@test>", 1, "3")}) {
        TSampleRecipe r = recipe(QString::fromLatin1(id), pages);
        r.ImageSpinStatus = QString::fromLatin1(turn);
        f.addRecipe(r);
    }
    start();
    pinClientWidth(500);

    select(QStringLiteral("<down@test>"));
    EXPECT_EQ(pageOf(shown()), 1);
    EXPECT_EQ(bandOf(shown()), TBand::Bottom);
    click("次のページ");
    EXPECT_EQ(pageOf(shown()), 2);
    EXPECT_EQ(bandOf(shown()), TBand::Top);
    EXPECT_EQ(row(QStringLiteral("<down@test>")).ImageSpinStatus, "2");

    // A quarter-turned page ends fitted to the width in its turned proportions, whatever the
    // zoom box read before.
    select(QStringLiteral("<left@test>"));
    EXPECT_EQ(bandOf(shown()), TBand::Left);
    expectLaidOut(100, {500, 333}); // 500 / 1.5 = 333.3
    type("edtZoom", QStringLiteral("150"));
    select(QStringLiteral("<right@test>"));
    EXPECT_EQ(bandOf(shown()), TBand::Right);
    EXPECT_EQ(edit("edtZoom")->text(), "100");
    expectLaidOut(100, {500, 333});
}

TEST_F(ViewerTest, MarksBlinkForAGenericWishAndForStatusWords)
{
    for (const auto &[id, generic, status] :
         {std::tuple("<both@test>", "1", "2"), std::tuple("<none@test>", "0", "0"),
          std::tuple("<notcome@test>", "", "3")}) {
        TSampleRecipe r = recipe(QString::fromLatin1(id));
        r.GenericFlag = QString::fromLatin1(generic);
        r.StatusFlag = QString::fromLatin1(status);
        f.addRecipe(r);
    }
    start();
    auto *genericBlink = control<QPropertyAnimation>("ジェネリック希望Animation");
    auto *statusBlink = control<QPropertyAnimation>("処理済マークAnimation");

    select(QStringLiteral("<both@test>"));
    EXPECT_TRUE(widget("ジェネリック希望")->isVisible());
    EXPECT_EQ(label("lblGeneric")->text(), "ジェネリック希望");
    EXPECT_TRUE(widget("処理済マーク")->isVisible());
    EXPECT_EQ(label("処理済テキスト")->text(), "取消");
    // Frames of 180 x 50 and 100 x 50 with bold 24 px words, each whole inside its outline.
    EXPECT_EQ(widget("ジェネリック希望")->size(), QSize(180, 50));
    EXPECT_EQ(widget("処理済マーク")->size(), QSize(100, 50));
    for (const auto &[name, outline] :
         {std::pair{"lblGeneric", 180}, std::pair{"処理済テキスト", 100}}) {
        const QFont font = label(name)->font();
        EXPECT_EQ(font.pixelSize(), 24) << name;
        EXPECT_TRUE(font.bold()) << name;
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(label(name)->text()), outline - 14) << name;
    }
    EXPECT_EQ(genericBlink->state(), QAbstractAnimation::Running);
    EXPECT_EQ(statusBlink->state(), QAbstractAnimation::Running);
    // Opacity from 1 to 0 in one second, quadratic in and out, and back, for ever: read the
    // mark's opacity at fixed points of the two-second cycle.
    EXPECT_EQ(genericBlink->loopCount(), -1);
    const auto *effect =
        qobject_cast<QGraphicsOpacityEffect *>(widget("ジェネリック希望")->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    genericBlink->pause();
    const struct
    {
        int ms;
        double opacity;
    } points[] = {{0, 1.0},    {200, 0.92}, {500, 0.5},   {800, 0.08},
                  {1000, 0.0}, {1500, 0.5}, {1800, 0.92}, {2000, 1.0}};
    for (const auto &p : points) {
        genericBlink->setCurrentTime(p.ms);
        EXPECT_NEAR(effect->opacity(), p.opacity, 1e-6) << p.ms << " ms";
    }
    genericBlink->resume();
    // Frames come at the program's calm rate, not the display's: about 10 a second.
    int changes = 0;
    const QMetaObject::Connection counting = QObject::connect(
        effect, &QGraphicsOpacityEffect::opacityChanged, [&changes] { ++changes; });
    QTest::qWait(1000);
    QObject::disconnect(counting);
    EXPECT_GE(changes, 5);
    EXPECT_LE(changes, 12);

    select(QStringLiteral("<none@test>"));
    EXPECT_FALSE(widget("ジェネリック希望")->isVisible());
    EXPECT_FALSE(widget("処理済マーク")->isVisible());
    EXPECT_EQ(label("処理済テキスト")->text(), "");
    EXPECT_EQ(genericBlink->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(statusBlink->state(), QAbstractAnimation::Stopped);

    select(QStringLiteral("<notcome@test>"));
    EXPECT_FALSE(widget("ジェネリック希望")->isVisible());
    EXPECT_TRUE(widget("処理済マーク")->isVisible());
    EXPECT_EQ(label("処理済テキスト")->text(), "未来局");

    // While a mark blinks, its word is painted again only when it changes: a new opacity
    // costs one blend of the kept picture.
    QTest::qWait(300); // the first frames take the picture
    TPaintCount wordPaints(label("処理済テキスト"));
    QTest::qWait(500);
    EXPECT_EQ(wordPaints.Count, 0);
    select(QStringLiteral("<both@test>")); // 未来局 becomes 取消, the mark stays
    EXPECT_TRUE(QTest::qWaitFor([&] { return wordPaints.Count > 0; }, 2000));

    // Nor is the page under the marks turned or scaled again at each frame: the frame copies
    // the pieces of the page kept at the shown size.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !image()->Drawing(); }, 5000));
    QTest::qWait(200);
    const int made = image()->PiecesMade();
    TPaintCount pagePaints(image());
    QTest::qWait(500);
    EXPECT_GE(pagePaints.Count, 5);
    EXPECT_EQ(image()->PiecesMade(), made);
}

TEST_F(ViewerTest, PagesOfEveryScanFormatLoadAndAFileThatIsNoPictureShowsAPlaceholder)
{
    const struct
    {
        const char *id;
        const char *fileName;
        QByteArray bytes;
    } pages[] = {
        {"<jpeg@test>", "scan.jpg", encoded(samplePage(1), "JPEG")},
        {"<png@test>", "scan.png", encoded(samplePage(1), "PNG")},
        {"<bmp@test>", "scan.bmp", encoded(samplePage(1), "BMP")},
        {"<tiff@test>", "scan.tif", fixtureFile(QStringLiteral("two-pages.tif"))},
        {"<gif@test>", "scan.gif", fixtureFile(QStringLiteral("page.gif"))},
    };
    for (const auto &p : pages) {
        TSampleRecipe r = recipe(QString::fromLatin1(p.id));
        r.PageFiles = {{QString::fromLatin1(p.fileName), p.bytes}};
        f.addRecipe(r);
    }
    TSampleRecipe bad = recipe(QStringLiteral("<bad@test>"));
    bad.PageFiles = {{QStringLiteral("scan.jpg"), QByteArray("This is a note, not a picture.")}};
    bad.GenericFlag = QStringLiteral("1");
    bad.StatusFlag = QStringLiteral("1");
    f.addRecipe(bad);
    start();

    for (const auto &p : pages) {
        SCOPED_TRACE(p.id);
        select(QString::fromLatin1(p.id));
        EXPECT_FALSE(image()->IsWhite());
        EXPECT_FALSE(image()->IsPlaceholder());
        EXPECT_DOUBLE_EQ(Inspector::FAspect(*w), 200.0 / 300.0);
        EXPECT_EQ(pageOf(shown()), 1);
        EXPECT_EQ(bandOf(shown()), TBand::Top);
    }

    // The name says JPEG, the content is text: the content decides. One line, however often
    // the row is shown (it may have been the first row shown at the start).
    select(QStringLiteral("<bad@test>"));
    EXPECT_TRUE(image()->IsPlaceholder());
    EXPECT_FALSE(allWhite(shown()));
    ASSERT_EQ(pageFailures().size(), 1);
    EXPECT_TRUE(pageFailures().last().contains(QStringLiteral("scan.jpg: not a page")))
        << pageFailures().last().toStdString();
    // The rest of the refresh went on.
    EXPECT_EQ(edit("edtPage")->text(), "1");
    EXPECT_EQ(label("lblMaxPage")->text(), "1");
    EXPECT_TRUE(widget("ジェネリック希望")->isVisible());
    EXPECT_EQ(label("処理済テキスト")->text(), "処理済");
    w->grdDataSelChanged(nullptr);
    settle();
    EXPECT_EQ(pageFailures().size(), 1);
}

TEST_F(ViewerTest, EveryPageOfAPdfAndOfAFaxTiffIsAPageOfItsOwn)
{
    const struct
    {
        const char *fixture;
        int (*pageOf)(const QImage &);
    } files[] = {{"three-pages.pdf", pageOf}, {"fax-g4.tif", faxPageOf}, {"fax-g3.tif", faxPageOf}};
    for (const auto &file : files) {
        TSampleRecipe r = recipe(QString::fromLatin1(file.fixture));
        r.PageFiles = {{QString::fromLatin1(file.fixture), fixtureFile(file.fixture)}};
        f.addRecipe(r);
    }
    start();
    for (const auto &file : files) {
        SCOPED_TRACE(file.fixture);
        select(QString::fromLatin1(file.fixture));
        EXPECT_EQ(label("lblMaxPage")->text(), "3");
        EXPECT_TRUE(label("複数枚あります")->isVisible());
        for (int page = 1; page <= 3; ++page) {
            if (page > 1)
                click("次のページ");
            EXPECT_EQ(edit("edtPage")->text(), QString::number(page));
            EXPECT_FALSE(image()->IsPlaceholder());
            EXPECT_EQ(file.pageOf(shown()), page);
            EXPECT_EQ(bandOf(shown()), TBand::Top);
        }
        expectPageButtons(true, false);
    }
}

TEST_F(ViewerTest, AttachmentsArePagedInFileOrderThenPageOrderAndATextIsAPlaceholder)
{
    TSampleRecipe r = recipe(QStringLiteral("<mixed@test>"));
    r.PageFiles = {{QStringLiteral("1.jpg"), encoded(samplePage(1), "JPEG")},
                   {QStringLiteral("2.pdf"), fixtureFile(QStringLiteral("two-pages.pdf"))},
                   {QStringLiteral("3.txt"), QByteArray("Please call before noon.\n")}};
    f.addRecipe(r);
    start();
    select(r.MessageId);
    EXPECT_EQ(label("lblMaxPage")->text(), "4");
    for (int page = 1; page <= 3; ++page) {
        type("edtPage", QString::number(page));
        EXPECT_EQ(pageOf(shown()), page) << page;
    }
    type("edtPage", QStringLiteral("4"));
    EXPECT_TRUE(image()->IsPlaceholder());
    EXPECT_TRUE(image()->FileName().endsWith(QStringLiteral("3.txt")));
    EXPECT_FALSE(allWhite(shown()));
}

TEST_F(ViewerTest, ATurnedPdfPageShowsAsScannedTakesQuarterTurnsAndRendersSharperWhenZoomed)
{
    TSampleRecipe r = recipe(QStringLiteral("<turned@test>"));
    r.PageFiles = {{QStringLiteral("scan.pdf"), fixtureFile(QStringLiteral("turned-page.pdf"))}};
    f.addRecipe(r);
    start();
    select(r.MessageId);
    // The page says it is turned a quarter to the right: it shows landscape, band on the right.
    EXPECT_DOUBLE_EQ(Inspector::FAspect(*w), 300.0 / 200.0);
    EXPECT_EQ(bandOf(shown()), TBand::Right);
    EXPECT_EQ(pageOf(shown()), 1);
    click("左90度回転");
    EXPECT_EQ(bandOf(shown()), TBand::Top);
    EXPECT_EQ(row(r.MessageId).ImageSpinStatus, "1");

    const int cw = clientWidth();
    click("右90度回転");
    EXPECT_GE(image()->DecodedSize().width(), cw);
    EXPECT_LE(image()->DecodedSize().width(), cw + 1);
    type("edtZoom", QStringLiteral("200"));
    EXPECT_GE(image()->DecodedSize().width(), 2 * cw);
    EXPECT_LE(image()->DecodedSize().width(), 2 * cw + 1);
}

TEST_F(ViewerTest, PagesThatCannotBeShownArePlaceholdersWithOneLogLineEach)
{
    // A PPM is a picture Qt reads, but no page format: its handler is never asked.
    const std::pair<const char *, QByteArray> files[] = {
        {"locked.pdf", fixtureFile(QStringLiteral("locked.pdf"))},
        {"damaged.pdf", fixtureFile(QStringLiteral("damaged.pdf"))},
        {"no-pages.pdf", fixtureFile(QStringLiteral("no-pages.pdf"))},
        {"bomb.png", fixtureFile(QStringLiteral("bomb.png"))},
        {"scan.ppm", encoded(samplePage(1), "PPM")}};
    for (const auto &[fixture, bytes] : files) {
        TSampleRecipe r = recipe(QString::fromLatin1(fixture));
        r.PageFiles = {{QString::fromLatin1(fixture), bytes}};
        f.addRecipe(r);
    }
    start();
    for (const auto &[fixture, bytes] : files) {
        SCOPED_TRACE(fixture);
        select(QString::fromLatin1(fixture));
        EXPECT_EQ(label("lblMaxPage")->text(), "1");
        EXPECT_TRUE(image()->IsPlaceholder());
        EXPECT_FALSE(allWhite(shown()));
        // Nothing larger than the control was ever drawn.
        EXPECT_LE(image()->DecodedSize().width(), clientWidth() + 1);
        w->grdDataSelChanged(nullptr);
        settle();
    }
    // Once each, however often shown (the first row was shown at the start).
    for (const auto &[fixture, bytes] : files)
        EXPECT_EQ(pageFailures().filter(QLatin1String(fixture)).size(), 1) << fixture;
    EXPECT_TRUE(pageFailures()
                    .filter(QStringLiteral("bomb.png"))
                    .first()
                    .contains(QStringLiteral("declares 30000 x 30000 pixels")));
}

// Restores what a test changed of the page drawing processes, and leaves none of its
// processes waiting for the next test.
struct TPageHelperSettings
{
    ~TPageHelperSettings()
    {
        TPageHelper::SetDeadlineMs(0);
        TPageHelper::SetArguments({});
        TPageHelperLease::StopWaiting();
    }
};

// A few hundred bytes that make the renderer decode billions of pixels within one drawing step:
// the page drawing process is stopped at its deadline, or ends when its memory runs out. The
// window paints on meanwhile and holds no more memory than before.
TEST_F(ViewerTest, APageBombShowsThePlaceholderWhileTheWindowPaintsOn)
{
    const TPageHelperSettings restore;
    TPageHelper::SetDeadlineMs(3000);
    const QString bombs[] = {QStringLiteral("jbig2-bomb.pdf"), QStringLiteral("jpx-bomb.pdf")};
    for (const QString &bomb : bombs) {
        TSampleRecipe r = recipe(bomb);
        r.PageFiles = {{bomb, fixtureFile(bomb)}};
        f.addRecipe(r);
    }
    TSampleRecipe slow = recipe(QStringLiteral("<slow@test>"));
    slow.PageFiles = {{bombs[0], fixtureFile(bombs[0])}};
    f.addRecipe(slow);
    f.addRecipe(recipe(QStringLiteral("<ok@test>")));
    start();
    select(QStringLiteral("<ok@test>"));
    // A commit is synced to the disk a few seconds later on the window's thread; how long a busy
    // disk takes for that is not what this measures.
    ASSERT_TRUE(DmRecipe->SyncToDisk());
    {
        const TPaintHeartbeat heartbeat(w);
        const double growth = PeakResidentGrowthMb([&] {
            for (const QString &bomb : bombs) {
                SCOPED_TRACE(bomb.toStdString());
                const qsizetype before = pageFailures().size();
                select(bomb);
                EXPECT_TRUE(image()->IsPlaceholder());
                EXPECT_FALSE(allWhite(shown()));
                const QStringList lines = pageFailures().mid(before);
                ASSERT_EQ(lines.size(), 1);
                EXPECT_TRUE(lines[0].contains(bomb)) << lines[0].toStdString();
                const pid_t stopped = Inspector::ViewerHelperPid(*w);
                EXPECT_GT(stopped, 0);
                EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(stopped)))
                    << "the drawing process is gone";
                // The next page comes from a new process.
                select(QStringLiteral("<ok@test>"));
                EXPECT_EQ(pageOf(shown()), 1);
                EXPECT_NE(Inspector::ViewerHelperPid(*w), stopped);
            }
        });
        EXPECT_LT(growth, 100);
        EXPECT_GT(heartbeat.Paints(), 100);
        EXPECT_LT(heartbeat.WorstHeldMs(), 100) << "measured: " << heartbeat.WorstGapMs() << " ms";
    }

    // A page drawing for longer than a person waits holds neither the window nor the next row:
    // moving on gives it up.
    TPageHelper::SetDeadlineMs(60000);
    select(QStringLiteral("<ok@test>"));
    TMyGrid &grid = Inspector::grdData(*w);
    grid.SetSelected(Inspector::FGridDataList(*w).IndexOfMessageId(slow.MessageId));
    w->grdDataSelChanged(&grid);
    ASSERT_TRUE(QTest::qWaitFor([this] { return image()->Drawing(); }, 5000));
    const pid_t drawing = Inspector::ViewerHelperPid(*w);
    QTest::qWait(500);
    select(QStringLiteral("<ok@test>"));
    EXPECT_EQ(pageOf(shown()), 1);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(drawing)));
}

TEST_F(ViewerTest, ADrawingProcessThatCrashesGivesThePlaceholderAndTheNextPageStillShows)
{
    const TPageHelperSettings restore;
    TPageHelper::SetArguments({QStringLiteral("--abort-on-file"), QStringLiteral("1.png")});
    TPageHelperLease::StopWaiting();
    TSampleRecipe r = recipe(QStringLiteral("<crash@test>"));
    r.PageFiles = {{QStringLiteral("1.png"), encoded(samplePage(1), "PNG")},
                   {QStringLiteral("2.png"), encoded(samplePage(2), "PNG")}};
    f.addRecipe(r);
    start();
    select(r.MessageId);
    EXPECT_TRUE(image()->IsPlaceholder());
    EXPECT_FALSE(allWhite(shown()));
    ASSERT_EQ(pageFailures().size(), 1);
    EXPECT_TRUE(pageFailures()[0].contains(QStringLiteral("1.png: its drawing process ended")))
        << pageFailures()[0].toStdString();
    click("次のページ");
    EXPECT_FALSE(image()->IsPlaceholder());
    EXPECT_EQ(pageOf(shown()), 2);
    f.stop();
}

TEST_F(ViewerTest, ARowWithoutPagesReadsPageOneOfZeroAndStillShowsItsMarks)
{
    addRowsWithAndWithoutPages(QStringLiteral("1"));
    start();
    select(QStringLiteral("<pages@test>"));

    select(QStringLiteral("<empty@test>"));
    EXPECT_EQ(edit("edtPage")->text(), "1");
    EXPECT_EQ(label("lblMaxPage")->text(), "0");
    EXPECT_TRUE(edit("edtPage")->isEnabled());
    expectPageButtons(false, false);
    expectPictureButtons(false);
    EXPECT_EQ(image()->size(), QSize(0, 0));
    EXPECT_FALSE(label("複数枚あります")->isVisible());
    EXPECT_TRUE(widget("処理済マーク")->isVisible());
    EXPECT_EQ(label("処理済テキスト")->text(), "処理済");
    type("edtPage", QStringLiteral("2"));
    EXPECT_EQ(edit("edtPage")->text(), "1");
}

// A refresh lets pending events run (fit width, zoom); a refresh for another row run there, as
// by a held arrow key, has the last word: the outer one ends with the buttons and the marks of
// the row selected now, not of the row it began with.
TEST_F(ViewerTest, ARefreshNestedInAnotherLeavesTheButtonsOfTheSelectedRow)
{
    addRowsWithAndWithoutPages(QStringLiteral("2"));
    start();
    bool nested = false;
    QMetaObject::invokeMethod(
        w,
        [&] {
            select(QStringLiteral("<empty@test>"));
            nested = true;
        },
        Qt::QueuedConnection);
    select(QStringLiteral("<pages@test>"));
    ASSERT_TRUE(nested); // ran inside the refresh of <pages@test>

    const TMyGrid &grid = Inspector::grdData(*w);
    EXPECT_EQ(Inspector::FGridDataList(*w).GetItem(grid.Selected())->MessageId, "<empty@test>");
    EXPECT_EQ(label("lblMaxPage")->text(), "0");
    expectPictureButtons(false);
    EXPECT_EQ(label("処理済テキスト")->text(), "取消");
}

TEST_F(ViewerTest, ALargeScanIsDecodedOnlyAsFarAsTheZoomShowsIt)
{
    // An A4 page at 300 dpi.
    QImage scan = samplePage(2, 2480, 3508);
    TSampleRecipe r = recipe(QStringLiteral("<scan@test>"));
    r.PageFiles = {{QStringLiteral("scan.jpg"), encoded(scan, "JPEG")}};
    f.addRecipe(r);
    start();
    pinClientWidth(500);
    select(QStringLiteral("<scan@test>"));
    EXPECT_EQ(pageOf(shown()), 2);
    EXPECT_GE(image()->DecodedSize().width(), 500);
    EXPECT_LE(image()->DecodedSize().width(), 501);

    type("edtZoom", QStringLiteral("200"));
    EXPECT_EQ(bandOf(shown()), TBand::Top);
    EXPECT_GE(image()->DecodedSize().width(), 1000);
    EXPECT_LE(image()->DecodedSize().width(), 1001);
}

TEST_F(ViewerTest, BoxesTakeDigitsOnlyAndTheHandlersLeaveTheirTraces)
{
    f.addRecipe(recipe(QStringLiteral("<trace@test>")));
    start();
    TTraceCapture traces;
    select(QStringLiteral("<trace@test>"));
    EXPECT_TRUE(traces.take().contains(QStringLiteral("MessageId:<trace@test>")));

    TCommitEdit *zoom = edit("edtZoom");
    zoom->setFocus();
    zoom->selectAll();
    QTest::keyClicks(zoom, QStringLiteral("1a5"));
    EXPECT_EQ(zoom->text(), "15");
    EXPECT_EQ(traces.take(),
              QStringList({"TCommitEdit:KeyUp", "Key:49", "KeyChar:1", "TCommitEdit:KeyUp",
                           "Key:65", "KeyChar:a", "TCommitEdit:KeyUp", "Key:53", "KeyChar:5"}));
    QTest::keyClick(zoom, Qt::Key_Return);
    EXPECT_EQ(Inspector::FScale(*w), 15);
    EXPECT_EQ(traces.take().mid(0, 2),
              QStringList({"TCommitEdit:KeyUp", QStringLiteral("Key:%1").arg(Qt::Key_Return)}));

    click("左90度回転");
    click("拡大する");
    EXPECT_EQ(traces.take(), QStringList({"RotateImage:-90", "RotateImage:0"}));

    // A mouse release on the pane's background reaches the window.
    QWidget *pane = widget("pnlRight");
    const QWidget *settings = button("設定画面を開く");
    const QPoint free(settings->x() - 30, settings->geometry().center().y());
    ASSERT_EQ(pane->childAt(free), nullptr);
    QTest::mouseClick(pane, Qt::LeftButton, {}, free);
    const QPoint onWindow = pane->mapTo(w, free);
    EXPECT_EQ(traces.take(),
              QStringList({"TfrmMain:FormMouseUp", QStringLiteral("X:%1").arg(onWindow.x()),
                           QStringLiteral("Y:%1").arg(onWindow.y())}));
}

// Wheel notches over the picture: angle in eighths of a degree, 120 a notch.
void wheel(QWidget *target, int angle, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

void mouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, target->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_F(ViewerTest, CtrlWheelZoomsInTheButtonsStepsWithinTheirBounds)
{
    f.addRecipe(recipe(QStringLiteral("<a@test>")));
    start();
    pinClientWidth(500);
    select(QStringLiteral("<a@test>"));
    const struct
    {
        const char *what;
        QList<int> angles;
        Qt::KeyboardModifiers modifiers;
        int scale;
        QSize size;
        bool shrink;
        bool grow;
    } cases[] = {
        {"one notch in", {120}, Qt::ControlModifier, 110, {550, 825}, true, true},
        {"one notch out", {-120}, Qt::ControlModifier, 100, {500, 750}, true, true},
        {"half notches add up", {60, 30, 30}, Qt::ControlModifier, 110, {550, 825}, true, true},
        {"a plain wheel scrolls", {-120, -120}, Qt::NoModifier, 110, {550, 825}, true, true},
        {"down to the floor", QList<int>(12, -120), Qt::ControlModifier, 10, {50, 75}, false, true},
        {"up to the ceiling", {120 * 25}, Qt::ControlModifier, 200, {1000, 1500}, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const int angle : c.angles)
            wheel(image(), angle, c.modifiers);
        EXPECT_EQ(edit("edtZoom")->text(), QString::number(c.scale));
        expectLaidOut(c.scale, c.size);
        EXPECT_EQ(button("縮小する")->isEnabled(), c.shrink);
        EXPECT_EQ(button("拡大する")->isEnabled(), c.grow);
    }
}

TEST_F(ViewerTest, DraggingThePageWithTheLeftButtonPansItWithinTheScrollRange)
{
    f.addRecipe(recipe(QStringLiteral("<a@test>")));
    start();
    select(QStringLiteral("<a@test>"));
    type("edtZoom", QStringLiteral("200"));
    QScrollBar *horizontal = scroller()->horizontalScrollBar();
    QScrollBar *vertical = scroller()->verticalScrollBar();
    horizontal->setValue(50);
    vertical->setValue(80);

    mouse(image(), QEvent::MouseButtonPress, QPoint(150, 200), Qt::LeftButton);
    mouse(image(), QEvent::MouseMove, QPoint(120, 140), Qt::LeftButton);
    EXPECT_EQ(horizontal->value(), 80); // the page follows the pointer up and left
    EXPECT_EQ(vertical->value(), 140);
    mouse(image(), QEvent::MouseMove, QPoint(5000, 5000), Qt::LeftButton);
    EXPECT_EQ(horizontal->value(), 0);
    EXPECT_EQ(vertical->value(), 0);
    mouse(image(), QEvent::MouseButtonRelease, QPoint(5000, 5000), Qt::NoButton);

    // After the release, moving the pointer pans nothing.
    mouse(image(), QEvent::MouseMove, QPoint(0, 0), Qt::NoButton);
    EXPECT_EQ(horizontal->value(), 0);
    EXPECT_EQ(vertical->value(), 0);
    EXPECT_TRUE(scroller()->hasFocus()) << "the click gives the page keys to the viewer";
}

TEST_F(ViewerTest, HomeEndPageUpAndPageDownPageLikeTheButtons)
{
    f.addRecipe(recipe(QStringLiteral("<one@test>"), 1));
    f.addRecipe(recipe(QStringLiteral("<three@test>"), 3));
    start();
    select(QStringLiteral("<three@test>"));
    const struct
    {
        Qt::Key key;
        int page;
    } steps[] = {{Qt::Key_End, 3},      {Qt::Key_PageDown, 3}, {Qt::Key_PageUp, 2},
                 {Qt::Key_Home, 1},     {Qt::Key_PageUp, 1},   {Qt::Key_PageDown, 2},
                 {Qt::Key_PageDown, 3}, {Qt::Key_Home, 1}};
    for (const auto &step : steps) {
        SCOPED_TRACE(QTest::toString(step.key));
        QTest::keyClick(scroller(), step.key);
        EXPECT_EQ(edit("edtPage")->text(), QString::number(step.page));
        EXPECT_EQ(pageOf(shown()), step.page);
        expectPageButtons(step.page > 1, step.page < 3);
    }

    select(QStringLiteral("<one@test>"));
    for (const Qt::Key key : {Qt::Key_End, Qt::Key_PageDown, Qt::Key_Home}) {
        QTest::keyClick(scroller(), key);
        EXPECT_EQ(edit("edtPage")->text(), "1");
        expectPageButtons(false, false);
    }
}

TEST_F(ViewerTest, DoubleClickOnAPaneBackgroundMaximisesAndRestoresTheWindow)
{
    start();
    QWidget *pane = widget("pnlRight");
    const QWidget *settings = button("設定画面を開く");
    const QPoint free(settings->x() - 30, settings->geometry().center().y());
    ASSERT_EQ(pane->childAt(free), nullptr);

    QTest::mouseDClick(pane, Qt::LeftButton, {}, free);
    EXPECT_TRUE(QTest::qWaitFor([this] { return w->isMaximized(); }, 2000));
    QTest::mouseDClick(widget("pnlLeft"), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !w->isMaximized(); }, 2000));
    EXPECT_EQ(w->windowState() & ~Qt::WindowActive, Qt::WindowNoState);
}

// The printed job files as pictures, one per job; each job must hold exactly one page.
QList<QImage> printedPages(const TCupsQueue &queue)
{
    QList<QImage> pages;
    QTemporaryDir out;
    for (const QString &job : queue.jobFiles()) {
        const QString prefix = out.filePath(QFileInfo(job).completeBaseName());
        QProcess pdftoppm;
        pdftoppm.start(
            QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"), job, prefix});
        EXPECT_TRUE(pdftoppm.waitForFinished(30000) && pdftoppm.exitCode() == 0);
        const QStringList rendered =
            QDir(out.path())
                .entryList({QFileInfo(prefix).fileName() + QStringLiteral("*.png")}, QDir::Files);
        EXPECT_EQ(rendered.size(), 1) << job.toStdString();
        if (!rendered.isEmpty())
            pages << QImage(out.filePath(rendered.first()));
    }
    return pages;
}

TEST_F(ViewerTest, PrintSendsEveryPageUprightInPageOrderThenMarksTheRow)
{
    const TCupsQueue queue;
    REQUIRE_CUPS_QUEUE(queue);
    printOn(queue, false);
    const QString id = QStringLiteral("<print@test>");
    TSampleRecipe r = recipe(id, 3);
    r.ImageSpinStatus = QStringLiteral("2"); // shown upside down
    r.StatusFlag = QStringLiteral("2");
    f.addRecipe(r);
    start();
    select(id);
    click("次のページ");
    ASSERT_EQ(pageOf(shown()), 2);

    print();
    ASSERT_TRUE(queue.waitIdle());
    QList<QImage> printed = printedPages(queue);
    ASSERT_EQ(printed.size(), 3);
    for (int page = 1; page <= 3; ++page) {
        EXPECT_EQ(pageOf(printed[page - 1]), page);
        EXPECT_EQ(bandOf(printed[page - 1]), TBand::Top) << page;
    }
    EXPECT_EQ(FlagText(row(id).PrintFlag), "1");
    EXPECT_EQ(f.storedText(id, QStringLiteral("PrintFlag")), "1");
    EXPECT_EQ(FlagText(row(id).StatusFlag), "2");
    EXPECT_EQ(f.storedText(id, QStringLiteral("StatusFlag")), "2");
    EXPECT_EQ(label("処理済テキスト")->text(), "取消");
    // The viewer is back at page 1, at 100 %, turned as stored.
    EXPECT_EQ(edit("edtPage")->text(), "1");
    EXPECT_EQ(pageOf(shown()), 1);
    EXPECT_EQ(bandOf(shown()), TBand::Bottom);

    // With automatic processing on, printing again also marks the row as processed.
    AppConfig.AutoProcessFlag = true;
    print();
    ASSERT_TRUE(queue.waitIdle());
    printed = printedPages(queue);
    ASSERT_EQ(printed.size(), 6);
    for (int page = 1; page <= 3; ++page)
        EXPECT_EQ(pageOf(printed[page + 2]), page);
    EXPECT_EQ(FlagText(row(id).PrintFlag), "1");
    EXPECT_EQ(FlagText(row(id).StatusFlag), "1");
    EXPECT_EQ(f.storedText(id, QStringLiteral("StatusFlag")), "1");
    EXPECT_TRUE(widget("処理済マーク")->isVisible());
    EXPECT_EQ(label("処理済テキスト")->text(), "処理済");
}

// Ten scanned pages go to the printer while the window paints on, without holding the pages
// in its own memory.
TEST_F(ViewerTest, TenPagesPrintWhileTheWindowPaintsOn)
{
    const TCupsQueue queue;
    REQUIRE_CUPS_QUEUE(queue);
    printOn(queue, false);
    TSampleRecipe r = recipe(QStringLiteral("<ten@test>"));
    r.PageFiles.clear();
    for (int page = 1; page <= 10; ++page)
        r.PageFiles.append({QStringLiteral("%1.jpg").arg(page, 2, 10, QLatin1Char('0')),
                            encoded(samplePage(page, 1240, 1754), "JPEG")}); // A4 at 150 dpi
    f.addRecipe(r);
    start();
    select(r.MessageId);

    const TPaintHeartbeat heartbeat(w);
    const double growth = PeakResidentGrowthMb([this] { print(); });
    EXPECT_LT(growth, 100);
    EXPECT_GT(heartbeat.Paints(), 20);
    EXPECT_LT(heartbeat.WorstHeldMs(), 100) << "measured: " << heartbeat.WorstGapMs() << " ms";
    ASSERT_TRUE(queue.waitIdle());
    const QList<QImage> printed = printedPages(queue);
    ASSERT_EQ(printed.size(), 10);
    for (int page = 1; page <= 10; ++page)
        EXPECT_EQ(pageOf(printed[page - 1]), (page - 1) % 3 + 1) << page;
    EXPECT_EQ(f.storedText(r.MessageId, QStringLiteral("PrintFlag")), "1");
}

// Pages the printing system refuses are not printed pages: the flags stay and the status line
// under the list says so, until a print of that row goes through. The viewer is refreshed all
// the same.
TEST_F(ViewerTest, PrintRefusedByTheQueueLeavesTheFlagsAndSaysSo)
{
    const TCupsQueue queue;
    REQUIRE_CUPS_QUEUE(queue);
    printOn(queue, true);
    const QString id = QStringLiteral("<refused@test>");
    f.addRecipe(recipe(id, 2));
    start();
    select(id);
    click("次のページ");
    type("edtZoom", QStringLiteral("150"));

    ASSERT_EQ(QProcess::execute(QStringLiteral("cupsreject"), {queue.name()}), 0);
    print();
    ASSERT_EQ(QProcess::execute(QStringLiteral("cupsaccept"), {queue.name()}), 0);
    EXPECT_EQ(FlagText(row(id).PrintFlag), "0");
    EXPECT_EQ(f.storedText(id, QStringLiteral("PrintFlag")), "0");
    EXPECT_EQ(f.storedText(id, QStringLiteral("StatusFlag")), "0");
    EXPECT_EQ(label("lblReceptionNote")->text(), "印刷できなかったページ：2件");
    EXPECT_TRUE(label("lblReceptionNote")->toolTip().contains("を印刷できませんでした"))
        << label("lblReceptionNote")->toolTip().toStdString();
    EXPECT_EQ(f.work().logLines().filter("印刷済みにしません(" + id + ")").size(), 1);
    // The viewer still shows the row anew: page 1 at 100 %.
    EXPECT_EQ(edit("edtPage")->text(), "1");
    EXPECT_EQ(edit("edtZoom")->text(), "100");

    print();
    ASSERT_TRUE(queue.waitIdle());
    EXPECT_EQ(queue.jobFiles().size(), 2);
    EXPECT_EQ(f.storedText(id, QStringLiteral("PrintFlag")), "1");
    EXPECT_EQ(f.storedText(id, QStringLiteral("StatusFlag")), "1");
    EXPECT_EQ(label("lblReceptionNote")->text(), QString());
}

// Only the pages the viewer holds for the row selected now are printed: a row without pages,
// selected while the button was still on for another row, prints nothing and stays unprinted;
// so does a row whose only file is no page.
TEST_F(ViewerTest, APrintOfNothingNeverMarksTheRowPrinted)
{
    const TCupsQueue queue;
    REQUIRE_CUPS_QUEUE(queue);
    printOn(queue, true);
    addRowsWithAndWithoutPages(QStringLiteral("0"));
    TSampleRecipe note = recipe(QStringLiteral("<note@test>"));
    note.PageFiles = {{QStringLiteral("note.txt"), QByteArray("Please call before noon.\n")}};
    f.addRecipe(note);
    start();
    select(QStringLiteral("<pages@test>"));
    TMyGrid &grid = Inspector::grdData(*w);
    grid.SetSelected(Inspector::FGridDataList(*w).IndexOfMessageId("<empty@test>"));

    click("処方箋を印刷する");
    // The viewer shows the selected row anew: without pages, nothing to print.
    EXPECT_EQ(label("lblMaxPage")->text(), "0");
    expectPictureButtons(false);

    select(note.MessageId);
    EXPECT_EQ(label("lblMaxPage")->text(), "1");
    print();
    ASSERT_TRUE(queue.waitIdle());
    EXPECT_TRUE(queue.jobFiles().isEmpty());
    for (const char *id : {"<empty@test>", "<pages@test>", "<note@test>"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(FlagText(row(id).PrintFlag), "0");
        EXPECT_EQ(f.storedText(id, QStringLiteral("PrintFlag")), "0");
        EXPECT_EQ(f.storedText(id, QStringLiteral("StatusFlag")), "0");
    }
    for (const char *id : {"<empty@test>", "<note@test>"}) {
        EXPECT_EQ(f.work()
                      .logLines()
                      .filter(QStringLiteral("印刷するページがないため、印刷済みにしません(%1)")
                                  .arg(QLatin1String(id)))
                      .size(),
                  1)
            << id;
    }
    EXPECT_EQ(label("lblReceptionNote")->text(), QString());
}

TEST_F(ViewerTest, TheWindowsTooltipPanelShowsKeywordsAtTheRightEdgeAndNothingWithout)
{
    f.addRecipe(recipe(QStringLiteral("<tip@test>")));
    start();
    auto *tip = w->findChild<TToolTipPanel *>();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->parentWidget(), w);
    EXPECT_FALSE(tip->isVisible());
    QPoint pointer;
    tip->SetCursorPos([&pointer] { return pointer; });
    const auto restOn = [&](const QWidget *target, int ticks) {
        pointer = target->mapToGlobal(target->rect().center());
        int shown = 0;
        for (int i = 0; i < ticks; ++i) {
            tip->TimerTick();
            shown += tip->isVisible() ? 1 : 0;
        }
        return shown;
    };

    // No control of the window carries a help keyword: resting anywhere shows nothing.
    for (const char *name :
         {"処方箋を印刷する", "edtZoom", "scrRecipe", "grdData", "設定画面を開く"})
        EXPECT_EQ(restOn(widget(name), 20), 0) << name;

    // Given one, it shows after the pointer rests, for eight ticks, held inside the right edge.
    QPushButton *print = button("処方箋を印刷する");
    print->setProperty("helpKeyword", QStringLiteral("選んだ処方箋の全ページを印刷します"));
    EXPECT_EQ(restOn(print, 2), 0);
    tip->TimerTick();
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->Text(), "選んだ処方箋の全ページを印刷します");
    EXPECT_EQ(tip->geometry().right() + 1, w->width());
    EXPECT_EQ(tip->y(), w->mapFromGlobal(pointer).y());

    // A pointer that moves at every tick never shows it.
    tip->hide();
    for (int i = 0; i < 12; ++i) {
        pointer = print->mapToGlobal(QPoint(10 + i % 2, 10));
        tip->TimerTick();
        EXPECT_FALSE(tip->isVisible()) << i;
    }
}

// A scanned prescription form, drawn for the screenshot.
QImage prescriptionScan(int page)
{
    QImage scan(1240, 1754, QImage::Format_RGB32);
    scan.fill(QColor(0xfb, 0xfa, 0xf6));
    QPainter painter(&scan);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(72);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 60, 1240, 110), Qt::AlignCenter, QStringLiteral("処　方　箋"));
    font.setPixelSize(30);
    font.setBold(false);
    painter.setFont(font);
    painter.setPen(QPen(Qt::black, 3));
    painter.drawRect(80, 200, 1080, 1460);
    const QStringList fields{QStringLiteral("患者氏名　山田 花子　様"),
                             QStringLiteral("生年月日　昭和45年 4月 1日"),
                             QStringLiteral("保険医療機関　さくら内科クリニック"),
                             QStringLiteral("交付年月日　令和 7年 6月 2日")};
    for (int i = 0; i < fields.size(); ++i) {
        painter.drawText(110, 270 + i * 70, fields[i]);
        painter.drawLine(80, 295 + i * 70, 1160, 295 + i * 70);
    }
    painter.drawText(110, 620, QStringLiteral("処方"));
    const QStringList drugs{QStringLiteral("Rp1. アムロジピン錠5mg　1錠"),
                            QStringLiteral("　　 1日1回 朝食後　28日分"),
                            QStringLiteral("Rp2. ロスバスタチン錠2.5mg　1錠"),
                            QStringLiteral("　　 1日1回 夕食後　28日分")};
    for (int i = 0; i < drugs.size(); ++i)
        painter.drawText(200, 700 + i * 60, drugs[i]);
    painter.drawText(110, 1600, QStringLiteral("%1 / 2 枚").arg(page));
    return scan;
}

// Not a check: saves the window showing a page with both marks, styled as the program is,
// for a person to look at (scripts/screenshot.sh runs it under Xvfb).
TEST_F(ViewerTest, Screenshot)
{
    const QString folder = qEnvironmentVariable("PELLORANTI_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set PELLORANTI_SCREENSHOT_DIR to save screenshots";
    QFile style(QStringLiteral(":/style/MyStyle.qss"));
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
    TSampleRecipe r;
    r.MessageId = QStringLiteral("<shot@test>");
    r.HospitalName = QStringLiteral("さくら内科クリニック");
    r.GenericFlag = QStringLiteral("1");
    r.StatusFlag = QStringLiteral("1");
    r.PrintFlag = QStringLiteral("1");
    r.Pages = {prescriptionScan(1), prescriptionScan(2)};
    f.addRecipe(r);
    start();
    w->SetBounds(40, 40, 1024, 568);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    select(r.MessageId);
    // The marks blink: take them at full opacity.
    control<QPropertyAnimation>("ジェネリック希望Animation")->setCurrentTime(0);
    control<QPropertyAnimation>("処理済マークAnimation")->setCurrentTime(0);
    QTest::qWait(100);
    control<QPropertyAnimation>("ジェネリック希望Animation")->setCurrentTime(0);
    control<QPropertyAnimation>("処理済マークAnimation")->setCurrentTime(0);
    QDir().mkpath(folder);
    EXPECT_TRUE(w->grab().save(QDir(folder).filePath(QStringLiteral("main-viewer.png"))));
    qApp->setStyleSheet(QString());
}

} // namespace
