// Automatic printing during the reception, on the real CUPS test queue: which pages print and
// which flags the new row gets.
#include "CupsQueue.h"
#include "DovecotServer.h"
#include "ReceptionTestSupport.h"

namespace {

struct TPrintCase
{
    bool AutoPrint;
    bool AutoProcess;
    QString PrintFlag;
    QString StatusFlag;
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
    mail.Attachments = {{QStringLiteral("p1.png"), PagePng(1)},
                        {QStringLiteral("p2.png"), PagePng(2)}};
    FServer->deposit(mail.toBytes());
    StartOnDovecot(false, [&](TAppConfig &config) {
        config.AutoPrintFlag = c.AutoPrint;
        config.AutoProcessFlag = c.AutoProcess;
        config.OutputPrinterName = queue.name();
    });

    const QStringList lines = ReceiveManually();
    const auto stored = Stored(QStringLiteral("<printed@test>"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->PrintFlag, c.PrintFlag);
    EXPECT_EQ(stored->StatusFlag, c.StatusFlag);
    ASSERT_TRUE(queue.waitIdle());
    EXPECT_EQ(queue.jobFiles().size(), c.AutoPrint ? 2 : 0);
    EXPECT_EQ(lines.filter(QStringLiteral("【処方箋印刷】:")).size(), c.AutoPrint ? 2 : 0);
    EXPECT_TRUE(lines.filter(QStringLiteral("TDmRecipe.PrintImage:")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ReceptionPrinting,
    ::testing::Values(TPrintCase{true, false, QStringLiteral("1"), QStringLiteral("0")},
                      TPrintCase{true, true, QStringLiteral("1"), QStringLiteral("1")},
                      TPrintCase{false, true, QStringLiteral("0"), QStringLiteral("0")}));
