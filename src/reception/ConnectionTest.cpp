/*
 * Tries out a mailbox login and turns the outcome into a sentence for the user and one log line.
 * The overload with OAuth2 settings brings the token up to date first, then hands its copy of the
 * login to the other overload, which connects, counts the mails and signs off. Mail and OAuth2
 * errors come back in the result instead of being thrown on.
 */
#include "ConnectionTest.h"

#include "UCmnLog.h"

namespace {

// ADetail reaches the user only for the kind Other; the remaining kinds have a sentence of their
// own, and the detail goes to the log.
QString FailureText(TPop3FailureKind AKind, const TMailboxLogin &AInput, const QString &ADetail)
{
    switch (AKind) {
    case TPop3FailureKind::HostNotFound:
        return QStringLiteral("サーバ「%1」が見つかりません。%2を確認してください。")
            .arg(AInput.Host, MailServerName(AInput.Imap));
    case TPop3FailureKind::Unreachable:
        return QStringLiteral("サーバ「%1」のポート%2に接続できません。"
                              "%3、ポート番号、プロトコルを確認してください。")
            .arg(AInput.Host)
            .arg(EffectivePort(AInput))
            .arg(MailServerName(AInput.Imap));
    case TPop3FailureKind::LoginRefused:
        // With OAuth2 no password was sent, so the advice is to sign in again.
        if (AInput.Method == TAuthMethod::OAuth2)
            return QStringLiteral("ログインできません。ユーザIDを確認して、"
                                  "サインインし直してください。");
        return QStringLiteral("ログインできません。ユーザIDとパスワードを確認してください。");
    case TPop3FailureKind::StartTlsRefused:
        return QStringLiteral("サーバがSTARTTLSに対応していないため、接続を中止しました。"
                              "プロトコルを確認してください。");
    case TPop3FailureKind::OAuthUnsupported:
        return QStringLiteral("サーバがOAuth2でのサインインに対応していません。");
    case TPop3FailureKind::TokenNeedsTls:
        return QStringLiteral("OAuth2では暗号化されないPOP3で接続できません。"
                              "プロトコルを確認してください。");
    case TPop3FailureKind::TlsUntrusted:
        return QStringLiteral("サーバの証明書が信頼できる認証局のものではありません。");
    case TPop3FailureKind::TlsWrongHost:
        return QStringLiteral("サーバの証明書が別のホスト名のものです。%1を確認してください。")
            .arg(MailServerName(AInput.Imap));
    case TPop3FailureKind::TlsExpired:
        return QStringLiteral("サーバの証明書の有効期限が切れています。");
    case TPop3FailureKind::TlsOther:
        return QStringLiteral("サーバと暗号化通信ができません。");
    case TPop3FailureKind::FolderNotFound:
        return QStringLiteral("フォルダ「%1」を開けません。フォルダを確認してください。")
            .arg(AInput.Folder);
    case TPop3FailureKind::TimedOut:
        return QStringLiteral("サーバから応答がありません（時間切れ）。");
    case TPop3FailureKind::Other:
        break;
    }
    return QStringLiteral("接続できません：") + ADetail;
}

void WriteTestLine(const TMailboxLogin &AInput, const QString &AOutcome)
{
    // Logs the port really used: 110 entered for POP3S appears as 995.
    WriteLog(QStringLiteral("【接続テスト】%1:%2 %3 %4")
                 .arg(AInput.Host)
                 .arg(EffectivePort(AInput))
                 .arg(AInput.User, AOutcome));
}

} // namespace

TConnectionTestResult RunConnectionTest(const TMailboxLogin &AInput, const TPop3Timeouts &ATimeouts)
{
    TConnectionTestResult result;
    // Declared outside the try because the log line after the catch needs it.
    QString detail;
    try {
        if (AInput.Imap) {
            // EXAMINE: the test changes nothing in the folder, not even \Recent.
            TImapClient client(ATimeouts);
            LogIn(client, AInput);
            // The reply to opening the folder already carries the number of mails, so IMAP needs
            // no counterpart to Stat.
            result.MailCount = int(client.Select(AInput.Folder, true).Exists);
            client.Logout();
        } else {
            TPop3Client client(ATimeouts);
            LogIn(client, AInput);
            result.MailCount = client.Stat();
            client.Quit();
        }
        // Reached only once the sign-off has returned: an EPop3Error from any earlier step, the
        // sign-off included, leaves Ok false.
        result.Ok = true;
        result.Text =
            QStringLiteral("接続できました。サーバにメールが%1通あります。").arg(result.MailCount);
    } catch (const EPop3Error &error) {
        result.Failure = error.Kind();
        detail = error.message();
        result.Text = FailureText(error.Kind(), AInput, detail);
    }
    // The client's messages name the step and the server's words, never a command's values.
    WriteTestLine(AInput, result.Ok ? result.Text : detail);
    return result;
}

// AInput is taken by value because the token is written into it; the caller's login stays as it
// was. With the password method AOAuth is not touched.
TConnectionTestResult RunConnectionTest(TMailboxLogin AInput, TOAuthSettings &AOAuth,
                                        const TPop3Timeouts &ATimeouts)
{
    if (AInput.Method == TAuthMethod::OAuth2) {
        try {
            RefreshWhenDue(AOAuth);
        } catch (const EOAuth2Error &error) {
            TConnectionTestResult result;
            // Both refresh failures carry this kind, and only the text tells them apart: sign in
            // again, or check the network and the URLs.
            result.Failure = TPop3FailureKind::LoginRefused;
            result.Text = error.SignInAgain()
                ? QStringLiteral("サインインし直してください。")
                : QStringLiteral("OAuth2のトークンを受け取れません。"
                                 "ネットワークと認可・トークンのURLを確認してください。");
            WriteTestLine(AInput, error.message());
            return result;
        }
        // Copied after the refresh, since a token already in AInput may be the one just replaced.
        AInput.AccessToken = AOAuth.AccessToken;
    }
    return RunConnectionTest(AInput, ATimeouts);
}
