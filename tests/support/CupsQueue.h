#pragma once

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// A real CUPS queue on this build's test scheduler (scripts/test-peers/cups.sh): "TestPDF", the
// default, or "TestPDF2". Every job it prints lands as job-<id>.pdf in the queue's job folder.
class TCupsQueue
{
public:
    explicit TCupsQueue(const QString &name = QStringLiteral("TestPDF"));

    // Why the queue cannot be used, or empty when it can.
    QString unavailableReason() const;
    QString name() const { return FName; }
    QString jobFolder() const;
    // Removes the kept jobs, so a test sees only its own.
    void clearJobs() const;
    // Waits until the queue has no pending job; false on time-out or when CUPS is down.
    bool waitIdle(int timeoutMs = 30000) const;
    // Kept job files, oldest job first.
    QStringList jobFiles() const;

private:
    QString FName;
};

// Skips the test when the queue is not there, or fails it when PELLORANTI_REQUIRE_PEERS=1.
#define REQUIRE_CUPS_QUEUE(queue)                                                                  \
    do {                                                                                           \
        const QString reason_ = (queue).unavailableReason();                                       \
        if (!reason_.isEmpty()) {                                                                  \
            if (qEnvironmentVariable("PELLORANTI_REQUIRE_PEERS") == QLatin1String("1"))            \
                FAIL() << "CUPS queue required: " << reason_.toStdString();                        \
            GTEST_SKIP() << "CUPS queue unavailable: " << reason_.toStdString();                   \
        }                                                                                          \
    } while (false)
