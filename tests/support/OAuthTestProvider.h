#pragma once

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QSet>

#include <atomic>
#include <memory>

class QThread;

// An OAuth2 provider for the tests, on a free loopback port in a thread of its own (so it
// answers while the test's thread waits for Dovecot or for a token):
// - GET /authorize: checks client ID, redirect URI and the S256 code challenge, then
//   redirects (302) to the redirect URI with a code and the state;
// - POST /token: exchanges a code whose PKCE verifier and redirect URI match those of its
//   authorization, or a refresh token, for an access token (and, for a code or a rotating refresh,
//   a refresh token); anything else is 400 invalid_grant;
// - GET /tokeninfo?access_token=T, as Dovecot's oauth2 passdb asks: 200
//   {"active":true,"username":"rx"} for an access token in force, else 401 {"active":false}.
class TOAuthTestProvider
{
public:
    static constexpr const char *ClientId = "pelloranti-test";

    TOAuthTestProvider();
    ~TOAuthTestProvider();
    TOAuthTestProvider(const TOAuthTestProvider &) = delete;
    TOAuthTestProvider &operator=(const TOAuthTestProvider &) = delete;

    quint16 port() const { return FPort; }
    QByteArray baseUrl() const;
    QByteArray url() const { return baseUrl() + "/tokeninfo?access_token="; }

    void accept(const QByteArray &AToken);
    void revoke(const QByteArray &AToken); // an access token or a refresh token
    // expires_in of the next access tokens.
    void setLifetimeSeconds(int ASeconds) { FLifetime = ASeconds; }
    // A refresh answers with a new refresh token and drops the old one.
    void setRotateRefreshTokens(bool ARotate) { FRotate = ARotate; }
    // Token answers carry a field of APaddingBytes, with or without Content-Length, and access
    // tokens of AAccessTokenChars characters; 0 for neither.
    void setOversized(int APaddingBytes, bool AWithLength, int AAccessTokenChars)
    {
        FPadding = APaddingBytes;
        FPaddingLength = AWithLength;
        FAccessTokenChars = AAccessTokenChars;
    }
    // Every token asked about at /tokeninfo, in order, and the grant types of /token.
    QList<QByteArray> asked() const;
    QList<QByteArray> grants() const;
    // The client_secret of every /token request, in order (empty when none was sent).
    QList<QByteArray> clientSecrets() const;

private:
    quint16 FPort = 0;
    std::unique_ptr<QThread> FThread;
    std::atomic<bool> FStop{false};
    std::atomic<int> FLifetime{3600};
    std::atomic<bool> FRotate{false};
    std::atomic<int> FPadding{0};
    std::atomic<bool> FPaddingLength{true};
    std::atomic<int> FAccessTokenChars{0};
    mutable QMutex FMutex;
    QSet<QByteArray> FAccepted; // access tokens in force
    QSet<QByteArray> FRefreshTokens; // in force
    struct TCode
    {
        QByteArray Challenge; // S256
        QByteArray RedirectUri;
    };
    QMap<QByteArray, TCode> FCodes; // the authorizations not yet exchanged
    QList<QByteArray> FAsked;
    QList<QByteArray> FGrants;
    QList<QByteArray> FClientSecrets;
    int FIssued = 0;

    QByteArray answer(const QByteArray &AHead, const QByteArray &ABody);
    QByteArray tokenAnswer(const QByteArray &ABody);
};
