#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

class QSystemTrayIcon;

// Tells the clerk about prescriptions while the window is behind others: a tray icon with
// the number of today's unprocessed prescriptions (when the desktop has a tray) and a
// desktop notification of new arrivals over the session bus (when there is one). Without
// either, nothing is shown and nothing is reported.
class TArrivalNotice : public QObject
{
    Q_OBJECT

public:
    explicit TArrivalNotice(QObject *AParent);

    void SetUnprocessedCount(int ACount);
    int UnprocessedCount() const { return FCount; }
    // Asks the desktop to say that prescriptions from these hospitals (one per arrival)
    // arrived.
    void Notify(const QStringList &AHospitals);

    // A click on the notification or on the tray icon.
    std::function<void()> OnActivated;

    static QString Summary(int AArrivals);
    // The hospitals' names as plain text, each once, cut when over-long.
    static QString Body(const QStringList &AHospitals);

private slots:
    void onActionInvoked(uint AId, const QString &AActionKey);

private:
    // The Notify call, with the body as the server will read it.
    void Send(const QString &ASummary, const QString &ABody);

    QSystemTrayIcon *FTray = nullptr;
    int FCount = -1;
    QSet<uint> FSentIds; // notifications of this run, as numbered by the server
};
