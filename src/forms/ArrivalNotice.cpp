#include "ArrivalNotice.h"

#include "Resources.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPainter>
#include <QSystemTrayIcon>

namespace {

const QString NotifyService = QStringLiteral("org.freedesktop.Notifications");
const QString NotifyPath = QStringLiteral("/org/freedesktop/Notifications");
// A few lines of a notification bubble; the window lists the rest.
constexpr qsizetype MaxBodyChars = 200;

// A server that lists "body-markup" reads the body as markup, and the sender writes the
// hospital's name: escaped, a name stays text instead of becoming a live link or a picture
// fetched from anywhere.
QString MarkupEscaped(QString AText)
{
    return AText.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
}

// The program's icon with the count in a red disc at its lower right.
QIcon CountIcon(int ACount)
{
    QPixmap picture = ApplicationIcon().pixmap(64, 64);
    if (ACount <= 0)
        return QIcon(picture);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(26, 26, 38, 38);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd0, 0x20, 0x20));
    painter.drawEllipse(disc);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(ACount > 99 ? 16 : 24);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(disc, Qt::AlignCenter,
                     ACount > 99 ? QStringLiteral("99+") : QString::number(ACount));
    painter.end();
    return QIcon(picture);
}

} // namespace

TArrivalNotice::TArrivalNotice(QObject *AParent)
    : QObject(AParent)
{
    setObjectName(QStringLiteral("ArrivalNotice"));
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        FTray = new QSystemTrayIcon(ApplicationIcon(), this);
        connect(FTray, &QSystemTrayIcon::activated, this, [this] {
            if (OnActivated)
                OnActivated();
        });
        FTray->show();
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.connect(NotifyService, NotifyPath, NotifyService, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
    }
}

QString TArrivalNotice::Summary(int AArrivals)
{
    return QStringLiteral("処方箋が%1件届きました").arg(AArrivals);
}

QString TArrivalNotice::Body(const QStringList &AHospitals)
{
    QStringList names;
    for (const QString &name : AHospitals) {
        const QString shown = name.isEmpty() ? QStringLiteral("（差出人名なし）") : name;
        if (!names.contains(shown))
            names << shown;
    }
    QString body = names.join(QStringLiteral("、"));
    if (body.size() > MaxBodyChars) {
        qsizetype keep = MaxBodyChars - 1;
        if (body.at(keep - 1).isHighSurrogate())
            --keep; // never half a character
        body = body.left(keep) + QStringLiteral("…");
    }
    return body;
}

void TArrivalNotice::SetUnprocessedCount(int ACount)
{
    if (ACount == FCount)
        return;
    FCount = ACount;
    if (!FTray)
        return;
    FTray->setIcon(CountIcon(ACount));
    FTray->setToolTip(
        QStringLiteral("鶴亀丸 受信アプリ\n本日の未処理：%1件").arg(std::max(ACount, 0)));
}

void TArrivalNotice::Notify(const QStringList &AHospitals)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (AHospitals.isEmpty() || !bus.isConnected())
        return;
    // Asked each time: another notification server may have taken the name since.
    // Asynchronous: a desktop without a notification server must not hold up the window.
    auto *asked = new QDBusPendingCallWatcher(
        bus.asyncCall(QDBusMessage::createMethodCall(NotifyService, NotifyPath, NotifyService,
                                                     QStringLiteral("GetCapabilities"))),
        this);
    connect(asked, &QDBusPendingCallWatcher::finished, this,
            [this, asked, arrivals = int(AHospitals.size()), body = Body(AHospitals)] {
                const QDBusPendingReply<QStringList> capabilities = *asked;
                // Without an answer it is escaped: "&amp;" shown is better than a link.
                const bool markup = !capabilities.isValid()
                    || capabilities.value().contains(QStringLiteral("body-markup"));
                Send(Summary(arrivals), markup ? MarkupEscaped(body) : body);
                asked->deleteLater();
            });
}

void TArrivalNotice::Send(const QString &ASummary, const QString &ABody)
{
    QDBusMessage call = QDBusMessage::createMethodCall(NotifyService, NotifyPath, NotifyService,
                                                       QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("org.pelloranti.Pelloranti")},
        {QStringLiteral("category"), QStringLiteral("email.arrived")},
    };
    call << QStringLiteral("Pelloranti") << uint(0) << QStringLiteral("pelloranti") << ASummary
         << ABody << QStringList{QStringLiteral("default"), QStringLiteral("表示")} << hints
         << int(-1);
    auto *watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isValid())
            FSentIds.insert(reply.value());
        watcher->deleteLater();
    });
}

void TArrivalNotice::onActionInvoked(uint AId, const QString &AActionKey)
{
    if (FSentIds.contains(AId) && AActionKey == QLatin1String("default") && OnActivated)
        OnActivated();
}
