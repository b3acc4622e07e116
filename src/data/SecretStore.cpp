#include "SecretStore.h"

#include "AppError.h"
#include "PasswordProtection.h"
#include "UCmnLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <qt6keychain/keychain.h>

#include <algorithm>
#include <memory>

const QString TSecretStore::KeyringMarker = QStringLiteral("KEYRING:");
const QString TSecretStore::CounterMarker = QStringLiteral("COUNTER:");
const QString TSecretStore::ServiceName = QStringLiteral("Pelloranti");

namespace {

// In the entry's key.
const char *const SecretNames[SecretCount] = {"password", "oauth2-client-secret",
                                              "oauth2-refresh-token"};
// As the log and the clerk read them.
const char *const SecretWords[SecretCount] = {"パスワード", "OAuth2のクライアントシークレット",
                                              "OAuth2のトークン"};

TSecretLoss LossOfError(QKeychain::Error AError)
{
    switch (AError) {
    case QKeychain::NoError:
        return TSecretLoss::None;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return TSecretLoss::Locked;
    case QKeychain::EntryNotFound:
        return TSecretLoss::NotInKeyring;
    default:
        return TSecretLoss::NoKeyring;
    }
}

QString Detail(const QString &AError)
{
    return AError.isEmpty() ? QString() : QStringLiteral("(") + AError + QStringLiteral(")");
}

// The envelope's version; a later form gets a number of its own.
const QString EnvelopeVersion = QStringLiteral("pelloranti-secret");

} // namespace

QString TSecretBinding::Text() const
{
    QString text = User + QLatin1Char('@') + Host + QLatin1Char(':') + QString::number(Port)
        + QLatin1Char('(') + Protocol + QLatin1Char(')');
    if (!TokenUrl.isEmpty())
        text += QLatin1Char(' ') + TokenUrl;
    return text;
}

QString SecretEnvelope(const TBoundSecret &ABound)
{
    const TSecretBinding &b = ABound.Binding;
    return QString::fromUtf8(QJsonDocument(QJsonObject{{EnvelopeVersion, 1},
                                                       {QStringLiteral("host"), b.Host},
                                                       {QStringLiteral("port"), b.Port},
                                                       {QStringLiteral("protocol"), b.Protocol},
                                                       {QStringLiteral("user"), b.User},
                                                       {QStringLiteral("tokenUrl"), b.TokenUrl},
                                                       {QStringLiteral("secret"), ABound.Secret}})
                                 .toJson(QJsonDocument::Compact));
}

std::optional<TBoundSecret> SecretOfEnvelope(const QString &AText)
{
    if (!AText.startsWith(QLatin1Char('{')))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(AText.toUtf8()).object();
    if (o.value(EnvelopeVersion).toInt() != 1 || !o.value(QStringLiteral("secret")).isString())
        return std::nullopt;
    const auto text = [&o](const char *AName) {
        return o.value(QLatin1String(AName)).toString();
    };
    return TBoundSecret{{text("host"), o.value(QStringLiteral("port")).toInt(), text("protocol"),
                         text("user"), text("tokenUrl")},
                        text("secret")};
}

QString SecretWord(TSecret ASecret)
{
    return QString::fromUtf8(SecretWords[int(ASecret)]);
}

bool SessionBusReachable()
{
    return QDBusConnection::sessionBus().isConnected();
}

QString TSecretStore::Load(TSecret ASecret, const QString &AColumn, QString &AError)
{
    TSlot &slot = FSlots[int(ASecret)];
    const quint64 generation = slot.Generation + 1;
    slot = TSlot();
    slot.Column = AColumn;
    slot.Generation = generation;
    slot.Loaded = Expected(ASecret);
    // Decided as the column is loaded, so that a keyring answering after this start's own
    // binding has made the mark is still taken.
    slot.BareTaken = !SecretsBound();
    if (AColumn == CounterMarker) {
        slot.Loss = TSecretLoss::OtherCounter;
        return {};
    }
    if (AColumn.startsWith(KeyringMarker)) {
        if (FProfile.isEmpty())
            FProfile = AColumn.section(QLatin1Char('/'), -1);
        slot.Loss = TSecretLoss::Unread;
        return {};
    }
    if (AColumn.isEmpty())
        return {};
    if (!IsSealedPassword(AColumn)) {
        // Whoever wrote a plain value knew it: it is taken, and sealed with its mailbox.
        slot.Bare = true;
        return AColumn;
    }
    std::optional<QString> opened;
    try {
        opened = UnprotectPassword(AColumn, LoadOrCreatePasswordKey());
    } catch (const EAppError &e) {
        AError = e.message();
    }
    if (!opened) {
        slot.Loss = TSecretLoss::KeyFile;
        return {};
    }
    return Take(slot, ASecret, *opened);
}

QString TSecretStore::Take(TSlot &ASlot, TSecret ASecret, const QString &AStored)
{
    std::optional<TBoundSecret> bound = SecretOfEnvelope(AStored);
    if (!bound) {
        if (!ASlot.BareTaken) {
            ASlot.Loss = TSecretLoss::Unbound;
            return {};
        }
        ASlot.Bare = true;
        bound = TBoundSecret{ASlot.Loaded, AStored};
    }
    if (bound->Binding != Expected(ASecret)) {
        ASlot.Loss = TSecretLoss::OtherMailbox;
        ASlot.StoredFor = bound->Binding;
        return {};
    }
    ASlot.Loss = TSecretLoss::None;
    return bound->Secret;
}

bool TSecretStore::BareLoaded() const
{
    return std::any_of(FSlots.begin(), FSlots.end(), [](const TSlot &ASlot) {
        return ASlot.Bare && ASlot.Loss == TSecretLoss::None
            && !ASlot.Column.startsWith(KeyringMarker);
    });
}

QString TSecretStore::MailboxesText(TSecret ASecret) const
{
    const TSlot &slot = FSlots[int(ASecret)];
    return slot.StoredFor ? QStringLiteral("(保存先:") + slot.StoredFor->Text()
            + QStringLiteral(" 設定:") + Expected(ASecret).Text() + QLatin1Char(')')
                          : QString();
}

QString TSecretStore::LossText(TSecret ASecret) const
{
    const QString word = SecretWord(ASecret);
    switch (Loss(ASecret)) {
    case TSecretLoss::None:
        break;
    case TSecretLoss::Unread:
        return word + QStringLiteral("をキーリングから読み込み中です");
    case TSecretLoss::Locked:
        return QStringLiteral("キーリングのロックが解除されないため、") + word
            + QStringLiteral("を読めません");
    case TSecretLoss::NotInKeyring:
        return QStringLiteral("キーリングに") + word + QStringLiteral("がありません");
    case TSecretLoss::NoKeyring:
        return QStringLiteral("キーリングに接続できないため、") + word
            + QStringLiteral("を読めません");
    case TSecretLoss::KeyFile:
        return QStringLiteral("保存された") + word + QStringLiteral("を読めません");
    case TSecretLoss::OtherCounter:
        return QStringLiteral("この端末には") + word + QStringLiteral("が保存されていません");
    case TSecretLoss::OtherMailbox:
        return QStringLiteral("保存された") + word + QStringLiteral("は別のメールサーバ用です");
    case TSecretLoss::Unbound:
        return QStringLiteral("保存された") + word
            + QStringLiteral("はどのメールサーバ用か分からないため使いません");
    }
    return {};
}

bool TSecretStore::MustBeTypedAgain(TSecret ASecret) const
{
    const TSecretLoss loss = Loss(ASecret);
    return loss == TSecretLoss::NotInKeyring || loss == TSecretLoss::NoKeyring
        || loss == TSecretLoss::KeyFile || loss == TSecretLoss::OtherCounter
        || loss == TSecretLoss::OtherMailbox || loss == TSecretLoss::Unbound;
}

void TSecretStore::Read(QObject *AContext, const std::function<void()> &ADone)
{
    FReadWaiters.emplace_back(AContext, ADone);
    for (int i = 0; i < SecretCount; ++i) {
        const TSlot &slot = FSlots[i];
        // What the entry holds is known already when it is for another mailbox.
        if (slot.Column.startsWith(KeyringMarker) && slot.Loss != TSecretLoss::None
            && slot.Loss != TSecretLoss::OtherMailbox && slot.Loss != TSecretLoss::Unbound
            && !slot.Reading)
            ReadEntry(TSecret(i));
    }
    if (FReading == 0)
        FinishReads();
}

void TSecretStore::ReadEntry(TSecret ASecret)
{
    TSlot &slot = FSlots[int(ASecret)];
    slot.Loss = TSecretLoss::Unread;
    slot.Reading = true;
    ++FReading;
    const quint64 generation = slot.Generation;
    const QString key = slot.Column.mid(KeyringMarker.size());
    if (!SessionBusReachable()) {
        ReadEnded(ASecret, generation, TSecretLoss::NoKeyring, {}, {});
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(ServiceName); // deletes itself when finished
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this,
            [this, ASecret, generation, key](QKeychain::Job *AJob) {
                const auto *read = static_cast<QKeychain::ReadPasswordJob *>(AJob);
                if (read->error() != QKeychain::EntryNotFound) {
                    ReadEnded(ASecret, generation, LossOfError(read->error()), read->textData(),
                              read->errorString());
                    return;
                }
                // A dismissed prompt reads as a missing entry.
                AskWhetherLocked(key, [this, ASecret, generation](bool ALocked) {
                    ReadEnded(ASecret, generation,
                              ALocked ? TSecretLoss::Locked : TSecretLoss::NotInKeyring, {}, {});
                });
            });
    job->start();
}

void TSecretStore::AskWhetherLocked(const QString &AKey, const std::function<void(bool)> &ADone)
{
    using TPaths = QList<QDBusObjectPath>;
    using TAttributes = QMap<QString, QString>;
    qDBusRegisterMetaType<TAttributes>();
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // The attributes under which the keychain library files its entries.
    search << QVariant::fromValue(
        TAttributes{{QStringLiteral("server"), ServiceName}, {QStringLiteral("user"), AKey}});
    auto *watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(search), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [ADone](QDBusPendingCallWatcher *AWatcher) {
                AWatcher->deleteLater();
                const QDBusPendingReply<TPaths, TPaths> reply = *AWatcher;
                ADone(!reply.isError() && !reply.argumentAt<1>().isEmpty());
            });
}

void TSecretStore::ReadEnded(TSecret ASecret, quint64 AGeneration, TSecretLoss ALoss,
                             const QString &AValue, const QString &AError)
{
    --FReading;
    TSlot &slot = FSlots[int(ASecret)];
    // A save meanwhile has replaced the secret: what was read is no longer it.
    if (slot.Generation == AGeneration) {
        slot.Reading = false;
        slot.Loss = ALoss;
        const QString key = slot.Column.mid(KeyringMarker.size());
        const QString secret = ALoss == TSecretLoss::None ? Take(slot, ASecret, AValue) : QString();
        if (slot.Loss == TSecretLoss::None) {
            slot.Held = {{key, {Expected(ASecret), secret}}};
            if (slot.Bare)
                BindEntry(ASecret, key, slot.Held->second);
            if (OnValue)
                OnValue(ASecret, secret);
        } else {
            WriteLog(QStringLiteral("TDmRecipe.GetConfig:") + LossText(ASecret)
                     + (slot.StoredFor ? MailboxesText(ASecret) : Detail(AError)));
        }
    }
    if (FReading == 0)
        FinishReads();
}

void TSecretStore::FinishReads()
{
    const auto waiters = std::exchange(FReadWaiters, {});
    for (const auto &[context, done] : waiters) {
        if (context)
            done();
    }
}

void TSecretStore::Write(const TSecretValues &AValues, const TSecretBindings &ABindings,
                         const QString &AMailbox, QObject *AContext,
                         const std::function<void(const QStringList &)> &ADone)
{
    if (FProfile.isEmpty())
        FProfile = QString::number(QRandomGenerator::system()->generate64(), 16);
    struct TWrites
    {
        int Open = 1; // the loop below holds one until it has started every write
        QStringList Refused;
    };
    const auto writes = std::make_shared<TWrites>();
    const auto ended = [writes, context = QPointer<QObject>(AContext), ADone] {
        if (--writes->Open == 0 && context)
            ADone(writes->Refused);
    };
    const bool keyring = SessionBusReachable();
    for (int i = 0; i < SecretCount && keyring; ++i) {
        const QString key = KeyOf(TSecret(i), AMailbox);
        const TBoundSecret bound{ABindings[i], AValues[i]};
        if (bound.Secret.isEmpty() || FSlots[i].Held == std::pair(key, bound))
            continue;
        ++writes->Open;
        auto *job = new QKeychain::WritePasswordJob(ServiceName); // deletes itself when finished
        job->setKey(key);
        job->setTextData(SecretEnvelope(bound));
        connect(job, &QKeychain::Job::finished, this,
                [this, i, key, bound, writes, ended](QKeychain::Job *AJob) {
                    if (AJob->error() == QKeychain::NoError) {
                        FSlots[i].Held = {{key, bound}};
                    } else {
                        writes->Refused << SecretWord(TSecret(i))
                                + QStringLiteral("をキーリングに保存できません")
                                + Detail(AJob->errorString());
                    }
                    ended();
                });
        job->start();
    }
    ended();
}

void TSecretStore::BindEntry(TSecret ASecret, const QString &AKey, const TBoundSecret &ABound)
{
    auto *job = new QKeychain::WritePasswordJob(ServiceName); // deletes itself when finished
    job->setKey(AKey);
    job->setTextData(SecretEnvelope(ABound));
    connect(job, &QKeychain::Job::finished, this, [this, ASecret, ABound](QKeychain::Job *AJob) {
        if (AJob->error() != QKeychain::NoError) {
            WriteLog(QStringLiteral("TDmRecipe.GetConfig:") + SecretWord(ASecret)
                     + QStringLiteral("をキーリングに保存できません")
                     + Detail(AJob->errorString()));
            return;
        }
        FSlots[int(ASecret)].Bare = false;
        WriteLog(QStringLiteral("【設定読込】:") + SecretWord(ASecret) + QStringLiteral("を")
                 + ABound.Binding.Text() + QStringLiteral("用として保存しました"));
        MarkBoundWhenSettled();
    });
    job->start();
}

void TSecretStore::MarkBoundWhenSettled() const
{
    // A keyring entry not read yet may still be bare, and must be taken at its next read.
    for (const TSlot &slot : FSlots) {
        if (slot.Bare || slot.Loss == TSecretLoss::Unread || slot.Loss == TSecretLoss::Locked)
            return;
    }
    if (QString error; !MarkSecretsBound(error))
        WriteLog(QStringLiteral("TDmRecipe.SetConfig:") + error);
}

QString TSecretStore::Column(TSecret ASecret, const QString &APlain, const TSecretBinding &ABinding,
                             const QString &AMailbox) const
{
    const TSlot &slot = FSlots[int(ASecret)];
    if (APlain.isEmpty())
        return slot.Loss == TSecretLoss::None ? QString() : slot.Column;
    const TBoundSecret bound{ABinding, APlain};
    if (slot.Held == std::pair(KeyOf(ASecret, AMailbox), bound))
        return KeyringMarker + slot.Held->first;
    return ProtectPassword(SecretEnvelope(bound), LoadOrCreatePasswordKey(TDamagedKey::Replace));
}

void TSecretStore::Stored(TSecret ASecret, const QString &AColumn)
{
    TSlot &slot = FSlots[int(ASecret)];
    // The same entry written anew holds what memory holds; any other unchanged column is the
    // secret kept as it was.
    const bool written = slot.Held && AColumn == KeyringMarker + slot.Held->first;
    if (slot.Column == AColumn && !written)
        return;
    const QString old = slot.Column;
    slot.Column = AColumn;
    slot.Loss = TSecretLoss::None;
    slot.Reading = false;
    slot.Bare = false;
    slot.StoredFor.reset();
    ++slot.Generation;
    MarkBoundWhenSettled();
    if (old == AColumn || !old.startsWith(KeyringMarker))
        return;
    const QString oldKey = old.mid(KeyringMarker.size());
    if (slot.Held && slot.Held->first == oldKey)
        slot.Held.reset();
    const QString failure =
        SecretWord(ASecret) + QStringLiteral("の古い項目をキーリングから削除できません");
    if (!SessionBusReachable()) {
        WriteLog(QStringLiteral("TDmRecipe.SetConfig:") + failure);
        return;
    }
    auto *job = new QKeychain::DeletePasswordJob(ServiceName); // deletes itself when finished
    job->setKey(oldKey);
    connect(job, &QKeychain::Job::finished, this, [failure](QKeychain::Job *AJob) {
        if (AJob->error() != QKeychain::NoError && AJob->error() != QKeychain::EntryNotFound)
            WriteLog(QStringLiteral("TDmRecipe.SetConfig:") + failure
                     + Detail(AJob->errorString()));
    });
    job->start();
}

QString TSecretStore::KeyOf(TSecret ASecret, const QString &AMailbox) const
{
    return AMailbox + QLatin1Char('/') + QLatin1String(SecretNames[int(ASecret)]) + QLatin1Char('/')
        + FProfile;
}
