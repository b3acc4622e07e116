// The sender check's store: known senders, the sender columns of the prescriptions, the
// settings beside the settings row, and what an older database gets on open.
#include "ConfigComparison.h"
#include "RecipeTestSupport.h"

#include <QSqlRecord>

namespace {

const QString Clinic = QStringLiteral("鶴亀クリニック");
const QString Address = QStringLiteral("rx@tsurukame.jp");

class KnownSenders : public TRecipeTest
{
protected:
    // Stores a one-page prescription from AHospital at AAddress with the check's result.
    void Receive(const QString &AId, const QString &AHospital, const QString &AAddress,
                 TSenderFlag AFlag)
    {
        WriteFiles(DmRecipe->GetImagePath(AId), {{QStringLiteral("p1.png"), "png"}});
        TGridData row;
        row.ReceiveDate = QStringLiteral("2026/05/01");
        row.ReceiveTime = QStringLiteral("09:00:00");
        row.HospitalName = AHospital;
        row.RecipeCount = 1;
        row.MessageId = AId;
        row.FromAddress = AAddress;
        row.SenderAuth = QStringLiteral("mx.google.com: dkim=pass");
        row.SenderFlag = AFlag;
        ASSERT_GT(row.InsertRecipe(), 0);
    }

    // Each row's Message-ID and sender flag as "id:flag", in list order.
    QStringList Flags(const TGridDataList &AList) const
    {
        QStringList flags;
        for (int i = 0; i < AList.Count(); ++i)
            flags << AList[i]->MessageId + QLatin1Char(':') + SenderFlagText(AList[i]->SenderFlag);
        return flags;
    }

    void Load() { FList.GetRecipe({}, {}, {}, QStringLiteral("受信日時"), QStringLiteral("ASC")); }
};

} // namespace

TEST_F(KnownSenders, RegisteringConfirmsTheRowAndTheSendersRowsThatLackedOnlyTheAddress)
{
    Receive(QStringLiteral("a"), Clinic, Address, TSenderFlag::NewSender);
    Receive(QStringLiteral("b"), Clinic, Address, TSenderFlag::NewSender);
    Receive(QStringLiteral("c"), Clinic, Address, TSenderFlag::Unauthenticated);
    Receive(QStringLiteral("d"), QStringLiteral("亀山医院"), Address, TSenderFlag::NewSender);
    Receive(QStringLiteral("e"), Clinic, QStringLiteral("other@tsurukame.jp"),
            TSenderFlag::NewSender);
    Load();
    ASSERT_EQ(FList[0]->FromAddress, Address);
    ASSERT_EQ(FList[0]->SenderAuth, QStringLiteral("mx.google.com: dkim=pass"));

    EXPECT_EQ(FList.RegisterSender(0), 2);
    const QStringList expected{"a:1", "b:1", "c:3", "d:2", "e:2"};
    EXPECT_EQ(Flags(FList), expected);
    TGridDataList reloaded;
    reloaded.GetRecipe({}, {}, {}, QStringLiteral("受信日時"), QStringLiteral("ASC"));
    EXPECT_EQ(Flags(reloaded), expected);
    EXPECT_EQ(DmRecipe->GetKnownSenderCount(Clinic, Address), 1);
    EXPECT_EQ(DmRecipe->GetKnownSenderCount(QStringLiteral("亀山医院"), Address), 0);
    EXPECT_EQ(DmRecipe->GetKnownSenderCount(Clinic, QStringLiteral("other@tsurukame.jp")), 0);

    // The clerk's choice on a row the server's results did not vouch for: that row alone.
    EXPECT_EQ(FList.RegisterSender(2), 1);
    EXPECT_EQ(Flags(FList), (QStringList{"a:1", "b:1", "c:1", "d:2", "e:2"}));
    EXPECT_EQ(DmRecipe->GetKnownSenders().size(), 1);
    EXPECT_EQ(FWork.logLines()
                  .filter(QStringLiteral("【送信者登録】:鶴亀クリニック "
                                         "rx@tsurukame.jp"))
                  .size(),
              2);
}

TEST_F(KnownSenders, SenderTextIsStoredAsItCameAndNeverRunAsSql)
{
    const QString hospital = QStringLiteral("O'Hara\"医院'); DROP TABLE TKnownSender; --");
    const QString address = QStringLiteral("'or'1'='1@example.jp");
    Receive(QStringLiteral("x"), hospital, address, TSenderFlag::NewSender);
    Receive(QStringLiteral("y"), Clinic, Address, TSenderFlag::NewSender);
    Load();
    EXPECT_EQ(FList.RegisterSender(0), 1);
    EXPECT_EQ(Flags(FList), (QStringList{"x:1", "y:2"}));
    const QList<TKnownSender> senders = DmRecipe->GetKnownSenders();
    ASSERT_EQ(senders.size(), 1);
    EXPECT_EQ(senders[0].HospitalName, hospital);
    EXPECT_EQ(senders[0].FromAddress, address);
    EXPECT_EQ(DmRecipe->GetKnownSenderCount(hospital, address), 1);
    EXPECT_EQ(DmRecipe->GetKnownSenderCount(Clinic, address), 0);
    EXPECT_TRUE(FailureLines().isEmpty());
}

TEST_F(KnownSenders, ASenderIsRemovedFromTheListAndItsRowsKeepTheirMark)
{
    Receive(QStringLiteral("a"), Clinic, Address, TSenderFlag::NewSender);
    Receive(QStringLiteral("b"), QStringLiteral("亀山医院"), QStringLiteral("k@kame.jp"),
            TSenderFlag::NewSender);
    Load();
    FList.RegisterSender(1);
    FList.RegisterSender(0);
    const QList<TKnownSender> senders = DmRecipe->GetKnownSenders();
    ASSERT_EQ(senders.size(), 2);
    EXPECT_EQ(senders[0].HospitalName, QStringLiteral("亀山医院"));
    EXPECT_EQ(senders[1].FromAddress, Address);
    EXPECT_FALSE(senders[1].RegisterDate.isEmpty());

    EXPECT_EQ(DmRecipe->DeleteKnownSender(Clinic, Address), 1);
    EXPECT_EQ(DmRecipe->DeleteKnownSender(Clinic, Address), 0);
    EXPECT_EQ(DmRecipe->GetKnownSenderCount(Clinic, Address), 0);
    EXPECT_EQ(DmRecipe->GetKnownSenders().size(), 1);
    Load();
    EXPECT_EQ(Flags(FList), (QStringList{"a:1", "b:1"}));
    EXPECT_EQ(FWork.logLines().filter(QStringLiteral("【送信者削除】:")).size(), 2);
}

TEST_F(KnownSenders, ARowWithoutAddressIsNotRegistered)
{
    Receive(QStringLiteral("a"), Clinic, QString(), TSenderFlag::NewSender);
    Load();
    EXPECT_EQ(FList.RegisterSender(0), -1);
    EXPECT_EQ(FList[0]->SenderFlag, TSenderFlag::NewSender);
    EXPECT_EQ(FailureLines(), QStringList{"TDmRecipe.RegisterSender:no From address"});
    EXPECT_TRUE(DmRecipe->GetKnownSenders().isEmpty());
}

// After an upgrade the old rows have no address and no mark; the check starts with no known
// sender and holds unconfirmed prescriptions back from printing.
TEST(SenderStore, AnOlderDatabaseGetsTheSenderTablesAndColumnsOnOpen)
{
    TTestWorkFolder work;
    for (const char *statement :
         {"DROP TABLE TKnownSender", "DROP TABLE XSenderCheck",
          "ALTER TABLE TRecipe DROP COLUMN FromAddress",
          "ALTER TABLE TRecipe DROP COLUMN SenderAuth",
          "ALTER TABLE TRecipe DROP COLUMN SenderFlag",
          "INSERT INTO XConfig(EMail, DataExpireDays) VALUES('rx@example.jp', 0)",
          "INSERT INTO TRecipe(ReceiveDate, No, HospitalName, MessageId) "
          "VALUES('2020/01/01', 1, '鶴亀クリニック', '<old@x>')"})
        work.execSql(QString::fromUtf8(statement));
    AppConfig = TAppConfig();
    TDmRecipe dm;
    EXPECT_EQ(AppConfig.EMail, QStringLiteral("rx@example.jp"));
    EXPECT_EQ(AppConfig.SenderCheck, TSenderCheckSettings());
    EXPECT_TRUE(AppConfig.SenderCheck.HoldUnconfirmedPrint);
    EXPECT_TRUE(dm.GetKnownSenders().isEmpty());
    TGridDataList list;
    ASSERT_EQ(list.GetRecipe({}, {}, {}, {}, {}), 1);
    EXPECT_EQ(list[0]->SenderFlag, TSenderFlag::Unchecked);
    EXPECT_TRUE(list[0]->FromAddress.isEmpty());
    EXPECT_TRUE(work.logLines().filter(QStringLiteral("TDmRecipe.")).isEmpty());
    // The settings block stays the sixteen lines it was.
    EXPECT_EQ(work.logLines().size(), 16);
}

TEST(SenderStore, TheSettingsAreSavedWithTheSettingsRowAndLoggedWhereTheyDiffer)
{
    TTestWorkFolder work;
    AppConfig = TAppConfig();
    {
        TDmRecipe dm;
        AppConfig.EMail = QStringLiteral("rx@example.jp");
        AppConfig.SenderCheck = {TOAuthProvider::Google, QStringLiteral("mx.google.com"), false};
        dm.SetConfig();
    }
    const TAppConfig saved = AppConfig;
    AppConfig = TAppConfig();
    {
        TDmRecipe dm;
        ExpectSameConfig(AppConfig, saved);
    }
    const QStringList lines = work.logLines();
    EXPECT_EQ(lines.filter(QStringLiteral("　認証結果の発行元:mx.google.com")).size(), 2);
    EXPECT_EQ(lines.filter(QStringLiteral("　未確認の送信者は自動印刷しない:0")).size(), 2);

    // Only "0" turns the hold off: a value that cannot be read keeps a forgery from printing.
    work.execSql(QStringLiteral("UPDATE XSenderCheck SET HoldUnconfirmedPrint = 'x', "
                                "Provider = '7'"));
    AppConfig = TAppConfig();
    TDmRecipe dm;
    EXPECT_TRUE(AppConfig.SenderCheck.HoldUnconfirmedPrint);
    EXPECT_EQ(AppConfig.SenderCheck.Provider, TOAuthProvider::Other);
    EXPECT_EQ(AppConfig.SenderCheck.AuthservId, QStringLiteral("mx.google.com"));
}
