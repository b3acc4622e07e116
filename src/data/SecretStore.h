#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// The three secrets of the settings.
enum class TSecret {
    Password,
    ClientSecret, // of the OAuth2 client
    RefreshToken, // of the OAuth2 sign-in
};
constexpr int SecretCount = 3;
using TSecretValues = std::array<QString, SecretCount>; // indexed by TSecret

// Why a secret that the database names is not in memory.
enum class TSecretLoss {
    None, // in memory, or none is stored
    Unread, // in the keyring: not read yet, or a read is under way
    Locked, // the keyring stayed locked: its prompt was dismissed
    NotInKeyring, // the keyring holds no such entry (another desktop, removed by hand)
    NoKeyring, // no keyring answered (no desktop session, none installed)
    KeyFile, // sealed under a key that the key file does not hold (damaged, replaced)
    OtherCounter, // kept by each counter of a shared store, and this one keeps none
    OtherMailbox, // stored for another mailbox than the settings name now
    Unbound, // stored without its mailbox after this user's secrets were bound to theirs
};

// The mailbox a secret was saved for, and so the only place it is sent to: the server with its
// port, protocol and security (the protocol's column text says both) and the user; for the
// OAuth2 secrets also the token endpoint, which receives them.
struct TSecretBinding
{
    QString Host; // in lower case: names differing only in case are one host
    int Port = 0;
    QString Protocol;
    QString User;
    QString TokenUrl;

    bool operator==(const TSecretBinding &) const = default;
    // For the log: "rx@pop.example.jp:995(1)", and the token endpoint where there is one.
    QString Text() const;
};
using TSecretBindings = std::array<TSecretBinding, SecretCount>; // indexed by TSecret

// A secret with its mailbox, as the keyring entry and the sealed column hold it: a small JSON
// object that says its version. A secret of an older version is bare: no envelope.
struct TBoundSecret
{
    TSecretBinding Binding;
    QString Secret;

    bool operator==(const TBoundSecret &) const = default;
};
QString SecretEnvelope(const TBoundSecret &ABound);
// Nothing for a bare secret.
std::optional<TBoundSecret> SecretOfEnvelope(const QString &AText);

// Where the program keeps its secrets: in the desktop's keyring (the Secret Service, KWallet)
// when it has one, otherwise sealed under the user's key file. A settings column holds
// "KEYRING:" followed by the entry's key for a secret in the keyring, "ENC2:…" for a sealed
// one, nothing for none, or from an older version "ENC1:…" or a plain value. On a store that
// several counters share, the shared column holds CounterMarker for a secret that each counter
// keeps for itself.
//
// Each secret is kept with the mailbox it was saved for (TBoundSecret), in the entry or inside
// the seal, never only in the settings row that anyone with the database may change. A secret
// whose mailbox is not the one the settings name is not handed out: the user types it again.
// A bare secret of an older version is bound to the mailbox the settings name at the start
// that loads it, and stored so; once this user's secrets are bound (a mark beside the key
// file), a bare sealed or keyring secret is no longer taken, as it can only be an old copy
// put back. A plain value is always taken: whoever wrote it knew it already.
//
// The keyring answers asynchronously and may first ask the user to unlock it, so reading and
// writing it never wait: they end in a callback on this object's thread, through its event
// loop. Entries are named by the service "Pelloranti" and a key made of the mailbox, the
// secret and a random name of this database ("rx@pop.example.jp/password/5f0c…"), so that
// two databases of one user never share an entry.
class TSecretStore : public QObject
{
    Q_OBJECT

public:
    static const QString KeyringMarker;
    static const QString CounterMarker;
    static const QString ServiceName;

    using QObject::QObject;

    // The mailbox that the settings name now for a secret; a secret read is handed out only
    // when it was saved for that one.
    std::function<TSecretBinding(TSecret)> Expected;

    // Takes ASecret's column as the database holds it and returns the secret when it is at
    // hand: none, a plain value, or one sealed under the key file. A keyring entry is read by
    // Read(). What could not be opened is told in AError (the key file's own fault).
    QString Load(TSecret ASecret, const QString &AColumn, QString &AError);
    // A secret of an older version was loaded from its column without its mailbox: the
    // columns are to be stored again, which binds it.
    bool BareLoaded() const;
    // For the log, when the stored ASecret was saved for another mailbox than the expected one:
    // "(保存先:… 設定:…)"; else nothing.
    QString MailboxesText(TSecret ASecret) const;
    TSecretLoss Loss(TSecret ASecret) const { return FSlots[int(ASecret)].Loss; }
    // Why ASecret is not in memory, for the log and the clerk; empty when it is.
    QString LossText(TSecret ASecret) const;
    // The loss is the user's to mend by typing the secret again; a locked or unread keyring
    // is asked again instead.
    bool MustBeTypedAgain(TSecret ASecret) const;

    // Gets each secret that a read brings, while its column is still the one read.
    std::function<void(TSecret, const QString &)> OnValue;
    // Reads every keyring entry whose secret is not in memory; ADone runs once every read has
    // ended, unless AContext is gone by then. A read under way is joined, not repeated.
    // Nothing to read ends at once.
    void Read(QObject *AContext, const std::function<void()> &ADone);
    bool Reading() const { return FReading > 0; }

    // Puts each non-empty value of AValues that the keyring does not hold yet into it, bound to
    // its mailbox of ABindings, under the key for AMailbox. A value the keyring refuses stays
    // out of it: Column() then seals it under the key file. ADone gets a line for each refusal.
    void Write(const TSecretValues &AValues, const TSecretBindings &ABindings,
               const QString &AMailbox, QObject *AContext,
               const std::function<void(const QStringList &)> &ADone);

    // The column that stores APlain bound to ABinding: the keyring entry when it holds this
    // very value under the key for AMailbox, else the value sealed under the key file, and
    // nothing for nothing. An empty value of a secret that is not in memory keeps the stored
    // column: an empty box is not a new secret. Throws EAppError when the key file cannot be
    // made.
    QString Column(TSecret ASecret, const QString &APlain, const TSecretBinding &ABinding,
                   const QString &AMailbox) const;
    // The database now holds AColumn for ASecret; a keyring entry that no column names any
    // more is removed (a failure is logged, the entry stays).
    void Stored(TSecret ASecret, const QString &AColumn);

private:
    struct TSlot
    {
        QString Column; // as the database holds it
        TSecretLoss Loss = TSecretLoss::None;
        // What the keyring holds for the secret, as far as this run has seen.
        std::optional<std::pair<QString, TBoundSecret>> Held; // key, value
        bool Reading = false;
        quint64 Generation = 0; // counts the columns taken: a read ended late is told apart
        // The mailbox the settings named when the column was loaded: a bare secret's.
        TSecretBinding Loaded;
        bool BareTaken = true; // a bare secret may still be taken, as loaded
        bool Bare = false; // the column held a bare secret, now in memory
        std::optional<TSecretBinding> StoredFor; // with OtherMailbox
    };

    QString KeyOf(TSecret ASecret, const QString &AMailbox) const;
    void ReadEntry(TSecret ASecret);
    // The Secret Service keeps the entry, locked: the prompt to unlock it was dismissed.
    void AskWhetherLocked(const QString &AKey, const std::function<void(bool)> &ADone);
    void ReadEnded(TSecret ASecret, quint64 AGeneration, TSecretLoss ALoss, const QString &AValue,
                   const QString &AError);
    // What a stored value (an entry's, or a seal's content) gives: the secret when it was saved
    // for the expected mailbox; else nothing, with the slot's loss saying why.
    QString Take(TSlot &ASlot, TSecret ASecret, const QString &AStored);
    // Binds the bare secret of a keyring entry in place, so that the entry holds its mailbox.
    void BindEntry(TSecret ASecret, const QString &AKey, const TBoundSecret &ABound);
    // Every secret in the store is bound: the mark that retires bare copies is made.
    void MarkBoundWhenSettled() const;
    void FinishReads();

    std::array<TSlot, SecretCount> FSlots;
    QString FProfile; // the random name of this database in the keys
    int FReading = 0;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> FReadWaiters;
};

// How the log and the clerk name the secret: "パスワード", …
QString SecretWord(TSecret ASecret);

// Whether the desktop session has a message bus, through which a keyring is reached. Without
// one the key file serves at once.
bool SessionBusReachable();
