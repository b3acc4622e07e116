// Who sent a prescription, as the clerk sees it in the real window: the list's mark and
// tooltip, the viewer's mark, and "この送信者を登録" from the button and the row's menu.
#include "MainWindowFixture.h"

#include "UGridDataList.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Inspector = TfrmMainInspector;

// Name and address together identify a registered sender. The tests pair this clinic's name with a
// strange address, and that address with another hospital's name.
const QString Clinic = QStringLiteral("鶴亀クリニック");
const QString Forger = QStringLiteral("rx@evil.example");

// Rows are added before start(), which builds the window on them; FWindow and FGrid are null until
// then. mark() and button() describe the selected row, so select() has to come first, while
// cell(), hint() and flag() work on any row.
class SenderMark : public ::testing::Test
{
protected:
    // Rows in the list's order (newest first): the last added is row 0.
    void add(const QString &AHospital, const QString &AAddress, TSenderFlag AFlag,
             const QString &AAuth = {})
    {
        TSampleRecipe recipe;
        recipe.HospitalName = AHospital;
        recipe.FromAddress = AAddress;
        recipe.SenderAuth = AAuth;
        recipe.SenderFlag = AFlag;
        FFixture.addRecipe(recipe);
    }

    void start()
    {
        FWindow = &FFixture.start();
        FGrid = &Inspector::grdData(*FWindow);
    }

    QVariant data(int ARow, int ACol, int ARole) const
    {
        return FGrid->model()->index(ARow, ACol).data(ARole);
    }
    // Column 2 shows the hospital's name with the mark in front; the tooltip about the sender is
    // on column 4.
    QString cell(int ARow) const { return data(ARow, 2, Qt::DisplayRole).toString(); }
    QString hint(int ARow) const { return data(ARow, 4, Qt::ToolTipRole).toString(); }

    void select(int ARow)
    {
        FGrid->SetSelected(ARow);
        FWindow->grdDataSelChanged();
    }

    QFrame *mark() const { return FFixture.find<QFrame>(QStringLiteral("送信者未確認マーク")); }
    QPushButton *button() const
    {
        return FFixture.find<QPushButton>(QStringLiteral("この送信者を登録"));
    }

    // This is the flag in the window's list, not the one in the database, which has to be checked
    // separately.
    TSenderFlag flag(int ARow) const
    {
        return Inspector::FGridDataList(*FWindow)[ARow]->SenderFlag;
    }

    // Opens the row's menu as a right click does; the menu, or none.
    QMenu *openMenu(int ARow)
    {
        // The menu is asked for by emitting the grid's signal, with no real click. A closed menu
        // is still found here until it is deleted, so a test lets the event loop run before
        // opening the next.
        const QRect rect = FGrid->visualRect(FGrid->model()->index(ARow, 2));
        emit FGrid->customContextMenuRequested(rect.center());
        return FGrid->findChild<QMenu *>(QStringLiteral("grdDataMenu"));
    }

    TMainWindowFixture FFixture;
    TfrmMain *FWindow = nullptr;
    TMyGrid *FGrid = nullptr;
};

} // namespace

TEST_F(SenderMark, EachRowShowsWhatIsKnownOfItsSender)
{
    // The five rows are listed in reverse: this one, added first, becomes row 4, and the last
    // becomes row 0.
    add(QStringLiteral("古い病院"), {}, TSenderFlag::Unchecked);
    add(Clinic, QStringLiteral("rx@tsurukame.jp"), TSenderFlag::Confirmed);
    add(Clinic, {}, TSenderFlag::NewSender);
    add(Clinic, QStringLiteral("rx@tsurukame.jp"), TSenderFlag::Unauthenticated,
        QStringLiteral("mx.google.com: dkim=fail"));
    add(Clinic, Forger, TSenderFlag::NewSender);
    start();

    struct TRowCase
    {
        int Row;
        const char *Cell;
        bool Marked;
        // Kept apart from Marked because of row 2: its sender is unconfirmed, but without an
        // address there is nothing to register, so the mark shows and the button does not.
        bool Button;
        QStringList HintLines; // each must be in the tooltip
    };
    const TRowCase cases[] = {
        {0,
         "【未確認】鶴亀クリニック",
         true,
         true,
         {"送信者：rx@evil.example", "この病院名では登録されていないアドレス",
          "「この送信者を登録」"}},
        {1,
         "【未確認】鶴亀クリニック",
         true,
         true,
         {"送信者：rx@tsurukame.jp", "認証結果：mx.google.com: dkim=fail",
          "認証結果で確かめられません"}},
        {2, "【未確認】鶴亀クリニック", true, false, {"（アドレスなし）"}},
        {3, "鶴亀クリニック", false, false, {"送信者：rx@tsurukame.jp", "確認済みの送信者です"}},
        {4, "古い病院", false, false, {}},
    };
    for (const TRowCase &c : cases) {
        SCOPED_TRACE(c.Row);
        select(c.Row);
        EXPECT_EQ(cell(c.Row), QString::fromUtf8(c.Cell));
        // An invalid value means the model sets no colour of its own. Only the name cell is
        // coloured; column 4 stays plain even on a marked row.
        EXPECT_EQ(data(c.Row, 2, Qt::ForegroundRole).isValid(), c.Marked);
        EXPECT_EQ(data(c.Row, 2, Qt::BackgroundRole).isValid(), c.Marked);
        EXPECT_EQ(data(c.Row, 4, Qt::ForegroundRole).isValid(), false);
        // isHidden() tells whether the widget itself was hidden, whatever the state of its
        // parents.
        EXPECT_EQ(!mark()->isHidden(), c.Marked);
        EXPECT_EQ(!button()->isHidden(), c.Button);
        // An empty list runs no check in the loop below, so row 4's missing tooltip has to be
        // tested here.
        EXPECT_EQ(hint(c.Row).isEmpty(), c.HintLines.isEmpty());
        for (const QString &line : c.HintLines)
            EXPECT_TRUE(hint(c.Row).contains(line)) << hint(c.Row).toStdString();
    }
    EXPECT_EQ(FFixture.find<QLabel>(QStringLiteral("送信者未確認テキスト"))->text(),
              QStringLiteral("送信者未確認"));
    // Beside the generic and status marks, and filled where they are outlined.
    EXPECT_TRUE(mark()->property("filledMark").toBool());
    EXPECT_FALSE(
        FFixture.find<QFrame>(QStringLiteral("処理済マーク"))->property("filledMark").toBool());
}

TEST_F(SenderMark, TheButtonConfirmsTheRowAndTheSendersOtherRowsButNotAForgery)
{
    // Listed in reverse, this is row 3, the other hospital is row 2, and the two alike are rows 1
    // and 0. Only row 0 is clicked.
    add(Clinic, Forger, TSenderFlag::Unauthenticated);
    add(QStringLiteral("亀山医院"), Forger, TSenderFlag::NewSender);
    add(Clinic, Forger, TSenderFlag::NewSender);
    add(Clinic, Forger, TSenderFlag::NewSender);
    start();
    select(0);
    ASSERT_FALSE(button()->isHidden());
    QTest::mouseClick(button(), Qt::LeftButton);

    EXPECT_EQ(flag(0), TSenderFlag::Confirmed);
    EXPECT_EQ(flag(1), TSenderFlag::Confirmed);
    EXPECT_EQ(flag(2), TSenderFlag::NewSender); // another hospital's name
    EXPECT_EQ(flag(3), TSenderFlag::Unauthenticated); // the server's results said no
    EXPECT_EQ(cell(1), Clinic);
    EXPECT_TRUE(mark()->isHidden());
    EXPECT_TRUE(button()->isHidden());
    // Two rows were confirmed, but the pair of name and address is registered once.
    EXPECT_EQ(DmRecipe->GetKnownSenderCount(Clinic, Forger), 1);
    // Row 1 was not the row clicked, so this shows that the change to the sender's other rows also
    // reached the database.
    EXPECT_EQ(FFixture.storedText(Inspector::FGridDataList(*FWindow)[1]->MessageId,
                                  QStringLiteral("SenderFlag")),
              QStringLiteral("1"));
}

TEST_F(SenderMark, TheRowsMenuOffersTheCommandOnUnconfirmedRowsOnly)
{
    add(Clinic, {}, TSenderFlag::NewSender);
    add(Clinic, QStringLiteral("rx@tsurukame.jp"), TSenderFlag::Confirmed);
    add(Clinic, Forger, TSenderFlag::NewSender);
    start();
    // Starting on another row makes the move to row 0 visible when its menu opens.
    select(1);

    EXPECT_EQ(openMenu(1), nullptr);
    QMenu *menu = openMenu(0);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(FGrid->Selected(), 0); // the row clicked is the one shown
    EXPECT_FALSE(mark()->isHidden());
    auto *action = menu->findChild<QAction *>(QStringLiteral("この送信者を登録"));
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());
    // Triggered directly, without a click on the menu, so the menu has to be closed by hand
    // afterwards.
    action->trigger();
    menu->close();
    EXPECT_EQ(flag(0), TSenderFlag::Confirmed);
    EXPECT_TRUE(mark()->isHidden());
    QTest::qWait(0); // the closed menu is deleted

    // Without an address there is nothing to register.
    menu = openMenu(2);
    ASSERT_NE(menu, nullptr);
    // The row is unconfirmed and so still gets its menu, but with the command disabled.
    EXPECT_FALSE(menu->findChild<QAction *>(QStringLiteral("この送信者を登録"))->isEnabled());
    menu->close();
}

TEST_F(SenderMark, MarkupASenderWroteIsShownAsText)
{
    // The tag sits inside the quoted part of the address, and another in the results, so both
    // texts that reach the tooltip are tried.
    add(QStringLiteral("<b>偽</b>病院"), QStringLiteral("\"<img src=x>\"@evil.example"),
        TSenderFlag::NewSender, QStringLiteral("mx.google.com: <i>none</i>"));
    start();
    select(0);
    // The list and the viewer each show a tooltip. Qt takes text with tags for rich text, so the
    // sender's characters must arrive escaped in both.
    for (const QString &tooltip : {hint(0), mark()->toolTip()}) {
        EXPECT_FALSE(tooltip.contains(QStringLiteral("<img"))) << tooltip.toStdString();
        EXPECT_FALSE(tooltip.contains(QStringLiteral("<i>"))) << tooltip.toStdString();
        EXPECT_TRUE(tooltip.contains(QStringLiteral("&lt;img src=x&gt;"))) << tooltip.toStdString();
    }
    // The cell's text is not escaped: it keeps the tags as written, since escaping would show the
    // clerk &lt;b&gt; instead of the name.
    EXPECT_EQ(cell(0), QStringLiteral("【未確認】<b>偽</b>病院"));
}
