#include "UFrmSetting.h"

#include "AppError.h"
#include "CommitEdit.h"
#include "ConnectionTest.h"
#include "LocalHost.h"
#include "MailboxLogin.h"
#include "MailboxSecurity.h"
#include "UCmnLog.h"
#include "UCmnMessage.h"
#include "UDmRecipe.h"
#include "ui_UFrmSetting.h"

#include <QDesktopServices>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QSignalBlocker>

#include <algorithm>
#include <exception>
#include <utility>

TfrmSetting *frmSetting = nullptr;

namespace {

// Microsoft 365 mailboxes belong to work accounts: "organizations" keeps a personal Microsoft
// account, which has no such mailbox, out of the sign-in. A registration for one tenant only
// needs that tenant's ID or domain typed instead.
const QString DefaultTenant = QStringLiteral("organizations");

struct TProviderEndpoints
{
    QString AuthorizeUrl;
    QString TokenUrl;
    QString Scope;
};

TProviderEndpoints EndpointsOf(TOAuthProvider AProvider, const QString &ATenant)
{
    if (AProvider == TOAuthProvider::Google) {
        return {QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"),
                QStringLiteral("https://oauth2.googleapis.com/token"),
                QStringLiteral("https://mail.google.com/")};
    }
    const QString base = QStringLiteral("https://login.microsoftonline.com/%1/oauth2/v2.0/")
                             .arg(ATenant.trimmed().isEmpty() ? DefaultTenant : ATenant.trimmed());
    return {base + QStringLiteral("authorize"), base + QStringLiteral("token"),
            QStringLiteral("https://outlook.office.com/POP.AccessAsUser.All offline_access")};
}

// What the dialog shows when no settings were ever stored.
// An empty folder box means the inbox.
QString ImapFolderOf(const QString &AText)
{
    const QString folder = AText.trimmed();
    return folder.isEmpty() ? QStringLiteral("INBOX") : folder;
}

TAppConfig FirstUseConfig()
{
    TAppConfig c;
    c.Pop3Protocol = TPop3Protocol::Pop3S;
    c.Pop3PortNo = 995;
    c.MailReceiveInterval = 10;
    c.MailLeaveFlag = true;
    c.MailExpireDays = 7;
    c.AutoPrintFlag = false;
    c.OutputPrinterName = QPrinterInfo::defaultPrinterName();
    c.AutoDisplayFlag = true;
    c.AutoProcessFlag = false;
    c.ImageSpinFlag = QStringLiteral("0");
    c.DataExpireDays = 90;
    c.OAuth.Tenant = DefaultTenant;
    return c;
}

// ImageSpinFlag of each rotation radio, in the order of RotationRadios().
const QStringList RotationCodes = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                   QStringLiteral("3")};

// A box's text as a whole number; -1 when it is none, so every lower bound rejects it.
int WholeNumberOf(const QString &AText)
{
    bool ok = false;
    const int value = AText.toInt(&ok, 10);
    return ok ? value : -1;
}

const QString PlainWarning = QStringLiteral("POP3は暗号化されないため、パスワードと処方箋が\n"
                                            "そのままネットワークを流れます。");
// The token would let whoever reads it into the mailbox: refused, not only warned of.
const QString PlainRefusal = QStringLiteral("暗号化されないPOP3では、OAuth2のトークンが\n"
                                            "そのままネットワークを流れるため使えません。");

} // namespace

TfrmSetting::TfrmSetting(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfrmSetting>())
{
    frmSetting = this;
    FormCreate();
}

TfrmSetting::~TfrmSetting()
{
    if (frmSetting == this)
        frmSetting = nullptr;
}

void TfrmSetting::FormCreate()
{
    ui->setupUi(this);
    // Fixed border and no buttons in the title bar: the dialog ends by OK or Cancel only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    FPort = {ui->edtPort, 1, 65535, {}};
    FRecvInterval = {ui->edtRecvInterval, 0, 999, {}};
    FMailExpireDays = {ui->edtMailExpireDays, 0, 999, {}};
    FDataExpireDays = {ui->edtDataExpireDays, 0, 999, {}};

    // On a shared store these are each counter's own; the rest is every counter's.
    if (DmRecipe && DmRecipe->IsShared()) {
        auto *counterOnly = new QLabel(
            QStringLiteral("出力プリンタ・自動印刷・自動表示・回転は、この端末（%1）だけの設定です")
                .arg(StoreSettings.Counter),
            ui->grpOther);
        counterOnly->setObjectName(QStringLiteral("lblCounterOnly"));
        counterOnly->setWordWrap(true);
        ui->layOther->addWidget(counterOnly, ui->layOther->rowCount(), 0, 1, -1);
    }
    ui->cmbPrinters->clear();
    for (const QPrinterInfo &printer : QPrinterInfo::availablePrinters())
        ui->cmbPrinters->addItem(printer.printerName(), printer.printerName());
    SelectPrinter(AppConfig.OutputPrinterName);
    ui->edtPort->setMaxLength(5);
    ui->edtRecvInterval->setMaxLength(3);
    ui->edtMailExpireDays->setMaxLength(3);

    // Writes by the program (TCommitEdit::SetText) and committed edits raise the change.
    const std::pair<TCommitEdit *, void (TfrmSetting::*)()> enters[] = {
        {ui->edtMailAddress, &TfrmSetting::edtMailAddressEnter},
        {ui->edtPop3Server, &TfrmSetting::edtPop3ServerEnter},
        {ui->edtUserName, &TfrmSetting::edtUserNameEnter},
        {ui->edtPassword, &TfrmSetting::edtPasswordEnter},
        {ui->edtPort, &TfrmSetting::edtPortEnter},
        {ui->edtRecvInterval, &TfrmSetting::edtRecvIntervalEnter},
        {ui->edtMailExpireDays, &TfrmSetting::edtMailExpireDaysEnter},
        {ui->edtDataExpireDays, &TfrmSetting::edtDataExpireDaysEnter},
    };
    for (const auto &[edit, handler] : enters) {
        InputMethodOff(edit);
        edit->OnEnter = [this, handler] {
            (this->*handler)();
        };
    }
    ui->edtPort->OnChange = [this] {
        edtPortChange();
    };
    ui->edtRecvInterval->OnChange = [this] {
        edtRecvIntervalChange();
    };
    ui->edtMailExpireDays->OnChange = [this] {
        edtMailExpireDaysChange();
    };
    ui->edtDataExpireDays->OnChange = [this] {
        edtDataExpireDaysChange();
    };
    ui->edtMailAddress->installEventFilter(this);
    connect(ui->btnOk, &QPushButton::clicked, this, &TfrmSetting::btnOkClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmSetting::reject);
    for (QRadioButton *radio : ProtocolRadios()) {
        // Only the radio that becomes selected sets the port: one write per choice.
        connect(radio, &QRadioButton::toggled, this, [this](bool AChecked) {
            if (AChecked)
                rdoPop3Change();
        });
    }
    connect(ui->edtPop3Server, &QLineEdit::textChanged, this, &TfrmSetting::ShowPlainWarning);
    // The dialog has room for the warning whether it shows or not, so nothing moves.
    ui->lblPlainWarning->setText(PlainWarning);
    const QSize room = ui->lblPlainWarning->sizeHint();
    ui->lblPlainWarning->setText(PlainRefusal);
    ui->lblPlainWarning->setMinimumSize(room.expandedTo(ui->lblPlainWarning->sizeHint()));
    ui->lblPlainWarning->clear();
    connect(ui->btnConnectionTest, &QPushButton::clicked, this,
            &TfrmSetting::btnConnectionTestClick);
    ui->lblConnectionTest->setMinimumHeight(2 * fontMetrics().lineSpacing()); // room for 2 lines
    OnOpenBrowser = [](const QUrl &AUrl) {
        QDesktopServices::openUrl(AUrl);
    };
    for (const TOAuthProvider provider :
         {TOAuthProvider::Microsoft365, TOAuthProvider::Google, TOAuthProvider::Other})
        ui->cmbOAuthProvider->addItem(OAuthProviderName(provider));
    for (TCommitEdit *edit : {ui->edtOAuthTenant, ui->edtOAuthAuthorizeUrl, ui->edtOAuthTokenUrl,
                              ui->edtOAuthScope, ui->edtOAuthClientId, ui->edtOAuthClientSecret}) {
        InputMethodOff(edit);
        edit->OnEnter = [this, edit] {
            InputMethodOff(edit);
        };
    }
    connect(ui->rdoAuthOAuth2, &QRadioButton::toggled, this, &TfrmSetting::EnableAuthControls);
    connect(ui->cmbOAuthProvider, &QComboBox::currentIndexChanged, this, [this] {
        ApplyProvider();
        EnableAuthControls();
    });
    connect(ui->edtOAuthTenant, &QLineEdit::textChanged, this, &TfrmSetting::ApplyProvider);
    // Tokens belong to the client, provider and scope they were given for: an edit by the user
    // asks for a new sign-in rather than failing at the next reception.
    const auto dropTokens = [this] {
        FOAuth.AccessToken.clear();
        FOAuth.AccessTokenExpiresAt = {};
        FOAuth.RefreshToken.clear();
        ShowSignInState();
    };
    connect(ui->cmbOAuthProvider, &QComboBox::activated, this, dropTokens);
    for (QLineEdit *edit : {ui->edtOAuthTenant, ui->edtOAuthAuthorizeUrl, ui->edtOAuthTokenUrl,
                            ui->edtOAuthScope, ui->edtOAuthClientId})
        connect(edit, &QLineEdit::textEdited, this, dropTokens);
    connect(ui->btnSignIn, &QPushButton::clicked, this, &TfrmSetting::btnSignInClick);
    for (TCommitEdit *edit :
         {ui->edtPop3Server, ui->edtPort, ui->edtUserName, ui->edtOAuthTokenUrl})
        connect(edit, &QLineEdit::textChanged, this, &TfrmSetting::KeepSecretsWithTheirMailbox);
    for (QRadioButton *radio : ProtocolRadios())
        connect(radio, &QRadioButton::toggled, this, &TfrmSetting::KeepSecretsWithTheirMailbox);
    ui->lblSignIn->setMinimumHeight(2 * fontMetrics().lineSpacing()); // room for 2 lines
    // Beside the password when the stored one could not be read.
    auto *passwordAgain = new QLabel(this);
    passwordAgain->setObjectName(QStringLiteral("lblPasswordAgain"));
    passwordAgain->setStyleSheet(QStringLiteral("color: #c00000;"));
    ui->layPassword->addWidget(passwordAgain);

    CreateSenderControls();

    // Never smaller than the designed client area; larger when the fonts need it.
    setFixedSize(sizeHint().expandedTo(QSize(403, 467)));
}

void TfrmSetting::btnConnectionTestClick()
{
    ui->btnConnectionTest->setEnabled(false);
    ui->lblConnectionTest->setText(QStringLiteral("接続テスト中…"));
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    TOAuthSettings oauth = OAuthOfControls();
    const TConnectionTestResult result =
        RunConnectionTest({ui->edtPop3Server->text(),
                           ui->edtPort->text().toUShort(),
                           Pop3SecurityOf(SelectedProtocol()),
                           ui->edtUserName->text(),
                           ui->edtPassword->text(),
                           oauth.AuthMethod,
                           {},
                           IsImapProtocol(SelectedProtocol()),
                           ImapFolderOf(ui->edtImapFolder->text())},
                          oauth);
    FOAuth = oauth; // a refresh brought new tokens, kept for OK
    QGuiApplication::restoreOverrideCursor();
    ui->lblConnectionTest->setText(result.Text);
    ui->btnConnectionTest->setEnabled(true);
}

int TfrmSetting::Show(QWidget *AOwner)
{
    // The entry sequence creates the instance before any window can ask for it.
    if (!frmSetting)
        return mrCancel;
    if (AOwner)
        frmSetting->PlaceOver(AOwner->window());
    frmSetting->FillControls();
    return frmSetting->exec();
}

void TfrmSetting::reject()
{
    // The settings are on their way into the keyring: they are stored, not dropped.
    if (FSaving)
        return;
    FSignInStopped = true;
    done(mrCancel);
}

void TfrmSetting::PlaceOver(const QWidget *AOwner)
{
    move(AOwner->x() + AOwner->width() / 2 - width() / 2,
         AOwner->y() + AOwner->height() / 2 - height() / 2);
}

void TfrmSetting::FillControls()
{
    const bool stored = DmRecipe && DmRecipe->XConfigRecordCount() > 0;
    const TAppConfig c = stored ? AppConfig : FirstUseConfig();

    ui->lblConnectionTest->clear();
    ui->edtMailAddress->SetText(c.EMail);
    ui->edtPop3Server->SetText(c.Pop3Server);
    // The radios first: their change writes a default port that the stored port replaces.
    ProtocolRadios()[int(c.Pop3Protocol)]->setChecked(true);
    ShowPlainWarning();
    ui->edtPort->SetText(QString::number(c.Pop3PortNo));
    ui->edtImapFolder->SetText(c.ImapFolder);
    ui->edtUserName->SetText(c.UserId);
    ui->edtPassword->SetText(c.Password);
    FOAuth = c.OAuth;
    FSignedInHere = false;
    (c.OAuth.AuthMethod == TAuthMethod::OAuth2 ? ui->rdoAuthOAuth2 : ui->rdoAuthPassword)
        ->setChecked(true);
    {
        // The provider's own endpoints are filled in once, after its tenant; typed ones stay.
        const QSignalBlocker provider(ui->cmbOAuthProvider);
        const QSignalBlocker tenant(ui->edtOAuthTenant);
        ui->cmbOAuthProvider->setCurrentIndex(int(c.OAuth.Provider));
        ui->edtOAuthTenant->setText(c.OAuth.Tenant.isEmpty() ? DefaultTenant : c.OAuth.Tenant);
    }
    ui->edtOAuthAuthorizeUrl->setText(c.OAuth.AuthorizeUrl);
    ui->edtOAuthTokenUrl->setText(c.OAuth.TokenUrl);
    ui->edtOAuthScope->setText(c.OAuth.Scope);
    ApplyProvider();
    ui->edtOAuthClientId->setText(c.OAuth.ClientId);
    ui->edtOAuthClientSecret->setText(c.OAuth.ClientSecret);
    EnableAuthControls();
    ShowSecretNotes();
    ui->edtRecvInterval->SetText(QString::number(c.MailReceiveInterval));
    ui->chkMailLeave->setChecked(c.MailLeaveFlag);
    ui->edtMailExpireDays->SetText(QString::number(c.MailExpireDays));
    ui->chkAutoPrint->setChecked(c.AutoPrintFlag);
    SelectPrinter(c.OutputPrinterName);
    ui->chkAutoDisplay->setChecked(c.AutoDisplayFlag);
    ui->chkAutoProcessed->setChecked(c.AutoProcessFlag);
    // Any other value leaves the radios as they were.
    const qsizetype rotation = RotationCodes.indexOf(c.ImageSpinFlag);
    if (rotation >= 0)
        RotationRadios()[rotation]->setChecked(true);
    ui->edtDataExpireDays->SetText(QString::number(c.DataExpireDays));
    FillSenderControls(c.SenderCheck);
    // A keyring that stayed locked gets another chance while the user is here.
    if (stored) {
        connect(DmRecipe, &TDmRecipe::SecretsRead, this, &TfrmSetting::TakeSecretsRead,
                Qt::UniqueConnection);
        DmRecipe->ReadSecrets(this, {});
    }
}

void TfrmSetting::TakeSecretsRead()
{
    if (FSaving)
        return;
    KeepSecretsWithTheirMailbox();
}

bool TfrmSetting::SecretMoved(TSecret ASecret) const
{
    TAppConfig typed = AppConfig;
    CopyControlsTo(typed);
    typed.OAuth.TokenUrl = ui->edtOAuthTokenUrl->text().trimmed();
    return BindingOf(typed, ASecret) != BindingOf(AppConfig, ASecret);
}

void TfrmSetting::KeepSecretsWithTheirMailbox()
{
    // Filling the boxes at an opening names the stored mailbox once all are filled.
    if (!isVisible() || !DmRecipe || DmRecipe->XConfigRecordCount() == 0)
        return;
    // What the user typed stays.
    if (!ui->edtPassword->isModified())
        ui->edtPassword->SetText(SecretMoved(TSecret::Password) ? QString() : AppConfig.Password);
    if (!ui->edtOAuthClientSecret->isModified())
        ui->edtOAuthClientSecret->setText(
            SecretMoved(TSecret::ClientSecret) ? QString() : AppConfig.OAuth.ClientSecret);
    const TOAuth2Tokens stored{AppConfig.OAuth.AccessToken, AppConfig.OAuth.RefreshToken,
                               AppConfig.OAuth.AccessTokenExpiresAt};
    if (SecretMoved(TSecret::RefreshToken)) {
        // Tokens of a sign-in made here are the user's choice for the boxes as they are.
        if (!FSigningIn && !FSignedInHere)
            KeepTokens(FOAuth, {});
    } else if (FOAuth.RefreshToken.isEmpty() && !FSigningIn) {
        KeepTokens(FOAuth, stored);
        FSignedInHere = false;
    }
    ShowSecretNotes();
}

QString TfrmSetting::SecretNote(TSecret ASecret) const
{
    const bool stored = DmRecipe && DmRecipe->XConfigRecordCount() > 0;
    return stored ? DmRecipe->SecretLossText(ASecret) : QString();
}

void TfrmSetting::ShowSecretNotes()
{
    auto *passwordAgain = findChild<QLabel *>(QStringLiteral("lblPasswordAgain"));
    const bool moved = ui->edtPassword->text().isEmpty() && DmRecipe
        && DmRecipe->XConfigRecordCount() > 0 && SecretMoved(TSecret::Password);
    const QString note = moved ? QStringLiteral("保存されたパスワードは別のメールサーバ用です")
                               : SecretNote(TSecret::Password);
    // Short beside the box; the reason in its tooltip.
    passwordAgain->setText(note.isEmpty() ? QString()
                               : moved || DmRecipe->SecretLost(TSecret::Password)
                               ? QStringLiteral("再入力してください")
                               : QStringLiteral("キーリング待ち"));
    passwordAgain->setToolTip(note);
    ShowSignInState();
}

std::array<QRadioButton *, 5> TfrmSetting::ProtocolRadios() const
{
    // In the order of TPop3Protocol.
    return {ui->rdoPop3S, ui->rdoPop3, ui->rdoPop3StartTls, ui->rdoImapS, ui->rdoImapStartTls};
}

TPop3Protocol TfrmSetting::SelectedProtocol() const
{
    const auto radios = ProtocolRadios();
    for (size_t i = 0; i < radios.size(); ++i) {
        if (radios[i]->isChecked())
            return TPop3Protocol(i);
    }
    return TPop3Protocol::Pop3S;
}

bool TfrmSetting::PlainToAnotherMachine() const
{
    return SelectedProtocol() == TPop3Protocol::Plain
        && !ui->edtPop3Server->text().trimmed().isEmpty()
        && !IsLocalHost(ui->edtPop3Server->text());
}

void TfrmSetting::ShowPlainWarning()
{
    if (!PlainToAnotherMachine())
        ui->lblPlainWarning->clear();
    else
        ui->lblPlainWarning->setText(ui->rdoAuthOAuth2->isChecked() ? PlainRefusal : PlainWarning);
}

std::array<QRadioButton *, 4> TfrmSetting::RotationRadios() const
{
    return {ui->rdoNoRotate, ui->rdoLeftRotate, ui->rdoVerticalFlip, ui->rdoRightRotate};
}

void TfrmSetting::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    FormShow();
}

void TfrmSetting::FormShow()
{
    ui->edtMailAddress->setFocus();
}

bool TfrmSetting::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AEvent->type() == QEvent::FocusOut && AWatched == ui->edtMailAddress) {
        // Only a move to another control of the dialog leaves the box; a message box or
        // another application taking the window's focus does not.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(AEvent)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            edtMailAddressExit();
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TfrmSetting::InputMethodOff(QLineEdit *AEdit)
{
    // Addresses, host names and numbers are typed in plain ASCII.
    AEdit->setAttribute(Qt::WA_InputMethodEnabled, false);
    if (AEdit->hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImEnabled);
}

void TfrmSetting::edtMailAddressEnter()
{
    InputMethodOff(ui->edtMailAddress);
}

void TfrmSetting::edtPop3ServerEnter()
{
    InputMethodOff(ui->edtPop3Server);
}

void TfrmSetting::edtUserNameEnter()
{
    InputMethodOff(ui->edtUserName);
}

void TfrmSetting::edtPasswordEnter()
{
    InputMethodOff(ui->edtPassword);
}

void TfrmSetting::edtMailAddressExit()
{
    const QString address = ui->edtMailAddress->text();
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at < 0)
        return;
    if (ui->edtPop3Server->text().isEmpty())
        ui->edtPop3Server->SetText(address.mid(at + 1));
    if (ui->edtUserName->text().isEmpty())
        ui->edtUserName->SetText(address.left(at));
}

void TfrmSetting::NumberBoxEnter(TNumberBox &ABox)
{
    InputMethodOff(ABox.Edit);
    ABox.EnteredText = ABox.Edit->text();
}

void TfrmSetting::NumberBoxChange(TNumberBox &ABox)
{
    const int value = WholeNumberOf(ABox.Edit->text());
    if (value < ABox.Min || value > ABox.Max)
        ABox.Edit->SetText(ABox.EnteredText);
}

void TfrmSetting::edtPortEnter()
{
    NumberBoxEnter(FPort);
}

void TfrmSetting::edtPortChange()
{
    NumberBoxChange(FPort);
}

void TfrmSetting::edtRecvIntervalEnter()
{
    NumberBoxEnter(FRecvInterval);
}

void TfrmSetting::edtRecvIntervalChange()
{
    NumberBoxChange(FRecvInterval);
}

void TfrmSetting::edtMailExpireDaysEnter()
{
    NumberBoxEnter(FMailExpireDays);
}

void TfrmSetting::edtMailExpireDaysChange()
{
    NumberBoxChange(FMailExpireDays);
}

void TfrmSetting::edtDataExpireDaysEnter()
{
    NumberBoxEnter(FDataExpireDays);
}

void TfrmSetting::edtDataExpireDaysChange()
{
    NumberBoxChange(FDataExpireDays);
}

void TfrmSetting::rdoPop3Change()
{
    // Implicit TLS has a port of its own; STLS and STARTTLS upgrade on the plain port.
    const char *const ports[] = {"995", "110", "110", "993", "143"};
    ui->edtPort->SetText(QLatin1String(ports[int(SelectedProtocol())]));
    ShowPlainWarning();
    const bool imap = IsImapProtocol(SelectedProtocol());
    ui->lblImapFolder->setEnabled(imap);
    ui->edtImapFolder->setEnabled(imap);
    ui->lblPop3Server->setText(MailServerName(imap) + QStringLiteral("："));
}

void TfrmSetting::SelectPrinter(const QString &ATitle)
{
    // No item at all when the printer is not installed (any more).
    ui->cmbPrinters->setCurrentIndex(ui->cmbPrinters->findText(ATitle));
}

bool TfrmSetting::CheckInput()
{
    TRequiredBoxes required = {
        {ui->edtMailAddress, QStringLiteral("メールアドレス")},
        {ui->edtPop3Server, MailServerName(IsImapProtocol(SelectedProtocol()))},
        {ui->edtPort, QStringLiteral("ポート番号")},
        {ui->edtUserName, QStringLiteral("ユーザID")},
    };
    // With OAuth2 the password is not used; the sign-in needs its client and endpoints.
    if (ui->rdoAuthPassword->isChecked())
        required.push_back({ui->edtPassword, QStringLiteral("パスワード")});
    else
        required.append(SignInBoxes());
    if (!AllFilled(required))
        return false;
    if (ui->rdoAuthPassword->isChecked())
        return true;
    if (!EndpointsEncrypted())
        return false;
    if (PlainToAnotherMachine()) {
        ShowMessageByCode(this, QStringLiteral("E0007"), {}, TMsgDlgBtn::mbOK);
        ui->rdoPop3->setFocus();
        return false;
    }
    return true;
}

bool TfrmSetting::EndpointsEncrypted()
{
    for (const auto &[edit, name] : UrlBoxes()) {
        if (!IsSecureEndpoint(QUrl(edit->text().trimmed()))) {
            ShowMessageByCode(this, QStringLiteral("E0006"), {name}, TMsgDlgBtn::mbOK);
            edit->setFocus();
            return false;
        }
    }
    return true;
}

TfrmSetting::TRequiredBoxes TfrmSetting::UrlBoxes() const
{
    return {{ui->edtOAuthAuthorizeUrl, QStringLiteral("認可URL")},
            {ui->edtOAuthTokenUrl, QStringLiteral("トークンURL")}};
}

TfrmSetting::TRequiredBoxes TfrmSetting::SignInBoxes() const
{
    TRequiredBoxes boxes = UrlBoxes();
    boxes.append({ui->edtOAuthClientId, QStringLiteral("クライアントID")});
    return boxes;
}

bool TfrmSetting::AllFilled(const TRequiredBoxes &ABoxes)
{
    for (const auto &[edit, name] : ABoxes) {
        if (edit->text().isEmpty()) {
            ShowMessageByCode(this, QStringLiteral("E0001"), {name}, TMsgDlgBtn::mbOK);
            edit->setFocus();
            return false;
        }
    }
    return true;
}

void TfrmSetting::CopyControlsTo(TAppConfig &AConfig) const
{
    AConfig.EMail = ui->edtMailAddress->text();
    AConfig.Pop3Server = ui->edtPop3Server->text();
    AConfig.Pop3Protocol = SelectedProtocol();
    AConfig.Pop3PortNo = ui->edtPort->text().toInt();
    AConfig.ImapFolder = ImapFolderOf(ui->edtImapFolder->text());
    AConfig.UserId = ui->edtUserName->text();
    AConfig.Password = ui->edtPassword->text();
    AConfig.MailReceiveInterval = ui->edtRecvInterval->text().toInt();
    AConfig.MailLeaveFlag = ui->chkMailLeave->isChecked();
    AConfig.MailExpireDays = ui->edtMailExpireDays->text().toInt();
    AConfig.AutoPrintFlag = ui->chkAutoPrint->isChecked();
    AConfig.OutputPrinterName =
        ui->cmbPrinters->currentIndex() >= 0 ? ui->cmbPrinters->currentText() : QString();
    AConfig.AutoDisplayFlag = ui->chkAutoDisplay->isChecked();
    AConfig.AutoProcessFlag = ui->chkAutoProcessed->isChecked();
    const auto radios = RotationRadios();
    for (qsizetype i = 0; i < RotationCodes.size(); ++i) {
        if (radios[i]->isChecked()) {
            AConfig.ImageSpinFlag = RotationCodes[i];
            break;
        }
    }
    AConfig.DataExpireDays = ui->edtDataExpireDays->text().toInt();
    AConfig.SenderCheck = SenderCheckOfControls();
    // With the password the OAuth2 side stays as stored, so that choosing OAuth2 again finds
    // it as it was.
    if (ui->rdoAuthOAuth2->isChecked())
        AConfig.OAuth = OAuthOfControls();
    else
        AConfig.OAuth.AuthMethod = TAuthMethod::Password;
}

TOAuthProvider TfrmSetting::SelectedProvider() const
{
    return TOAuthProvider(std::max(0, ui->cmbOAuthProvider->currentIndex()));
}

void TfrmSetting::ApplyProvider()
{
    const TOAuthProvider provider = SelectedProvider();
    if (provider == TOAuthProvider::Other)
        return;
    const TProviderEndpoints endpoints = EndpointsOf(provider, ui->edtOAuthTenant->text());
    ui->edtOAuthAuthorizeUrl->setText(endpoints.AuthorizeUrl);
    ui->edtOAuthTokenUrl->setText(endpoints.TokenUrl);
    ui->edtOAuthScope->setText(endpoints.Scope);
    // The beginning tells the provider apart.
    for (QLineEdit *edit : {ui->edtOAuthAuthorizeUrl, ui->edtOAuthTokenUrl, ui->edtOAuthScope})
        edit->setCursorPosition(0);
}

void TfrmSetting::EnableAuthControls()
{
    const bool oauth = ui->rdoAuthOAuth2->isChecked();
    const TOAuthProvider provider = SelectedProvider();
    ui->edtPassword->setEnabled(!oauth);
    for (QWidget *control : std::initializer_list<QWidget *>{
             ui->cmbOAuthProvider, ui->edtOAuthClientId, ui->edtOAuthClientSecret, ui->btnSignIn})
        control->setEnabled(oauth);
    ui->edtOAuthTenant->setEnabled(oauth && provider == TOAuthProvider::Microsoft365);
    // Typed only for another provider; the known ones keep what they publish.
    for (QWidget *control : {ui->edtOAuthAuthorizeUrl, ui->edtOAuthTokenUrl, ui->edtOAuthScope})
        control->setEnabled(oauth && provider == TOAuthProvider::Other);
    ShowSignInState();
    ShowPlainWarning();
}

TOAuthSettings TfrmSetting::OAuthOfControls() const
{
    TOAuthSettings o = FOAuth;
    o.AuthMethod = ui->rdoAuthOAuth2->isChecked() ? TAuthMethod::OAuth2 : TAuthMethod::Password;
    o.Provider = SelectedProvider();
    o.Tenant = ui->edtOAuthTenant->text().trimmed();
    o.AuthorizeUrl = ui->edtOAuthAuthorizeUrl->text().trimmed();
    o.TokenUrl = ui->edtOAuthTokenUrl->text().trimmed();
    o.Scope = ui->edtOAuthScope->text().trimmed();
    o.ClientId = ui->edtOAuthClientId->text().trimmed();
    o.ClientSecret = ui->edtOAuthClientSecret->text();
    return o;
}

void TfrmSetting::ShowSignInState()
{
    QString unread = SecretNote(TSecret::ClientSecret);
    if (FOAuth.RefreshToken.isEmpty() && unread.isEmpty())
        unread = SecretNote(TSecret::RefreshToken);
    if (!ui->rdoAuthOAuth2->isChecked())
        ui->lblSignIn->clear();
    else if (!unread.isEmpty() && !ui->edtOAuthClientSecret->isModified())
        ui->lblSignIn->setText(unread + QStringLiteral("。"));
    else if (FOAuth.RefreshToken.isEmpty())
        ui->lblSignIn->setText(QStringLiteral("サインインしていません。"
                                              "「サインイン」を押してください。"));
    else
        ui->lblSignIn->setText(QStringLiteral("サインイン済みです。"));
}

void TfrmSetting::btnSignInClick()
{
    if (FSigningIn) {
        FSignInStopped = true;
        return;
    }
    if (!AllFilled(SignInBoxes()) || !EndpointsEncrypted())
        return;
    const TOAuthSettings oauth = OAuthOfControls();
    FSigningIn = true;
    FSignInStopped = false;
    // OK would store the settings without the tokens still on their way.
    ui->btnOk->setEnabled(false);
    ui->btnConnectionTest->setEnabled(false);
    ui->btnSignIn->setText(QStringLiteral("中止"));
    ui->lblSignIn->setText(QStringLiteral("ブラウザでサインインしてください…"));
    QString text;
    try {
        KeepTokens(FOAuth, OAuth2SignIn(OAuth2ClientOf(oauth), OnOpenBrowser, 300000, [this] {
                       return FSignInStopped;
                   }));
        FSignedInHere = true;
        WriteLog(QStringLiteral("【サインイン】") + OAuthProviderName(oauth.Provider)
                 + QStringLiteral(" 成功"));
        text = QStringLiteral("サインインしました。OKで保存されます。");
    } catch (const EOAuth2Error &e) {
        // The message names the step and the provider's answer, never a code or a token.
        WriteLog(QStringLiteral("【サインイン】") + OAuthProviderName(oauth.Provider)
                 + QLatin1Char(' ') + e.message());
        text = FSignInStopped ? QStringLiteral("サインインを中止しました。")
                              : QStringLiteral("サインインできませんでした。クライアントID、"
                                               "認可URL、トークンURLを確認してください。");
    }
    FSigningIn = false;
    ui->btnSignIn->setText(QStringLiteral("サインイン"));
    ui->btnOk->setEnabled(true);
    ui->btnConnectionTest->setEnabled(true);
    ui->lblSignIn->setText(text);
}

void TfrmSetting::btnOkClick()
{
    if (FSaving || !CheckInput())
        return;
    TAppConfig typed = AppConfig;
    CopyControlsTo(typed);
    if (!DmRecipe) {
        SaveConfig(typed);
        return;
    }
    // The keyring takes the secrets first and may ask to be unlocked: the dialog waits for it
    // without blocking the window, and cannot be left meanwhile.
    FSaving = true;
    for (QWidget *button : std::initializer_list<QWidget *>{ui->btnOk, ui->btnCancel,
                                                            ui->btnConnectionTest, ui->btnSignIn})
        button->setEnabled(false);
    DmRecipe->StoreSecrets(typed, this, [this, typed] {
        FSaving = false;
        ui->btnOk->setEnabled(true);
        ui->btnCancel->setEnabled(true);
        ui->btnConnectionTest->setEnabled(true);
        EnableAuthControls();
        SaveConfig(typed);
    });
}

void TfrmSetting::SaveConfig(const TAppConfig &ATyped)
{
    AppConfig = ATyped;
    try {
        if (!DmRecipe)
            throw EAppError(QStringLiteral("the database is not open"));
        DmRecipe->SetConfig();
    } catch (const std::exception &e) {
        // Not stored: the dialog stays open so the user can retry or cancel; the values
        // entered stay in AppConfig and take effect for this run.
        const QString message = QString::fromUtf8(e.what());
        WriteLog(QStringLiteral("TDmRecipe.SetConfig:") + message);
        QMessageBox::critical(this, QStringLiteral("エラー"), message);
        return;
    }
    DeleteRemovedSenders();
    done(mrOk);
}
