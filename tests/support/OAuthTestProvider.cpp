#include "OAuthTestProvider.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <future>

namespace {

QByteArray response(const QByteArray &AStatus, const QByteArray &ABody,
                    const QByteArray &AExtraHeaders = {})
{
    return "HTTP/1.1 " + AStatus + "\r\n" + AExtraHeaders
        + "Content-Type: application/json\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(ABody.size()) + "\r\n\r\n" + ABody;
}

QByteArray json(const QJsonObject &AObject)
{
    return QJsonDocument(AObject).toJson(QJsonDocument::Compact);
}

const QByteArray InvalidGrant = R"({"error":"invalid_grant"})";

} // namespace

TOAuthTestProvider::TOAuthTestProvider()
{
    const auto port = std::make_shared<std::promise<quint16>>();
    std::future<quint16> portKnown = port->get_future();
    FThread.reset(QThread::create([this, port] {
        // Event-driven, so that a client that connects and says nothing (an HTTP client
        // keeping a spare connection) holds up no other.
        QTcpServer listener;
        port->set_value(listener.listen(QHostAddress::LocalHost, 0) ? listener.serverPort() : 0);
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [this, &listener] {
            while (QTcpSocket *socket = listener.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray request =
                        socket->property("request").toByteArray() + socket->readAll();
                    socket->setProperty("request", request);
                    const qsizetype headEnd = request.indexOf("\r\n\r\n");
                    if (headEnd < 0)
                        return;
                    const QByteArray head = request.left(headEnd);
                    qsizetype length = 0;
                    for (const QByteArray &line : head.split('\n')) {
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    }
                    if (request.size() < headEnd + 4 + length)
                        return;
                    socket->write(answer(head, request.mid(headEnd + 4, length)));
                    socket->disconnectFromHost();
                });
            }
        });
        // Polled, not a timer: at the end of the process no timer fires any more.
        while (!FStop) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(2);
        }
    }));
    FThread->start();
    FPort = portKnown.get();
}

TOAuthTestProvider::~TOAuthTestProvider()
{
    FStop = true;
    FThread->wait();
}

QByteArray TOAuthTestProvider::baseUrl() const
{
    return "http://127.0.0.1:" + QByteArray::number(FPort);
}

void TOAuthTestProvider::accept(const QByteArray &AToken)
{
    const QMutexLocker lock(&FMutex);
    FAccepted.insert(AToken);
}

void TOAuthTestProvider::revoke(const QByteArray &AToken)
{
    const QMutexLocker lock(&FMutex);
    FAccepted.remove(AToken);
    FRefreshTokens.remove(AToken);
}

QList<QByteArray> TOAuthTestProvider::asked() const
{
    const QMutexLocker lock(&FMutex);
    return FAsked;
}

QList<QByteArray> TOAuthTestProvider::grants() const
{
    const QMutexLocker lock(&FMutex);
    return FGrants;
}

QList<QByteArray> TOAuthTestProvider::clientSecrets() const
{
    const QMutexLocker lock(&FMutex);
    return FClientSecrets;
}

QByteArray TOAuthTestProvider::answer(const QByteArray &AHead, const QByteArray &ABody)
{
    // "GET /path?query HTTP/1.1"
    const QList<QByteArray> requestLine = AHead.left(AHead.indexOf("\r\n")).split(' ');
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    const QUrlQuery query(target);
    const auto item = [&query](const char *AName) {
        return query.queryItemValue(QLatin1String(AName), QUrl::FullyDecoded).toUtf8();
    };
    const QMutexLocker lock(&FMutex);
    if (target.path() == QLatin1String("/tokeninfo")) {
        const QByteArray token = item("access_token");
        FAsked << token;
        if (FAccepted.contains(token))
            return response("200 OK", R"({"active":true,"username":"rx"})");
        return response("401 Unauthorized", R"({"active":false})");
    }
    if (target.path() == QLatin1String("/authorize")) {
        const QUrl redirect(QString::fromUtf8(item("redirect_uri")));
        if (item("response_type") != "code" || item("client_id") != ClientId
            || redirect.host() != QLatin1String("127.0.0.1")
            || item("code_challenge_method") != "S256" || item("code_challenge").isEmpty())
            return response("400 Bad Request", R"({"error":"invalid_request"})");
        const QByteArray code = "code-" + QByteArray::number(++FIssued);
        FCodes.insert(code, {item("code_challenge"), item("redirect_uri")});
        QUrl back = redirect;
        QUrlQuery backQuery;
        backQuery.addQueryItem(QStringLiteral("code"), QString::fromLatin1(code));
        backQuery.addQueryItem(QStringLiteral("state"), QString::fromUtf8(item("state")));
        back.setQuery(backQuery);
        return response("302 Found", "{}", "Location: " + back.toEncoded() + "\r\n");
    }
    if (target.path() == QLatin1String("/token") && requestLine.value(0) == "POST")
        return tokenAnswer(ABody);
    return response("404 Not Found", "{}");
}

QByteArray TOAuthTestProvider::tokenAnswer(const QByteArray &ABody)
{
    const QUrlQuery form(QString::fromUtf8(ABody));
    const auto field = [&form](const char *AName) {
        return form.queryItemValue(QLatin1String(AName), QUrl::FullyDecoded).toUtf8();
    };
    const QByteArray grant = field("grant_type");
    FGrants << grant;
    FClientSecrets << field("client_secret");
    if (field("client_id") != ClientId)
        return response("400 Bad Request", InvalidGrant);
    QJsonObject tokens;
    const auto issueRefreshToken = [this, &tokens] {
        const QByteArray refresh = "rt-" + QByteArray::number(++FIssued);
        FRefreshTokens.insert(refresh);
        tokens.insert(QStringLiteral("refresh_token"), QString::fromLatin1(refresh));
    };
    if (grant == "authorization_code") {
        const TCode issued = FCodes.take(field("code"));
        const QByteArray verified =
            QCryptographicHash::hash(field("code_verifier"), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (issued.Challenge.isEmpty() || issued.Challenge != verified
            || issued.RedirectUri != field("redirect_uri"))
            return response("400 Bad Request", InvalidGrant);
        issueRefreshToken();
    } else if (grant != "refresh_token" || !FRefreshTokens.contains(field("refresh_token"))) {
        return response("400 Bad Request", InvalidGrant);
    } else if (FRotate) {
        FRefreshTokens.remove(field("refresh_token"));
        issueRefreshToken();
    }
    QByteArray access = "at-" + QByteArray::number(++FIssued);
    access = access.leftJustified(FAccessTokenChars, 'x');
    FAccepted.insert(access);
    tokens.insert(QStringLiteral("access_token"), QString::fromLatin1(access));
    tokens.insert(QStringLiteral("token_type"), QStringLiteral("Bearer"));
    tokens.insert(QStringLiteral("expires_in"), int(FLifetime));
    if (FPadding > 0) {
        tokens.insert(QStringLiteral("padding"), QString(FPadding, QLatin1Char(' ')));
        if (!FPaddingLength) // read until the connection ends
            return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                + json(tokens);
    }
    return response("200 OK", json(tokens));
}
