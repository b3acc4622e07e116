#include "UOAuth2.h"

#include "LocalHost.h"
#include "LoopbackRedirect.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace {

// A token answer is a few kilobytes; the provider's, or whoever answers in its place, is
// read no further than this.
constexpr qint64 MaxAnswerBytes = 64 * 1024;
// Real access and refresh tokens stay under a few kilobytes; each goes into the login line
// and the refresh token into the database.
constexpr qsizetype MaxTokenChars = 16 * 1024;

// The client secret, the code and the tokens go there.
void RequireSecureEndpoint(const QString &AUrl)
{
    if (!IsSecureEndpoint(QUrl(AUrl))) {
        throw EOAuth2Error(
            QStringLiteral("%1 is neither https nor on this machine; nothing is sent there")
                .arg(AUrl),
            false);
    }
}

QByteArray RandomUrlText(int ABytes)
{
    QByteArray bytes(ABytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          ABytes / int(sizeof(quint32)));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Runs the event loop until ADone or the time is up; false on time-out.
bool WaitFor(const std::function<bool()> &ADone, int ATimeoutMs)
{
    QEventLoop loop;
    QTimer tick;
    tick.start(20);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (ADone())
            loop.quit();
    });
    QTimer::singleShot(ATimeoutMs, &loop, &QEventLoop::quit);
    if (!ADone())
        loop.exec();
    return ADone();
}

// POSTs the form to the token endpoint and reads the tokens from its answer.
TOAuth2Tokens RequestTokens(const TOAuth2Client &AClient, const QUrlQuery &AForm,
                            const QString &AKeptRefreshToken, int ATimeoutMs)
{
    RequireSecureEndpoint(AClient.TokenUrl);
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(AClient.TokenUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(ATimeoutMs);
    // Every value percent-encoded: a "+" in a token would otherwise arrive as a blank.
    QList<std::pair<QString, QString>> items = AForm.queryItems(QUrl::FullyDecoded);
    if (!AClient.ClientSecret.isEmpty())
        items.append({QStringLiteral("client_secret"), AClient.ClientSecret});
    QByteArray body;
    for (const auto &[name, value] : items) {
        body += (body.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(name) + '='
            + QUrl::toPercentEncoding(value);
    }
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    // Checked as each piece arrives, and ended there: a limit on the reply's read buffer
    // would instead make Qt read the rest of an endless answer before letting go.
    bool tooLong = false;
    const auto limit = [&] {
        if (reply->bytesAvailable() > MaxAnswerBytes
            || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > MaxAnswerBytes) {
            tooLong = true;
            reply->abort();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), limit);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), limit);
    WaitFor([&] { return reply->isFinished(); }, ATimeoutMs);
    if (tooLong) {
        throw EOAuth2Error(QStringLiteral("%1 answered more than %2 bytes")
                               .arg(AClient.TokenUrl)
                               .arg(MaxAnswerBytes),
                           false);
    }
    if (!reply->isFinished()) {
        reply->abort();
        throw EOAuth2Error(QStringLiteral("No answer from %1").arg(AClient.TokenUrl), false);
    }
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const QString error = answer.value(QStringLiteral("error")).toString();
    if (error == QLatin1String("invalid_grant")) {
        throw EOAuth2Error(QStringLiteral("%1 no longer accepts the sign-in (invalid_grant)")
                               .arg(AClient.TokenUrl),
                           true);
    }
    const QString access = answer.value(QStringLiteral("access_token")).toString();
    if (reply->error() != QNetworkReply::NoError || access.isEmpty()) {
        throw EOAuth2Error(
            QStringLiteral("Token request to %1 failed: %2")
                .arg(AClient.TokenUrl, error.isEmpty() ? reply->errorString() : error),
            false);
    }
    TOAuth2Tokens tokens;
    tokens.AccessToken = access;
    tokens.RefreshToken = answer.value(QStringLiteral("refresh_token")).toString(AKeptRefreshToken);
    if (tokens.AccessToken.size() > MaxTokenChars || tokens.RefreshToken.size() > MaxTokenChars) {
        throw EOAuth2Error(QStringLiteral("%1 sent a token longer than %2 characters")
                               .arg(AClient.TokenUrl)
                               .arg(MaxTokenChars),
                           false);
    }
    tokens.ExpiresAt = QDateTime::currentDateTimeUtc().addSecs(
        answer.value(QStringLiteral("expires_in")).toInt(3600));
    return tokens;
}

} // namespace

bool TOAuth2Tokens::NeedsRefresh(const QDateTime &ANowUtc) const
{
    return AccessToken.isEmpty() || !ExpiresAt.isValid() || ANowUtc.addSecs(60) >= ExpiresAt;
}

TOAuth2Tokens OAuth2SignIn(const TOAuth2Client &AClient,
                           const std::function<void(const QUrl &)> &AOpenBrowser, int ATimeoutMs,
                           const std::function<bool()> &AStopped)
{
    RequireSecureEndpoint(AClient.AuthorizeUrl);
    RequireSecureEndpoint(AClient.TokenUrl);
    const QByteArray state = RandomUrlText(16);
    TLoopbackRedirect listener(state);
    if (!listener.Listen())
        throw EOAuth2Error(
            QStringLiteral("Cannot listen for the sign-in: ") + listener.ErrorString(), false);
    const QString redirectUri = QStringLiteral("http://127.0.0.1:%1/").arg(listener.Port());
    const QByteArray verifier = RandomUrlText(32);

    QUrl authorize(AClient.AuthorizeUrl);
    QUrlQuery query(authorize);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), AClient.ClientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    query.addQueryItem(QStringLiteral("scope"), AClient.Scope);
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(state));
    query.addQueryItem(
        QStringLiteral("code_challenge"),
        QString::fromLatin1(
            QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    authorize.setQuery(query);

    AOpenBrowser(authorize);
    WaitFor([&] { return listener.Redirect() || (AStopped && AStopped()); }, ATimeoutMs);
    if (!listener.Redirect()) {
        throw EOAuth2Error(AStopped && AStopped()
                               ? QStringLiteral("The sign-in was given up")
                               : QStringLiteral("The sign-in did not come back from the browser"),
                           false);
    }
    const QUrlQuery &redirect = *listener.Redirect();
    const QString code = redirect.queryItemValue(QStringLiteral("code"));
    if (code.isEmpty()) {
        throw EOAuth2Error(QStringLiteral("The sign-in was refused: %1")
                               .arg(redirect.queryItemValue(QStringLiteral("error"))),
                           false);
    }
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), code);
    form.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    form.addQueryItem(QStringLiteral("client_id"), AClient.ClientId);
    form.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
    return RequestTokens(AClient, form, {}, ATimeoutMs);
}

TOAuth2Tokens OAuth2Refresh(const TOAuth2Client &AClient, const QString &ARefreshToken,
                            int ATimeoutMs)
{
    if (ARefreshToken.isEmpty())
        throw EOAuth2Error(QStringLiteral("Not signed in"), true);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), ARefreshToken);
    form.addQueryItem(QStringLiteral("client_id"), AClient.ClientId);
    form.addQueryItem(QStringLiteral("scope"), AClient.Scope);
    return RequestTokens(AClient, form, ARefreshToken, ATimeoutMs);
}
