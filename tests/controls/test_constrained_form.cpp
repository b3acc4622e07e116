#include "ConstrainedForm.h"
#include "TestWorkFolder.h"

#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

inline void PrintTo(const QRect &r, std::ostream *os)
{
    *os << '(' << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height() << ')';
}

namespace {

struct Limits
{
    int minLeft = 0, maxLeft = 0, minTop = 0, maxTop = 0;
    int minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
};

void apply(TFormConstraints &c, const Limits &l)
{
    c.SetMinLeft(l.minLeft);
    c.SetMaxLeft(l.maxLeft);
    c.SetMinTop(l.minTop);
    c.SetMaxTop(l.maxTop);
    c.SetMinWidth(l.minWidth);
    c.SetMaxWidth(l.maxWidth);
    c.SetMinHeight(l.minHeight);
    c.SetMaxHeight(l.maxHeight);
}

QRect bounds(const TConstrainedForm &form)
{
    return {form.Left(), form.Top(), form.Width(), form.Height()};
}

// The window system moves and sizes the native window, as when the user drags its frame.
void userSetsBounds(QWindow &native, const QRect &frameBounds)
{
    native.setFramePosition(frameBounds.topLeft());
    native.resize(frameBounds.size());
}

// Lets events run until the form has the expected bounds (or a time-out), then compares.
void expectBoundsSoon(const TConstrainedForm &form, const QRect &expected)
{
    (void)QTest::qWaitFor([&] { return bounds(form) == expected; }, 2000);
    EXPECT_EQ(bounds(form), expected);
}

// Counts the calls of SetBounds.
class TCountingForm : public TConstrainedForm
{
public:
    int calls = 0;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override
    {
        ++calls;
        TConstrainedForm::SetBounds(ALeft, ATop, AWidth, AHeight);
    }
};

// Like the main window: widths below 1024 become 1024 before the limits apply.
class TWideForm : public TConstrainedForm
{
public:
    int calls = 0;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override
    {
        ++calls;
        TConstrainedForm::SetBounds(ALeft, ATop, std::max(AWidth, 1024), AHeight);
    }
};

} // namespace

TEST(ConstrainedForm, SetBoundsClampsEachValueMaximumAfterMinimum)
{
    struct Case
    {
        const char *name;
        Limits limits;
        QRect requested;
        QRect expected;
    };
    const Case cases[] = {
        {"no limits", {}, {-40, -30, 300, 200}, {-40, -30, 300, 200}},
        {"min width", {.minWidth = 1024}, {10, 20, 800, 300}, {10, 20, 1024, 300}},
        {"max below min, narrow",
         {.minWidth = 500, .maxWidth = 400},
         {0, 0, 300, 300},
         {0, 0, 400, 300}},
        {"max below min, between",
         {.minWidth = 500, .maxWidth = 400},
         {0, 0, 450, 300},
         {0, 0, 400, 300}},
        {"max below min, wide",
         {.minWidth = 500, .maxWidth = 400},
         {0, 0, 900, 300},
         {0, 0, 400, 300}},
        {"min left 0 is no limit", {.minLeft = 0}, {-100, 5, 300, 200}, {-100, 5, 300, 200}},
        {"min left 10", {.minLeft = 10}, {0, 5, 300, 200}, {10, 5, 300, 200}},
        {"max left and top", {.maxLeft = 50, .maxTop = 60}, {80, 90, 300, 200}, {50, 60, 300, 200}},
        {"height limits", {.minHeight = 568, .maxHeight = 700}, {0, 0, 300, 900}, {0, 0, 300, 700}},
        {"negative limits are no limits",
         {.minLeft = -5, .minWidth = -1},
         {-50, 0, 120, 200},
         {-50, 0, 120, 200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TConstrainedForm form;
        apply(*form.Constraints(), c.limits);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        const QRect &r = c.requested;
        form.SetBounds(r.x(), r.y(), r.width(), r.height());
        EXPECT_EQ(bounds(form), c.expected);
    }
}

TEST(ConstrainedForm, PropertySettersGoThroughTheOverriddenSetBounds)
{
    TWideForm form;
    form.Constraints()->SetMinLeft(10);
    form.SetBounds(20, 20, 1100, 600);
    form.calls = 0;

    form.SetWidth(800);
    EXPECT_EQ(form.Width(), 1024);
    form.SetLeft(0);
    EXPECT_EQ(form.Left(), 10);
    form.SetTop(-5);
    EXPECT_EQ(form.Top(), -5);
    form.SetHeight(300);
    EXPECT_EQ(form.Height(), 300);
    EXPECT_EQ(form.calls, 4);
    EXPECT_EQ(bounds(form), QRect(10, -5, 1024, 300));
}

TEST(ConstrainedForm, UserMovesAndResizesOutsideTheLimitsSnapBack)
{
    TCountingForm form;
    TFormConstraints &c = *form.Constraints();
    c.SetMinLeft(10);
    c.SetMaxTop(200);
    c.SetMinWidth(500);
    c.SetMinHeight(300);
    form.SetBounds(50, 50, 600, 400);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // The window system reports a move and a resize, as after the user dragged the window.
    QWindow &native = *form.windowHandle();
    userSetsBounds(native, QRect(-30, 500, 200, 100));
    expectBoundsSoon(form, QRect(10, 200, 500, 300));
    EXPECT_EQ(QRect(native.framePosition(), native.size()), QRect(10, 200, 500, 300));

    // A change inside the limits stays as the user made it, and passes through SetBounds too.
    form.calls = 0;
    userSetsBounds(native, QRect(40, 60, 700, 450));
    expectBoundsSoon(form, QRect(40, 60, 700, 450));
    EXPECT_GE(form.calls, 1);
}

TEST(ConstrainedForm, ShowingAWindowMovedPastTheLimitsClampsIt)
{
    TConstrainedForm form;
    form.Constraints()->SetMinLeft(30);
    form.Constraints()->SetMinWidth(400);
    form.move(0, 10); // bypasses SetBounds
    form.resize(200, 300);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    expectBoundsSoon(form, QRect(30, 10, 400, 300));
}
