/*
 * Sets up a test's database and opens the main window on it. The constructor stores default
 * settings; a test may replace them and add recipes, and only then does start() create the data
 * module, the window and the settings dialog. The SQL here opens its own connection on the work
 * folder's database path, so it needs none of those objects. stop() takes everything down again
 * and also runs from the destructor.
 */
#include "MainWindowFixture.h"
#include "PageDrawer.h"
#include "PrintQueue.h"
#include "RecipeImage.h"
#include "WallClock.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDate>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Runs a query that is already prepared and bound. A failure becomes an exception with the
// driver's text, so a bad insert shows up at its cause and not later as a missing row.
void mustExec(QSqlQuery &q)
{
    if (!q.exec())
        throw std::runtime_error(q.lastError().text().toStdString());
}

} // namespace

bool TfrmMainInspector::ViewerBusy(TfrmMain &w)
{
    // Either part can be busy while the other is idle, so both have to be done before the viewer
    // counts as settled.
    return w.FPageDrawer->Busy() || w.imgRecipe->Drawing();
}

bool TfrmMainInspector::Printing(TfrmMain &w)
{
    return w.FPrintQueue->Busy();
}

pid_t TfrmMainInspector::ViewerHelperPid(TfrmMain &w)
{
    return w.FPageDrawer->HelperPid();
}

TMainWindowFixture::TMainWindowFixture()
{
    storeSettings(defaultSettings());
}

TAppConfig TMainWindowFixture::defaultSettings()
{
    TAppConfig config;
    config.EMail = QStringLiteral("rx@localhost");
    config.Pop3Server = QStringLiteral("localhost");
    config.Pop3PortNo = 110;
    config.UserId = QStringLiteral("rx");
    config.Password = QStringLiteral("secret");
    // A string, stored as it stands, unlike the bool flags that storeSettings() turns into "1" or
    // "0".
    config.ImageSpinFlag = QStringLiteral("0");
    return config;
}

QString TMainWindowFixture::storedText(const QString &messageId, const QString &column) const
{
    QString value;
    WithDatabaseConnection(FWork.databasePath(), [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        // A column name cannot be a bound value, so it is pasted into the SQL and has to be a real
        // column of TRecipe. The result is an empty string both for a missing row and for a NULL
        // column.
        q.prepare(QStringLiteral("SELECT %1 FROM TRecipe WHERE MessageId = ?").arg(column));
        q.addBindValue(messageId);
        mustExec(q);
        if (q.next())
            value = q.value(0).toString();
    });
    return value;
}

TMainWindowFixture::~TMainWindowFixture()
{
    // Members are destroyed after this body, so the window closes while the work folder still
    // exists.
    stop();
}

void TMainWindowFixture::storeSettings(const TAppConfig &c)
{
    WithDatabaseConnection(FWork.databasePath(), [&c](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("DELETE FROM XConfig"));
        q.prepare(QStringLiteral(
            "INSERT INTO XConfig(EMail, Pop3Server, Pop3Protocol, Pop3PortNo, UserId, Password, "
            "MailLeaveFlag, MailExpireDays, MailReceiveInterval, AutoPrintFlag, "
            "OutputPrinterName, AutoDisplayFlag, AutoProcessFlag, ImageSpinFlag, DataExpireDays) "
            "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
        const auto flag = [](bool b) {
            return b ? QStringLiteral("1") : QStringLiteral("0");
        };
        // Values bind by position: the order must match the column list above. A new setting needs
        // its column, its placeholder and its value at the same place in all three.
        for (const QVariant &v :
             {QVariant(c.EMail), QVariant(c.Pop3Server), QVariant(Pop3ProtocolText(c.Pop3Protocol)),
              QVariant(c.Pop3PortNo), QVariant(c.UserId), QVariant(c.Password),
              QVariant(flag(c.MailLeaveFlag)), QVariant(c.MailExpireDays),
              QVariant(c.MailReceiveInterval), QVariant(flag(c.AutoPrintFlag)),
              QVariant(c.OutputPrinterName), QVariant(flag(c.AutoDisplayFlag)),
              QVariant(flag(c.AutoProcessFlag)), QVariant(c.ImageSpinFlag),
              QVariant(c.DataExpireDays)})
            q.addBindValue(v);
        mustExec(q);
        q.exec(QStringLiteral("DELETE FROM XSenderCheck"));
        // Preparing again drops the bindings of the XConfig insert, so these three values count
        // from the first placeholder.
        q.prepare(QStringLiteral("INSERT INTO XSenderCheck(Provider, AuthservId, "
                                 "HoldUnconfirmedPrint) VALUES(?,?,?)"));
        for (const QVariant &v : {QVariant(OAuthProviderText(c.SenderCheck.Provider)),
                                  QVariant(c.SenderCheck.AuthservId),
                                  QVariant(flag(c.SenderCheck.HoldUnconfirmedPrint))})
            q.addBindValue(v);
        mustExec(q);
    });
}

void TMainWindowFixture::addRecipe(const TSampleRecipe &r)
{
    // Advances for samples with their own MessageId too: if the second of three brings one, the
    // generated ones are <1@test> and <3@test>.
    const int id = FNextId++;
    // Dates are compared as text when the day's rows are counted, so a sample's own date should be
    // zero-padded as well: 2024/1/5 and 2024/01/05 would be two days.
    const QString date = r.ReceiveDate.isEmpty()
        ? WallClockToday().toString(QStringLiteral("yyyy/MM/dd"))
        : r.ReceiveDate;
    const QString messageId =
        r.MessageId.isEmpty() ? QStringLiteral("<%1@test>").arg(id) : r.MessageId;
    QList<std::pair<QString, QByteArray>> files = r.PageFiles;
    // PageFiles wins over Pages. With both empty the recipe is stored with no page and a
    // RecipeCount of 0.
    if (files.isEmpty()) {
        for (int page = 1; page <= r.Pages.size(); ++page) {
            const QImage image = r.Pages[page - 1].isNull() ? pagePicture(page) : r.Pages[page - 1];
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            files.append({QStringLiteral("page%1.png").arg(page), bytes});
        }
    }
    WithDatabaseConnection(FWork.databasePath(), [&](QSqlDatabase &db) {
        QSqlQuery count(db);
        count.prepare(QStringLiteral("SELECT COUNT(*) FROM TRecipe WHERE ReceiveDate = ?"));
        count.addBindValue(date);
        mustExec(count);
        count.next();
        // Numbers run from 1 within each date: with three rows already stored for the day, the new
        // one gets 4. This relies on rows only being added.
        const int no = count.value(0).toInt() + 1;
        count.finish();

        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "INSERT INTO TRecipe(ReceiveDate, No, ReceiveTime, HospitalName, ArrivalTimeFlag, "
            "RecipeCount, GenericFlag, PrintFlag, StatusFlag, ImageSpinStatus, MessageId, "
            "FromAddress, SenderAuth, SenderFlag) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
        for (const QVariant &v :
             {QVariant(date), QVariant(no), QVariant(r.ReceiveTime), QVariant(r.HospitalName),
              QVariant(r.ArrivalTimeFlag), QVariant(int(files.size())), QVariant(r.GenericFlag),
              QVariant(r.PrintFlag), QVariant(r.StatusFlag), QVariant(r.ImageSpinStatus),
              QVariant(messageId), QVariant(r.FromAddress), QVariant(r.SenderAuth),
              QVariant(SenderFlagText(r.SenderFlag))})
            q.addBindValue(v);
        mustExec(q);

        // PageNo starts at 1 and the list at 0, so page 1 is files[0]. Date and No tie the page to
        // its TRecipe row.
        for (int page = 1; page <= files.size(); ++page) {
            const auto &[fileName, bytes] = files[page - 1];
            QSqlQuery p(db);
            p.prepare(QStringLiteral("INSERT INTO TRecipeImage(ReceiveDate, No, PageNo, "
                                     "FileName, RecipeImage) VALUES(?,?,?,?,?)"));
            for (const QVariant &v : {QVariant(date), QVariant(no), QVariant(page),
                                      QVariant(fileName), QVariant(bytes)})
                p.addBindValue(v);
            mustExec(p);
        }
    });
}

TfrmMain &TMainWindowFixture::start()
{
    FDm = std::make_unique<TDmRecipe>();
    FMain = std::make_unique<TfrmMain>();
    FSetting = std::make_unique<TfrmSetting>(FMain.get());
    FMain->show();
    // The first show runs once the window is on screen.
    QCoreApplication::processEvents();
    // A second pass serves what handlers of the first one may have queued.
    QCoreApplication::processEvents();
    settleViewer();
    return *FMain;
}

void TMainWindowFixture::settleViewer()
{
    // Keeps the event loop running while it waits, for 20 seconds at most. A timeout is recorded
    // as a failure but does not end the test.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !TfrmMainInspector::ViewerBusy(*FMain); }, 20000))
        << "the viewer still waits for its page";
}

void TMainWindowFixture::stop()
{
    // A second call finds no window and does nothing, so a test may call stop() itself before the
    // destructor does.
    if (FMain && FMain->isVisible()) {
        TfrmMainInspector::FNoCloseQuery(*FMain) = true;
        FMain->close();
    }
    // Reverse order of creation: the dialog was given a pointer to the main window and must go
    // before it.
    FSetting.reset();
    FMain.reset();
    FDm.reset();
}

QImage TMainWindowFixture::pagePicture(int number, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so the background has to be filled before drawing.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont font = painter.font();
    // Scales with the picture: a height of 400 gives digits of 133 pixels and a band of 40.
    font.setPixelSize(height / 3);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(number));
    // A dark band at the top tells upright from upside down.
    painter.fillRect(0, 0, width, height / 10, Qt::black);
    return image;
}
