/*
 * Loads the mail and printing settings from the XConfig table into AppConfig and writes them back,
 * with the password and OAuth secrets taking a separate path. GetConfig reads the row, passes each
 * secret column it handles through OwnSecretColumn and LoadSecret, then repairs or binds what it
 * found and starts the asynchronous keyring read. SetConfig turns the secrets in AppConfig into
 * column values and saves all the tables in one transaction. The database work here shares the
 * single query SQLCmd, so a result must be finished, and its values copied, before the next
 * statement runs. FSecrets holds the state of each secret between these calls and is told of new
 * column values only after the transaction that wrote them.
 */
#include "AppError.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"

#include <QPointer>
#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

namespace {

// The text form of the flag columns. Loading compares with "1" alone, so "0", an empty value or
// any other text reads back as false.
QString boolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// The sixteen lines of a settings block; the password shows only its length.
void writeConfigBlock(const QString &heading, const TAppConfig &c, const QString &protocol)
{
    WriteLog(heading);
    WriteLog(QStringLiteral("　メールアドレス:") + c.EMail);
    WriteLog(QStringLiteral("　POP3サーバ:") + c.Pop3Server);
    WriteLog(QStringLiteral("　プロトコル:") + protocol);
    WriteLog(QStringLiteral("　ポート:") + QString::number(c.Pop3PortNo));
    WriteLog(QStringLiteral("　ユーザID:") + c.UserId);
    WriteLog(QStringLiteral("　パスワード:") + QString(c.Password.size(), QLatin1Char('*')));
    WriteLog(QStringLiteral("　受信間隔:") + QString::number(c.MailReceiveInterval));
    WriteLog(QStringLiteral("　サーバに残す:") + boolText(c.MailLeaveFlag));
    WriteLog(QStringLiteral("　メール保存期限:") + QString::number(c.MailExpireDays));
    WriteLog(QStringLiteral("　自動印刷:") + boolText(c.AutoPrintFlag));
    WriteLog(QStringLiteral("　出力プリンタ:") + c.OutputPrinterName);
    WriteLog(QStringLiteral("　自動表示:") + boolText(c.AutoDisplayFlag));
    WriteLog(QStringLiteral("　自動処理:") + boolText(c.AutoProcessFlag));
    WriteLog(QStringLiteral("　画像回転:") + c.ImageSpinFlag);
    WriteLog(QStringLiteral("　データ保存期限:") + QString::number(c.DataExpireDays));
}

// Ends any result still open on the shared query before counting, and finishes again so the caller
// can reuse it at once. A failed count throws instead of returning 0, because SetConfig would take
// 0 to mean that it must insert a row.
int countXConfigRows(QSqlQuery &query)
{
    query.finish();
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM XConfig")) || !query.next())
        throw EAppError(query.lastError().text().trimmed());
    const int count = query.value(0).toInt();
    query.finish();
    return count;
}

} // namespace

// Pop3S leaves the switch and gets "1", as would a value outside the enum. The texts must stay in
// step with Pop3ProtocolOfText, and they also form part of each secret's binding.
QString Pop3ProtocolText(TPop3Protocol AProtocol)
{
    switch (AProtocol) {
    case TPop3Protocol::Plain:
        return QStringLiteral("0");
    case TPop3Protocol::StartTls:
        return QStringLiteral("2");
    case TPop3Protocol::ImapS:
        return QStringLiteral("3");
    case TPop3Protocol::ImapStartTls:
        return QStringLiteral("4");
    case TPop3Protocol::Pop3S:
        break;
    }
    return QStringLiteral("1");
}

// Unknown or empty text counts as Pop3S, so a stored "7" loads as Pop3S and is written back as "1"
// by the next save.
TPop3Protocol Pop3ProtocolOfText(const QString &AText)
{
    if (AText == QLatin1String("0"))
        return TPop3Protocol::Plain;
    if (AText == QLatin1String("2"))
        return TPop3Protocol::StartTls;
    if (AText == QLatin1String("3"))
        return TPop3Protocol::ImapS;
    if (AText == QLatin1String("4"))
        return TPop3Protocol::ImapStartTls;
    return TPop3Protocol::Pop3S;
}

void TDmRecipe::GetConfig()
{
    // A secret is handed out only for the mailbox these settings name.
    FSecrets.Expected = [](TSecret ASecret) {
        return BindingOf(AppConfig, ASecret);
    };
    // Cleared for each load; OwnSecretColumn sets it when the shared row still holds a real
    // secret, and the end of the load then calls MendSharedSecrets.
    FSharedSecretFound = false;
    try {
        RequireOpenDatabase();
        FXConfigRecordCount = countXConfigRows(*SQLCmd);
        SQLCmd->finish();
        if (!SQLCmd->exec(QStringLiteral("SELECT * FROM XConfig")))
            throw EAppError(SQLCmd->lastError().text().trimmed());
        // An empty table is not an error: AppConfig keeps the values it had, only the heading is
        // logged, and the function returns before the counter row or the keyring is read.
        if (!SQLCmd->next()) {
            SQLCmd->finish();
            WriteLog(QStringLiteral("【設定読込】"));
            return;
        }
        // The record is a copy, so the lambdas below can still read the columns after SQLCmd is
        // finished.
        const QSqlRecord row = SQLCmd->record();
        const auto text = [&row](const char *column) {
            return row.value(QLatin1String(column)).toString();
        };
        const auto integer = [&row](const char *column) {
            return row.value(QLatin1String(column)).toInt();
        };
        SQLCmd->finish();
        // OwnSecretColumn looks at FCounterRow, so the counter's row is read before the first
        // secret column is chosen.
        ReadCounterRow();
        // For the settings a counter can hold for itself; the shared row's text is passed along
        // with the column name.
        const auto own = [this, &text](const char *column) {
            return CounterText(column, text(column));
        };

        AppConfig.EMail = text("EMail");
        AppConfig.Pop3Server = text("Pop3Server");
        AppConfig.Pop3Protocol = Pop3ProtocolOfText(text("Pop3Protocol"));
        AppConfig.Pop3PortNo = integer("Pop3PortNo");
        AppConfig.UserId = text("UserId");
        // Server, protocol, port and user are assigned first because the Expected lambda builds
        // its binding from AppConfig at the moment it is called. Moving this line up would compare
        // the secret with the previous mailbox.
        AppConfig.Password = LoadSecret(
            TSecret::Password, OwnSecretColumn(TSecret::Password, "Password", text("Password")));
        AppConfig.MailReceiveInterval = integer("MailReceiveInterval");
        AppConfig.MailLeaveFlag = text("MailLeaveFlag") == QLatin1String("1");
        AppConfig.MailExpireDays = integer("MailExpireDays");
        AppConfig.AutoPrintFlag = own("AutoPrintFlag") == QLatin1String("1");
        AppConfig.OutputPrinterName = own("OutputPrinterName");
        AppConfig.AutoDisplayFlag = own("AutoDisplayFlag") == QLatin1String("1");
        AppConfig.AutoProcessFlag = text("AutoProcessFlag") == QLatin1String("1");
        AppConfig.ImageSpinFlag = own("ImageSpinFlag");
        AppConfig.DataExpireDays = integer("DataExpireDays");

        // Logs the protocol as stored, not as interpreted: a stored "7" shows as 7 although
        // AppConfig now holds Pop3S.
        writeConfigBlock(QStringLiteral("【設定読込】"), AppConfig, text("Pop3Protocol"));
        GetImapConfig();
        GetOAuthConfig();
        GetSenderCheckConfig();
        if (IsShared())
            WriteLog(QStringLiteral("【設定読込】:この端末:") + StoreSettings.Counter);
        if (FSharedSecretFound)
            MendSharedSecrets();
        // In shared mode a counter without a row of its own claims one; otherwise secrets that
        // were loaded bare are written back bound to the current mailbox. Both wait until the
        // OAuth settings have been loaded too.
        if (IsShared() && !FCounterRow)
            ClaimCounterRow();
        else if (FSecrets.BareLoaded())
            BindBareSecrets();
    } catch (const EAppError &e) {
        // The load stops at the failing step, so settings assigned before it stay changed and
        // later ones keep their earlier values. The keyring read after this block still runs.
        WriteLog(QStringLiteral("TDmRecipe.GetConfig:") + e.message());
        NoteFailure();
    }
    // The keyring answers later; the window is not kept waiting for it.
    ReadSecrets(this, {});
}

// Returns whatever FSecrets.Load gives and never throws on a reported error itself; the error and
// the reason for a loss only go to the log. Loss is asked after Load, since it describes the
// outcome of that load.
QString TDmRecipe::LoadSecret(TSecret ASecret, const QString &AColumn)
{
    QString error;
    const QString value = FSecrets.Load(ASecret, AColumn, error);
    if (!error.isEmpty())
        WriteLog(QStringLiteral("TDmRecipe.GetConfig:") + error);
    // The other settings still load; the user types the secret again.
    switch (FSecrets.Loss(ASecret)) {
    case TSecretLoss::OtherMailbox:
    case TSecretLoss::KeyFile:
    case TSecretLoss::OtherCounter:
    case TSecretLoss::Unbound:
        WriteLog(QStringLiteral("TDmRecipe.GetConfig:") + FSecrets.LossText(ASecret)
                 + FSecrets.MailboxesText(ASecret));
        break;
    default:
        break;
    }
    return value;
}

// Chooses the column text a secret is loaded from. Outside shared mode that is the shared row's
// own value. In shared mode a real value there is never returned: with "abc" in the shared row and
// no counter row, the result is CounterMarker and FSharedSecretFound becomes true.
QString TDmRecipe::OwnSecretColumn(TSecret ASecret, const char *AColumn, const QString &AShared)
{
    if (!IsShared())
        return AShared;
    // Anyone who can write the shared row could put a secret there for every counter to send.
    if (!AShared.isEmpty() && AShared != TSecretStore::CounterMarker) {
        WriteLog(QStringLiteral("TDmRecipe.GetConfig:共有設定の") + SecretWord(ASecret)
                 + QStringLiteral("は使いません（各端末が自分の設定に保存します）"));
        FSharedSecretFound = true;
    }
    // A counter row wins even when its column is empty, so an empty secret there does not fall
    // back to the shared row.
    if (FCounterRow)
        return FCounterRow->value(QLatin1String(AColumn)).toString();
    // Without a counter row, a filled shared column still yields the marker, which keeps "a secret
    // exists but is not here" apart from "no secret was ever set".
    return AShared.isEmpty() ? QString() : TSecretStore::CounterMarker;
}

// Replaces real secrets in the shared tables with the marker. Empty and NULL columns fail the
// first condition and stay as they are, so an unset secret does not start to look like a set one.
// A failure is only logged; the values remain and the next load finds them again.
void TDmRecipe::MendSharedSecrets()
{
    try {
        WriteInOneTransaction([this] {
            QSqlQuery &q = *SQLCmd;
            for (const char *statement :
                 {"UPDATE XConfig SET Password = :m WHERE Password <> '' AND Password <> :m",
                  "UPDATE XOAuth SET ClientSecret = :m WHERE ClientSecret <> '' AND "
                  "ClientSecret <> :m",
                  "UPDATE XOAuth SET RefreshToken = :m WHERE RefreshToken <> '' AND "
                  "RefreshToken <> :m"}) {
                q.finish();
                if (!q.prepare(QLatin1String(statement)))
                    throw EAppError(q.lastError().text().trimmed());
                q.bindValue(QStringLiteral(":m"), TSecretStore::CounterMarker);
                if (!q.exec())
                    throw EAppError(q.lastError().text().trimmed());
            }
            q.finish();
        });
        WriteLog(QStringLiteral("【設定読込】:共有設定に残っていた秘密の値を取り除きました"));
    } catch (const EAppError &e) {
        WriteLog(QStringLiteral("TDmRecipe.GetConfig:") + e.message());
    }
}

// Rewrites the loaded secrets in the column form that SecretColumn builds for the current mailbox.
// The column values are computed once, before the transaction, so that the text written and the
// text reported to FSecrets are the same.
void TDmRecipe::BindBareSecrets()
{
    try {
        const TSecretValues columns = SecretColumns();
        WriteInOneTransaction([&] {
            // In shared mode the secrets belong in this counter's row, so the shared tables are
            // left untouched.
            if (IsShared()) {
                WriteCounterRow(columns);
                return;
            }
            QSqlQuery &q = *SQLCmd;
            const std::pair<const char *, TSecret> updates[] = {
                {"UPDATE XConfig SET Password = :v", TSecret::Password},
                {"UPDATE XOAuth SET ClientSecret = :v", TSecret::ClientSecret},
                {"UPDATE XOAuth SET RefreshToken = :v", TSecret::RefreshToken}};
            for (const auto &[statement, secret] : updates) {
                q.finish();
                if (!q.prepare(QLatin1String(statement)))
                    throw EAppError(q.lastError().text().trimmed());
                q.bindValue(QStringLiteral(":v"), columns[int(secret)]);
                if (!q.exec())
                    throw EAppError(q.lastError().text().trimmed());
            }
            q.finish();
        });
        // Reached only if the transaction did not throw; otherwise FSecrets would believe in
        // columns the database does not hold.
        StoredSecretColumns(columns);
        WriteLog(QStringLiteral("【設定読込】:保存された秘密の値を")
                 + BindingOf(AppConfig, TSecret::Password).Text()
                 + QStringLiteral("用として保存しました"));
    } catch (const EAppError &e) {
        // Taken for this run; the next start binds them again.
        WriteLog(QStringLiteral("TDmRecipe.GetConfig:") + e.message());
    }
}

QString TDmRecipe::SecretColumn(TSecret ASecret) const
{
    return FSecrets.Column(ASecret, SecretOf(AppConfig, ASecret), BindingOf(AppConfig, ASecret),
                           MailboxOf(AppConfig));
}

// Lists the secrets the chosen sign-in method needs but that were lost. With OAuth2 a lost
// password is not reported, and an empty secret with no recorded loss is not listed either.
QList<TSecret> TDmRecipe::MissingReceptionSecrets() const
{
    const QList<TSecret> needed = AppConfig.OAuth.AuthMethod == TAuthMethod::OAuth2
        ? QList<TSecret>{TSecret::ClientSecret, TSecret::RefreshToken}
        : QList<TSecret>{TSecret::Password};
    QList<TSecret> missing;
    for (const TSecret secret : needed) {
        if (FSecrets.Loss(secret) != TSecretLoss::None)
            missing << secret;
    }
    return missing;
}

// SecretsRead is emitted before ADone, and also when the context is gone. ADone runs only if
// AContext was given and still exists: the QPointer turns null when the object is destroyed, so a
// closed window is not called back. An empty ADone, as GetConfig passes, is allowed.
void TDmRecipe::ReadSecrets(QObject *AContext, const std::function<void()> &ADone)
{
    FSecrets.Read(this, [this, context = QPointer<QObject>(AContext), ADone] {
        emit SecretsRead();
        if (context && ADone)
            ADone();
    });
}

// Takes values and bindings from AConfig, not from the global AppConfig, so settings can be stored
// before they are adopted. Refusals are logged and ADone is called all the same; it must be
// callable, as it is not checked for being empty.
void TDmRecipe::StoreSecrets(const TAppConfig &AConfig, QObject *AContext,
                             const std::function<void()> &ADone)
{
    TSecretValues values;
    TSecretBindings bindings;
    for (int i = 0; i < SecretCount; ++i) {
        values[i] = SecretOf(AConfig, TSecret(i));
        bindings[i] = BindingOf(AConfig, TSecret(i));
    }
    FSecrets.Write(values, bindings, MailboxOf(AConfig), AContext,
                   [ADone](const QStringList &ARefused) {
                       for (const QString &refusal : ARefused)
                           WriteLog(QStringLiteral("TDmRecipe.SetConfig:") + refusal);
                       ADone();
                   });
}

// The index of each entry is the integer value of its TSecret, which callers rely on when they
// write columns[int(secret)].
TSecretValues TDmRecipe::SecretColumns() const
{
    TSecretValues columns;
    for (int i = 0; i < SecretCount; ++i)
        columns[i] = SecretColumn(TSecret(i));
    return columns;
}

// Call this after the transaction has succeeded, with the same values that were written.
void TDmRecipe::StoredSecretColumns(const TSecretValues &AColumns)
{
    for (int i = 0; i < SecretCount; ++i)
        FSecrets.Stored(TSecret(i), AColumns[i]);
}

// The cast only removes the const added on this line; AConfig itself is not const, so writing
// through the reference is valid. It refers into AConfig and must not outlive it.
QString &SecretOf(TAppConfig &AConfig, TSecret ASecret)
{
    return const_cast<QString &>(SecretOf(std::as_const(AConfig), ASecret));
}

const QString &SecretOf(const TAppConfig &AConfig, TSecret ASecret)
{
    switch (ASecret) {
    case TSecret::ClientSecret:
        return AConfig.OAuth.ClientSecret;
    case TSecret::RefreshToken:
        return AConfig.OAuth.RefreshToken;
    case TSecret::Password:
        break;
    }
    return AConfig.Password;
}

// Joins user and server exactly as entered, without the trimming and lower-casing that BindingOf
// applies to the server.
QString MailboxOf(const TAppConfig &AConfig)
{
    return AConfig.UserId + QLatin1Char('@') + AConfig.Pop3Server;
}

// Describes where a secret may be sent. " POP " and "pop" give the same server, while a change of
// port, protocol or user gives a different binding. The token address is left empty for the
// password, so changing it affects only the OAuth2 secrets.
TSecretBinding BindingOf(const TAppConfig &AConfig, TSecret ASecret)
{
    // The OAuth2 secrets go to the token endpoint, and the tokens they bring to the server.
    return {AConfig.Pop3Server.trimmed().toLower(), AConfig.Pop3PortNo,
            Pop3ProtocolText(AConfig.Pop3Protocol), AConfig.UserId,
            ASecret == TSecret::Password ? QString() : AConfig.OAuth.TokenUrl};
}

// Unlike GetConfig, this lets EAppError reach the caller.
void TDmRecipe::SetConfig()
{
    RequireOpenDatabase();
    // Zero rows means INSERT, any other count UPDATE. The UPDATE has no WHERE clause, as the table
    // is used as one settings row.
    const bool update = countXConfigRows(*SQLCmd) > 0;
    const QString statement = update
        ? QStringLiteral(
            "UPDATE XConfig SET EMail               = :EMail , Pop3Server          = "
            ":Pop3Server , Pop3Protocol        = :Pop3Protocol , Pop3PortNo          = "
            ":Pop3PortNo , UserId              = :UserId , Password            = :Password , "
            "MailLeaveFlag       = :MailLeaveFlag , MailExpireDays      = :MailExpireDays , "
            "MailReceiveInterval = :MailReceiveInterval , AutoPrintFlag       = :AutoPrintFlag "
            ", OutputPrinterName   = :OutputPrinterName , AutoDisplayFlag     = "
            ":AutoDisplayFlag , AutoProcessFlag     = :AutoProcessFlag , ImageSpinFlag       = "
            ":ImageSpinFlag , DataExpireDays      = :DataExpireDays ")
        : QStringLiteral(
            "INSERT INTO XConfig(EMail, Pop3Server, Pop3Protocol, Pop3PortNo, UserId, Password, "
            "MailLeaveFlag, MailExpireDays, MailReceiveInterval, AutoPrintFlag, "
            "OutputPrinterName, AutoDisplayFlag, AutoProcessFlag, ImageSpinFlag, "
            "DataExpireDays )VALUES(:EMail ,:Pop3Server ,:Pop3Protocol ,:Pop3PortNo ,:UserId "
            ",:Password ,:MailLeaveFlag ,:MailExpireDays ,:MailReceiveInterval ,:AutoPrintFlag "
            ",:OutputPrinterName ,:AutoDisplayFlag ,:AutoProcessFlag ,:ImageSpinFlag "
            ",:DataExpireDays )");

    // This is SQLCmd itself, so no other statement may run on it between the prepare here and the
    // exec inside the transaction.
    QSqlQuery &q = *SQLCmd;
    q.finish();
    if (!q.prepare(statement))
        throw EAppError(q.lastError().text().trimmed());
    const QString protocol = Pop3ProtocolText(AppConfig.Pop3Protocol);
    q.bindValue(QStringLiteral(":EMail"), AppConfig.EMail);
    q.bindValue(QStringLiteral(":Pop3Server"), AppConfig.Pop3Server);
    q.bindValue(QStringLiteral(":Pop3Protocol"), protocol);
    q.bindValue(QStringLiteral(":Pop3PortNo"), AppConfig.Pop3PortNo);
    q.bindValue(QStringLiteral(":UserId"), AppConfig.UserId);
    // Two sets of the same secrets: columns holds the full values for this counter's row, and
    // shared holds what may go into the XConfig and XOAuth tables. Binding columns to :Password
    // would bypass that separation.
    const TSecretValues columns = SecretColumns();
    const TSecretValues shared = SharedSecretColumns(columns);
    q.bindValue(QStringLiteral(":Password"), shared[int(TSecret::Password)]);
    q.bindValue(QStringLiteral(":MailLeaveFlag"), boolText(AppConfig.MailLeaveFlag));
    q.bindValue(QStringLiteral(":MailExpireDays"), AppConfig.MailExpireDays);
    q.bindValue(QStringLiteral(":MailReceiveInterval"), AppConfig.MailReceiveInterval);
    q.bindValue(QStringLiteral(":AutoPrintFlag"), boolText(AppConfig.AutoPrintFlag));
    q.bindValue(QStringLiteral(":OutputPrinterName"), AppConfig.OutputPrinterName);
    q.bindValue(QStringLiteral(":AutoDisplayFlag"), boolText(AppConfig.AutoDisplayFlag));
    q.bindValue(QStringLiteral(":AutoProcessFlag"), boolText(AppConfig.AutoProcessFlag));
    q.bindValue(QStringLiteral(":ImageSpinFlag"), AppConfig.ImageSpinFlag);
    q.bindValue(QStringLiteral(":DataExpireDays"), AppConfig.DataExpireDays);

    // Logged before the write, so this block in the log shows what was attempted, not that it was
    // saved.
    writeConfigBlock(QStringLiteral("【設定保存】"), AppConfig, protocol);
    WriteOAuthLog(AppConfig.OAuth);
    WriteSenderCheckLog(AppConfig.SenderCheck);

    if (IsShared())
        WriteLog(QStringLiteral("【設定保存】:この端末:") + StoreSettings.Counter);

    // The tables change together: an exception from any step leaves the lambda and skips the
    // bookkeeping after it.
    WriteInOneTransaction([&] {
        if (!q.exec())
            throw EAppError(q.lastError().text().trimmed());
        // Releases the shared query before the other rows are written.
        q.finish();
        WriteOAuthRow(shared[int(TSecret::ClientSecret)], shared[int(TSecret::RefreshToken)]);
        WriteImapRow();
        WriteSenderCheckRow();
        if (IsShared())
            WriteCounterRow(columns);
    });
    StoredSecretColumns(columns);
    // Counted again because a first save turns 0 rows into 1.
    FXConfigRecordCount = countXConfigRows(q);
}
