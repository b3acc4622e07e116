#include "TestWorkFolder.h"
#include "ToolTipPanel.h"

#include <QFontInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A 400 x 300 window with controls along its edges and a tooltip panel driven tick by tick
// with a simulated mouse pointer.
class ToolTipTest : public ::testing::Test
{
protected:
    QWidget form;
    QPushButton *named = addButton("named", {150, 40, 100, 30}, QStringLiteral("登録する"));
    QPushButton *right = addButton("right", {300, 100, 100, 30}, QStringLiteral("右端のボタン"));
    QPushButton *left = addButton("left", {0, 140, 60, 30}, QStringLiteral("左端"));
    QPushButton *bottom = addButton("bottom", {150, 270, 100, 30}, QStringLiteral("下端"));
    QPushButton *empty = addButton("empty", {150, 180, 100, 30}, QString());
    QPushButton *none = addButton("none", {20, 40, 100, 30}, std::nullopt);
    TToolTipPanel *TT = new TToolTipPanel(&form);
    QPoint pointer{-1, -1};

    QPushButton *addButton(const char *name, const QRect &geometry,
                           const std::optional<QString> &keyword)
    {
        auto *button = new QPushButton(QString::fromLatin1(name), &form);
        button->setGeometry(geometry);
        if (keyword)
            button->setProperty("helpKeyword", *keyword);
        return button;
    }

    void SetUp() override
    {
        form.setGeometry(200, 150, 400, 300);
        TT->SetCursorPos([this] { return pointer; });
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    // Puts the pointer on a point of the form's client area.
    void pointAt(QPoint client) { pointer = form.mapToGlobal(client); }

    // Runs ticks and gives the 1-based numbers of the ticks after which the panel was shown.
    std::vector<int> tick(int count)
    {
        std::vector<int> shown;
        for (int i = 1; i <= count; ++i) {
            TT->TimerTick();
            if (TT->isVisible())
                shown.push_back(i);
        }
        return shown;
    }
};

const std::vector<int> ShownTicks{3, 4, 5, 6, 7, 8, 9, 10};

} // namespace

TEST_F(ToolTipTest, ARestingPointerShowsTheKeywordOnceForFourSeconds)
{
    const QTimer *timer = TT->findChild<QTimer *>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 500);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(TT->isVisible());
    EXPECT_TRUE(TT->testAttribute(Qt::WA_TransparentForMouseEvents));

    pointAt(named->geometry().center());
    EXPECT_EQ(tick(40), ShownTicks) << "20 s of rest: shown from 1 to 5 s only";
    EXPECT_EQ(TT->Text(), QStringLiteral("登録する"));

    pointAt(named->geometry().center() + QPoint(3, 0));
    EXPECT_EQ(tick(12), ShownTicks) << "a move starts it again";
}

// A resting pointer with nothing more to show costs no wake-ups: the looks stop until the mouse
// moves over the program's windows.
TEST_F(ToolTipTest, TheLooksStopOnceNothingIsDueAndAMouseMoveStartsThem)
{
    const QTimer *timer = TT->findChild<QTimer *>();
    ASSERT_NE(timer, nullptr);
    pointAt(named->geometry().center());
    EXPECT_EQ(tick(10), ShownTicks);
    EXPECT_TRUE(timer->isActive());
    tick(1);
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(TT->isVisible());

    QTest::mouseMove(&form, QPoint(20, 20));
    EXPECT_TRUE(timer->isActive());
    tick(1);
    pointAt(named->geometry().center() + QPoint(1, 0));
    EXPECT_EQ(tick(3), std::vector<int>{3}) << "counted from the move";
}

TEST_F(ToolTipTest, NeverShowsWithoutAKeywordOrWhileThePointerKeepsMoving)
{
    pointAt(empty->geometry().center());
    EXPECT_TRUE(tick(20).empty()) << "empty keyword";
    pointAt(none->geometry().center());
    EXPECT_TRUE(tick(20).empty()) << "no keyword";
    pointAt({130, 120});
    EXPECT_TRUE(tick(20).empty()) << "no control";

    // Moved between two ticks every time, as when it moves every 400 ms.
    for (int i = 0; i < 20; ++i) {
        pointAt(named->geometry().center() + QPoint(i % 2, 0));
        EXPECT_TRUE(tick(1).empty()) << i;
    }
}

TEST_F(ToolTipTest, ThePanelIsCentredBelowThePointerWithRightAndBottomEdgesInside)
{
    // A CJK face at 20 px: each of the four characters of "登録する" advances 20 px, and a
    // line is 29 px high. The panel adds 5 px on each side, and 12 px for the callout.
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(20);
    ASSERT_EQ(QFontInfo(font).family(), "Noto Sans CJK JP") << "fonts-noto-cjk is not installed";
    TT->setFont(font);

    // Middle of the form: centred on the pointer, top at the pointer.
    const QPoint middle = named->geometry().center();
    pointAt(middle);
    tick(3);
    ASSERT_TRUE(TT->isVisible());
    EXPECT_EQ(TT->Text(), "登録する");
    EXPECT_EQ(TT->size(), QSize(80 + 10, 29 + 10 + 12));
    EXPECT_NEAR(TT->geometry().center().x(), middle.x(), 1);
    EXPECT_EQ(TT->y(), middle.y());

    // Near the right edge: the right edges touch.
    pointAt({397, right->geometry().center().y()});
    tick(3);
    ASSERT_TRUE(TT->isVisible());
    EXPECT_EQ(TT->x() + TT->width(), form.width());

    // Near the left edge: it sticks out, by up to half its width.
    const int leftX = 2;
    pointAt({leftX, left->geometry().center().y()});
    tick(3);
    ASSERT_TRUE(TT->isVisible());
    EXPECT_LT(TT->x(), 0);
    EXPECT_NEAR(TT->x(), leftX - TT->width() / 2.0, 1);

    // Near the bottom edge: the bottom edges touch.
    pointAt({200, 295});
    tick(3);
    ASSERT_TRUE(TT->isVisible());
    EXPECT_EQ(TT->Text(), QStringLiteral("下端"));
    EXPECT_EQ(TT->y() + TT->height(), form.height());
}
