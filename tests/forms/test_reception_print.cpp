// Automatic printing during the reception, on the real CUPS test queue: which pages print,
// only after the row is stored, and which flags the new row gets.
#include "CupsQueue.h"
#include "DovecotServer.h"
#include "ReceptionTestSupport.h"
#include "RecipeReception.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

namespace {

struct TPrintCase
{
    bool AutoPrint;
    bool AutoProcess;
    QString PrintFlag;
    QString StatusFlag;
    bool Rejecting = false; // the queue refuses new jobs (cupsreject)
};

class ReceptionPrinting : public TDovecotReceptionTest,
                          public ::testing::WithParamInterface<TPrintCase>
{
};

} // namespace

TEST_P(ReceptionPrinting, AutoSettingsDecidePrintingAndFlags)
{
    const TPrintCase &c = GetParam();
    const TCupsQueue queue;
    REQUIRE_CUPS_QUEUE(queue);
    queue.clearJobs();
    TTestMail mail;
    mail.MessageId = QStringLiteral("<printed@test>");
    mail.Attachments = {{QStringLiteral("p2.png"), PagePng(2)},
                        {QStringLiteral("p1.png"), PagePng(1)}};
    FServer->deposit(mail.toBytes());
    FServer->deposit(
        Prescription(QStringLiteral("<refused@test>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    StartOnDovecot(false, [&](TAppConfig &config) {
        config.AutoPrintFlag = c.AutoPrint;
        config.AutoProcessFlag = c.AutoProcess;
        config.OutputPrinterName = queue.name();
    });
    // A mail whose row cannot be stored is never printed.
    FWindow.work().execSql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON TRecipe WHEN "
                                          "NEW.MessageId = '<refused@test>' BEGIN "
                                          "SELECT RAISE(ABORT, 'refused'); END"));
    if (c.Rejecting) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("cupsreject"), {queue.name()}), 0);
    }
    const auto accept = qScopeGuard([&] {
        if (c.Rejecting)
            QProcess::execute(QStringLiteral("cupsaccept"), {queue.name()});
    });

    const QStringList lines = ReceiveManually();
    const auto stored = Stored(QStringLiteral("<printed@test>"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->PrintFlag, c.PrintFlag);
    EXPECT_EQ(stored->StatusFlag, c.StatusFlag);
    ASSERT_TRUE(queue.waitIdle());
    const int printed = c.AutoPrint && !c.Rejecting ? 2 : 0;
    EXPECT_EQ(queue.jobFiles().size(), printed);
    // Stored first, then printed in the viewer's page order.
    const QStringList order =
        lines.filter(QRegularExpression(QStringLiteral("【処方箋印刷】|鶴亀クリニック 2枚")));
    const QString folder = DmRecipe->GetImagePath(QStringLiteral("<printed@test>"));
    QStringList expected{QStringLiteral("【処方箋受信】:鶴亀クリニック 2枚")};
    if (c.AutoPrint)
        expected << QStringLiteral("【処方箋印刷】:") + folder + QStringLiteral("p1.png")
                 << QStringLiteral("【処方箋印刷】:") + folder + QStringLiteral("p2.png");
    EXPECT_EQ(order, expected);
    EXPECT_EQ(lines.filter(QStringLiteral("TDmRecipe.PrintImage:")).size(), c.Rejecting ? 2 : 0);
    EXPECT_EQ(TheReception().NotPrinted().size(), c.Rejecting ? 2 : 0);
    EXPECT_EQ(StatusText("lblReceptionNote"),
              c.Rejecting
                  ? QStringLiteral("受信できなかったメール：1件　印刷できなかったページ：2件")
                  : QStringLiteral("受信できなかったメール：1件"));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ReceptionPrinting,
    ::testing::Values(TPrintCase{true, false, QStringLiteral("1"), QStringLiteral("0")},
                      TPrintCase{true, true, QStringLiteral("1"), QStringLiteral("1")},
                      TPrintCase{false, true, QStringLiteral("0"), QStringLiteral("0")},
                      TPrintCase{true, true, QStringLiteral("0"), QStringLiteral("0"), true}));
