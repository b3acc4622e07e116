#pragma once

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

#include "IncomingPage.h"
#include "MessageFolder.h"
#include "OAuthSettings.h"
#include "SecretStore.h"
#include "SenderSettings.h"
#include "StoreSettings.h"
#include "UGridDataList.h"
#include "WalCheckpointer.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QSettings;
class QTimer;
class TStoreReconnect;
struct sqlite3;

// How the mailbox is reached. The first is what a record without settings holds.
enum class TPop3Protocol {
    Pop3S, // TLS from the first byte; column text "1" (and anything not listed here)
    Plain, // no encryption; "0"
    StartTls, // plain POP3 upgraded with STLS before the login; "2"
    ImapS, // IMAP with TLS from the first byte; "3"
    ImapStartTls, // plain IMAP upgraded with STARTTLS before the login; "4"
};
QString Pop3ProtocolText(TPop3Protocol AProtocol);
TPop3Protocol Pop3ProtocolOfText(const QString &AText);
inline bool IsImapProtocol(TPop3Protocol AProtocol)
{
    return AProtocol == TPop3Protocol::ImapS || AProtocol == TPop3Protocol::ImapStartTls;
}

// The mail server as the clerk's texts name it.
inline QString MailServerName(bool AImap)
{
    return AImap ? QStringLiteral("IMAPサーバ") : QStringLiteral("POP3サーバ");
}

// The fifteen settings, named as the columns of XConfig that store them.
struct TAppConfig
{
    QString EMail;
    QString Pop3Server;
    TPop3Protocol Pop3Protocol = TPop3Protocol::Pop3S;
    int Pop3PortNo = 0;
    QString UserId;
    QString Password; // plain in memory; protected in the database
    int MailReceiveInterval = 0;
    bool MailLeaveFlag = false;
    int MailExpireDays = 0;
    QString OutputPrinterName;
    bool AutoPrintFlag = false;
    bool AutoDisplayFlag = false;
    bool AutoProcessFlag = false;
    QString ImageSpinFlag;
    int DataExpireDays = 0;
    // Not columns of XConfig: tables of their own.
    TOAuthSettings OAuth;
    QString ImapFolder = QStringLiteral("INBOX"); // the folder an IMAP reception reads
    TSenderCheckSettings SenderCheck;

    bool operator==(const TAppConfig &) const = default;
};

// The field of AConfig that holds ASecret.
QString &SecretOf(TAppConfig &AConfig, TSecret ASecret);
const QString &SecretOf(const TAppConfig &AConfig, TSecret ASecret);
// The mailbox whose secrets these are, as the keyring's entries name it: "user@server".
QString MailboxOf(const TAppConfig &AConfig);
// Where AConfig sends ASecret: the mailbox it is kept with.
TSecretBinding BindingOf(const TAppConfig &AConfig, TSecret ASecret);

// What printing one page file came to.
enum class TPrinted {
    Printed, // the printing system accepted every page of it as it is
    NoPage, // a file that is no page (a text, a signature): nothing to print
    Failed, // a page was not accepted, or went out as its placeholder
};

// Owns what the program keeps on disk: recipe.db, the ini file and the page work folder.
class TDmRecipe : public QObject
{
    Q_OBJECT

public:
    explicit TDmRecipe(QObject *parent = nullptr);
    // A further connection to recipe.db for a thread other than the window's: a connection
    // serves only the thread that opened it. It reads no settings and leaves the unit-level
    // values below alone; its commits follow the same durability rules. A file that cannot
    // be opened is logged ("TDmRecipe.DataModuleCreate:") and leaves IsOpen() false.
    struct TThreadConnection
    {
    };
    explicit TDmRecipe(TThreadConnection, QObject *parent = nullptr);
    ~TDmRecipe() override;

    bool IsOpen() const { return SQLCmd != nullptr; }
    // The prescriptions are in a PostgreSQL database that other counters share.
    bool IsShared() const { return FDriver == TStoreDriver::PostgreSql; }
    // Takes, for as long as this connection lives, the right to receive from AMailbox: false when
    // another counter sharing the store holds it. Always true with recipe.db, which has one
    // counter. Throws EAppError when the store cannot answer.
    bool HoldMailbox(const QString &AMailbox);

    // The shared store's server went away: this connection is gone, every operation fails, and
    // the data module connects again by itself (StoreLost, then StoreBack). Never with recipe.db.
    bool IsStoreLost() const { return FStoreLost; }
    // The session of this connection with the shared store's server has ended under it.
    bool ConnectionLost() const;
    // Another connection of the program lost the shared store: this one is taken as lost too,
    // and connects again by itself. Nothing is asked of the server here: one that has fallen
    // silent would hold the calling thread. Nothing happens with recipe.db.
    void StoreLostElsewhere();

    // The folder of a Message-ID's pages inside the work folder.
    TMessageFolder PageFolder(const QString &AMsgId) const;
    // Its path, ending in "/"; neither created nor tested.
    QString GetImagePath(const QString &AMsgId) const;
    // The same folder, created when absent as this user's own (TMessageFolder::Make).
    QString MakeImageFolder(const QString &AMsgId) const;

    // Settings (XConfig, and XOAuth for AppConfig.OAuth). GetConfig logs its own errors;
    // SetConfig throws EAppError and stores both tables or neither. The secrets go into the
    // columns as StoreSecrets left them: in the keyring, or else sealed under the key file.
    void GetConfig();
    void SetConfig();
    // Stores AppConfig.OAuth alone, as after a refresh that brought a new refresh token.
    // Throws EAppError.
    void SetOAuthConfig();
    // Rows of XConfig as last read or written; 0 means no settings were ever saved.
    int XConfigRecordCount() const { return FXConfigRecordCount; }

    // Secrets. GetConfig takes those of the key file at once and starts reading those of the
    // keyring, which reach AppConfig when the keyring answers (SecretsRead then).
    TSecretLoss SecretLoss(TSecret ASecret) const { return FSecrets.Loss(ASecret); }
    QString SecretLossText(TSecret ASecret) const { return FSecrets.LossText(ASecret); }
    // The secret could not be read (another desktop's keyring, a damaged key file) and must be
    // entered again; the next save stores it where it can be read.
    bool SecretLost(TSecret ASecret) const { return FSecrets.MustBeTypedAgain(ASecret); }
    // The secrets that a reception with AppConfig needs and that are not in memory.
    QList<TSecret> MissingReceptionSecrets() const;
    // Reads again from the keyring what is not in memory; ADone runs when every read has
    // ended, unless AContext is gone. Never waits: the keyring may first ask to be unlocked.
    void ReadSecrets(QObject *AContext, const std::function<void()> &ADone);
    // Puts AConfig's secrets into the keyring before a save; ADone runs when the keyring has
    // answered (at once without one), unless AContext is gone. What it refuses is logged and
    // sealed under the key file by the save.
    void StoreSecrets(const TAppConfig &AConfig, QObject *AContext,
                      const std::function<void()> &ADone);

    // Known senders (TKnownSender). Each logs its own errors; a count or change is -1 on
    // failure. Addresses are compared as stored: the reception keeps them in lower case.
    int GetKnownSenderCount(const QString &AHospitalName, const QString &AFromAddress);
    // Records AFromAddress as a sender of AHospitalName and confirms the row AReceiveDate/ANo
    // and that sender's other rows that lacked only the known address; the number of rows
    // confirmed. Logged as "【送信者登録】:".
    int RegisterSender(const QString &AHospitalName, const QString &AFromAddress,
                       const QString &AReceiveDate, int ANo);
    // Every known sender by hospital name and address; empty on failure.
    QList<TKnownSender> GetKnownSenders();
    // Rows deleted. Logged as "【送信者削除】:".
    int DeleteKnownSender(const QString &AHospitalName, const QString &AFromAddress);

    // Prescription store. Each logs its own errors and returns -1 on failure.
    // Number of prescriptions stored with this Message-ID.
    // Prescriptions received on AReceiveDate that are still unprocessed (no status of 処理済,
    // 取消 or 未来局, as the list's unprocessed filter counts them); -1 on failure.
    int GetUnprocessedCount(const QString &AReceiveDate);
    int GetRecipeByMessageId(const QString &AMessageId);
    // Greater than 0 when a prescription with this Message-ID was ever stored, also one that
    // the purge has removed since.
    int GetReceivedMessageCount(const QString &AMessageId);
    // When a reception first saw the mail AMessageId, which has no date (TUndatedMail): the
    // time kept, or ANow, kept from now on, at its first sight. Invalid on failure.
    QDateTime GetFirstSeen(const QString &AMessageId, const QDateTime &ANow);
    // The page files of one prescription in page order, written from the database when its
    // folder holds none. Empty when it has no pages, or when they could not all be had.
    QStringList GetRecipeImage(const QString &AReceiveDate, int ANo, const QString &AMsgId);

    // The rows of these prescriptions (ReceiveDate, No) as stored now, those that exist, in no
    // particular order; none on failure (logged as "TDmRecipe.GetRecipeRows:").
    std::optional<std::vector<std::unique_ptr<TGridData>>>
    GetRecipeRows(const std::vector<std::pair<QString, int>> &AKeys);

    // Flag vocabulary.
    QString GetFlagNameByValue(const QString &AName, const QString &AValue) const;
    QString GetFlagValueByName(const QString &AName, const QString &AValue) const;

    QSqlDatabase &ConSQLite() { return FConnection; }

signals:
    // Reads of the keyring have ended: AppConfig holds what they brought.
    void SecretsRead();
    // The shared store cannot be reached; it is tried again by itself.
    void StoreLost();
    // It is connected again; the settings are loaded when it could not be reached at the start.
    void StoreBack();

public:
    // Durability (UDmRecipeDurability.cpp, where the reasons are written down). Commits are
    // grouped; this makes every commit so far survive a power cut. False, logged as
    // "TDmRecipe.SyncToDisk:", when it could not.
    bool SyncToDisk();
    // The longest time a commit waits for its sync while the program runs.
    static constexpr int MaxUnsyncedMs = 3000;

private:
    friend class TGridData;
    friend class TGridDataList;

    void DataModuleCreate();
    void OpenConnection();
    // What the data module does with the store once it is connected: the settings and the purge.
    void LoadStore();
    // The shared store cannot be reached now (UDmRecipeReconnect.cpp).
    void LoseStore();
    // A failure of the window's connection: the store is lost when its session has ended.
    void NoteFailure();
    void Reconnect();
    // Write-ahead log with grouped syncs, or synchronous commits where the log is not to be had.
    void SetDurability();
    static int CommitWritten(void *ASelf, sqlite3 *, const char *, int AFrames);
    void DataModuleDestroy();
    void DeleteExiredRecipe();
    // Adds the table of received Message-IDs to a database made without it.
    void AddReceivedMessageTable();
    // Adds the table of mails without a date to a database made without it, the shared
    // store's included.
    void AddUndatedMailTable();
    // Adds the table of the OAuth2 settings to a database made without it.
    void AddOAuthTable();
    // Adds the sender check's tables and TRecipe's sender columns to a database made without.
    void AddSenderTables();
    // Reads XSenderCheck into AppConfig.SenderCheck and logs it; throws EAppError.
    void GetSenderCheckConfig();
    // Replaces the row of XSenderCheck, inside the caller's transaction; throws EAppError.
    void WriteSenderCheckRow();
    // Reads XOAuth into AppConfig.OAuth and logs the choice (never a token); throws EAppError.
    void GetOAuthConfig();
    // Replaces the row of XOAuth, inside the caller's transaction; throws EAppError.
    void WriteOAuthRow(const QString &AClientSecret, const QString &ARefreshToken);
    // The same for the IMAP folder and XImap.
    void AddImapTable();
    void GetImapConfig();
    void WriteImapRow();
    // The secret as GetConfig takes it from its column, logging what could not be opened or
    // was kept for another mailbox.
    QString LoadSecret(TSecret ASecret, const QString &AColumn);
    // The column of ASecret that this counter uses, with AShared the shared row's: recipe.db's
    // own; on a shared store the counter's row's, never the shared row's. A secret found there
    // is logged and noted for MendSharedSecrets.
    QString OwnSecretColumn(TSecret ASecret, const char *AColumn, const QString &AShared);
    // Replaces the secrets found in the shared rows by CounterMarker; logs its failure.
    void MendSharedSecrets();
    // Stores again the secrets that an older version kept without their mailbox, now bound to
    // the one the settings name; logs its failure.
    void BindBareSecrets();
    // The column that stores AppConfig's ASecret now; throws EAppError.
    QString SecretColumn(TSecret ASecret) const;
    // The same for the three secrets, and the store now holds them.
    TSecretValues SecretColumns() const;
    void StoredSecretColumns(const TSecretValues &AColumns);

    // What each counter of a shared store keeps for itself (UDmRecipeCounter.cpp). Reads this
    // counter's row into FCounterRow; none with recipe.db. Throws EAppError.
    void ReadCounterRow();
    // A column of this counter's own settings: its row's, or AShared from the shared row.
    QString CounterText(const char *AColumn, const QString &AShared) const;
    // The first start of this counter on the shared store: the settings it took from the
    // shared row become its own row. Throws EAppError.
    void ClaimCounterRow();
    // Inserts or replaces this counter's row with AppConfig and the secrets' AColumns, inside
    // the caller's transaction; throws EAppError.
    void WriteCounterRow(const TSecretValues &AColumns);
    // What the shared row keeps of the secrets' AColumns: on a shared store only whether each
    // counter keeps one.
    TSecretValues SharedSecretColumns(const TSecretValues &AColumns) const;
    // Runs AWrite in a transaction: commits, or rolls back and lets the error through.
    void WriteInOneTransaction(const std::function<void()> &AWrite);
    // Runs the statements (binding AReceiveDate unless null; a null statement is left out) all or
    // none; a failure is logged as "TDmRecipe." + AOperation + ":".
    void RunInOneTransaction(const char *AOperation,
                             std::initializer_list<const char *> AStatements,
                             const QString &AReceiveDate);

    int GetRecipeCount(const QString &AReceiveDate);
    // Stores the row with APages, or without them with the files of its message folder.
    int InsertRecipe(const QString &AReceiveDate, const QString &AReceiveTime,
                     const QString &AHospitalName, TArrivalTimeFlag AArrivalTimeFlag,
                     int ARecipeCount, TGenericFlag AGenericFlag, TPrintFlag APrintFlag,
                     TStatusFlag AStatusFlag, const QString &AMessageId,
                     const QString &AFromAddress = {}, const QString &ASenderAuth = {},
                     TSenderFlag ASenderFlag = TSenderFlag::Unchecked,
                     const TIncomingPages *APages = nullptr);
    // AName is a flag column or ImageSpinStatus; the stored text is AValue.
    int SetFlag(const QString &AReceiveDate, int ANo, const QString &AName, const QString &AValue);
    // Stores AValue only while the stored status is still ASeen, the one the clerk saw: 0 rows
    // changed when another counter changed it first.
    int SetStatusFlag(const QString &AReceiveDate, int ANo, TStatusFlag ASeen, TStatusFlag AValue);
    // Runs the list query once; its rows wait in FRecipeRows for the list model.
    int GetRecipe(const QString &AFrom, const QString &ATo, const QString &AStatus,
                  const QString &ASort, const QString &AOrder);
    void RequireOpenDatabase() const;
    // Runs AWork on the open database. A failure is logged as "TDmRecipe." + AOperation + ":"
    // and gives false; a statement it left open is finished.
    bool Logged(const char *AOperation, const std::function<void()> &AWork);

    QString FConnectionName;
    TStoreDriver FDriver = TStoreDriver::Sqlite;
    QSqlDatabase FConnection;
    // Declared after the connection so it is released before it.
    std::unique_ptr<QSqlQuery> SQLCmd; // every statement but the list query
    // Rows of the last list query in its order, as stored (full time text), until the list
    // model takes them.
    std::vector<std::unique_ptr<TGridData>> FRecipeRows;
    QString FProfile;
    int FXConfigRecordCount = 0;
    QTimer *FSyncTimer = nullptr; // runs while a commit waits for its sync
    // Closed after the connection (which the destructor closes): when it is the last one, its
    // close copies what is left of the log into the file.
    std::unique_ptr<TWalCheckpointer> FCheckpointer;
    TSecretStore FSecrets;
    bool FOwnsUnitValues = true; // false for a TThreadConnection
    bool FStoreLost = false;
    bool FStoreLoaded = false; // the settings were read from the store and the purge ran
    std::optional<QSqlRecord> FCounterRow; // as GetConfig read it
    bool FSharedSecretFound = false; // GetConfig found a secret in a shared row
    TStoreReconnect *FReconnect = nullptr; // child; while the shared store is lost
};

// Unit-level values of the data store, fixed when the data module is created.
extern TDmRecipe *DmRecipe;
extern TAppConfig AppConfig;
extern QSettings *AppIniFile;
extern QString AppPath;
extern QString AppName;
extern QString ImageRootPath;
