#pragma once

#include "MainWindowFixture.h"
#include "UGridDataList.h"
#include "WallClock.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

class TDovecotServer;
class TRecipeReception;

// A mail made by a test, written out as it travels over POP3 (CR LF lines).
struct TTestMail
{
    QString Subject = QStringLiteral("[鶴亀丸01]処方箋");
    QString FromName = QStringLiteral("鶴亀クリニック"); // empty: address only
    QString FromAddress = QStringLiteral("clinic@example.jp"); // empty: no From header
    QString MessageId; // empty: no Message-ID header
    std::optional<QDateTime> Date = WallClockNow(); // none: no Date header
    QList<std::pair<QString, QByteArray>> Attachments; // file name, content
    QByteArray ExtraHeaders; // header lines ending in CR LF, written first (as servers prepend)

    QByteArray toBytes() const;
};

// A small page picture as PNG bytes, different for each number.
QByteArray PagePng(int ANumber);

// A tagged mail from AFrom with APages pictures named page1.png, page2.png, ...
TTestMail Prescription(const QString &AId, const QString &ASubject, int APages,
                       const QString &AFrom = QStringLiteral("鶴亀クリニック"));

// Message-IDs of the mails still on the server, sorted.
QStringList IdsOnServer(const TDovecotServer &AServer);

// The main window on a working folder, with the settings pointed at a mailbox, the waiting
// window's start delay shortened and the reception sound recorded instead of played. Every box
// that tells how a reception went (E0004, E0005, W0001, E0010) is checked to show with neither
// the waiting window nor the busy cursor left.
class TReceptionTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Settings for the mailbox at host:port; plain POP3 unless ATls.
    static TAppConfig MailboxSettings(const QString &AHost, quint16 APort, bool ATls);
    // Starts the window with the settings (call once per test).
    TfrmMain &Start(const TAppConfig &AConfig);

    // Clicks "手動受信", waits for the reception's end and returns the log lines it wrote.
    QStringList ReceiveManually();
    // Runs a reception as the polling timer does, as ReceiveManually.
    QStringList ReceiveAsPoll();
    // Calls ATrigger and waits until the reception it asked for has ended.
    QStringList ReceiveBy(const std::function<void()> &ATrigger);
    // Waits for the end of the reception that ASpy (on ReceptionEnded) watches.
    static void WaitForEnd(QSignalSpy &ASpy);

    TRecipeReception &TheReception();
    // The TRecipe row stored for AMessageId, its TRecipeImage file names in page order, and
    // the number of TRecipe rows, read through the program's own connection.
    std::optional<TGridData> Stored(const QString &AMessageId);
    QStringList StoredPages(const QString &AMessageId);
    // The stored bytes of its page named AName.
    QByteArray StoredPage(const QString &AMessageId, const QString &AName);
    int StoredCount();
    // Files in the per-message folder of AMessageId, by name.
    QStringList PageFiles(const QString &AMessageId);

    // The reception status line under the list: "lblLastReception", "lblReceptionNote".
    QString StatusText(const char *ALabel);
    QString StatusDetails(); // the note's tooltip, as the clerk reads it
    // The box a reception started by hand shows when it could not take or print everything,
    // as FMessages records it.
    static QString ProblemBox();

    TMainWindowFixture FWindow;
    QStringList FSounds; // files the reception asked to play
    QStringList FMessages; // message boxes shown: caption, "|", text

private:
    QStringList LogSince(int ALines);
};

// Dovecot-backed reception tests; skipped (failed in CI) without the server.
class TDovecotReceptionTest : public TReceptionTest
{
protected:
    void SetUp() override;
    TfrmMain &StartOnDovecot(bool ATls = false,
                             const std::function<void(TAppConfig &)> &AChange = {});
    TfrmMain &StartOnDovecot(TPop3Protocol AProtocol,
                             const std::function<void(TAppConfig &)> &AChange = {});

    TDovecotServer *FServer = nullptr;
};
