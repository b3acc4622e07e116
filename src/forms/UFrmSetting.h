#pragma once

#include "OAuthSettings.h"
#include "SecretStore.h"
#include "SenderSettings.h"

#include <QDialog>
#include <QList>

#include <array>
#include <functional>
#include <memory>
#include <utility>

class QLineEdit;
class TCommitEdit;
class QRadioButton;
class QUrl;
enum class TPop3Protocol;
struct TAppConfig;

namespace Ui {
class TfrmSetting;
}

// The settings dialog: edits every field of AppConfig and stores them with SetConfig.
// One instance lives for the whole run; each opening refills its controls.
class TfrmSetting : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmSetting(QWidget *parent = nullptr);
    ~TfrmSetting() override;

    // Places the one instance frmSetting over AOwner, fills it and shows it modally.
    // Returns mrOk after OK and mrCancel after Cancel (or Esc).
    static int Show(QWidget *AOwner);

    // Closing without OK always yields mrCancel, so callers can compare with mrOk/mrCancel.
    // A sign-in waiting for the browser is given up.
    void reject() override;

    // Shows the provider's sign-in page: the system browser.
    std::function<void(const QUrl &)> OnOpenBrowser;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void showEvent(QShowEvent *AEvent) override;

private:
    // A numeric box, its bounds and the text it held when the focus entered it.
    struct TNumberBox
    {
        TCommitEdit *Edit = nullptr;
        int Min = 0;
        int Max = 0;
        QString EnteredText;
    };

    void FormCreate();
    void FormShow();
    void PlaceOver(const QWidget *AOwner);
    void FillControls();
    bool CheckInput();
    using TRequiredBoxes = QList<std::pair<QLineEdit *, QString>>; // box, name for E0001
    TRequiredBoxes UrlBoxes() const; // the sign-in's authorization and token URLs
    TRequiredBoxes SignInBoxes() const;
    // The authorization and token URLs are https (or on this machine); else E0006 naming the
    // first that is not, the focus in it, and false.
    bool EndpointsEncrypted();
    // The first empty box: E0001 naming it and the focus in it; false then.
    bool AllFilled(const TRequiredBoxes &ABoxes);
    void CopyControlsTo(TAppConfig &AConfig) const;
    // Takes ATyped into AppConfig and stores it (SetConfig); the dialog then closes.
    void SaveConfig(const TAppConfig &ATyped);
    // Secrets the keyring brought while the dialog is open fill the boxes not typed into.
    void TakeSecretsRead();
    // The boxes name another mailbox than the one the stored ASecret was saved for.
    bool SecretMoved(TSecret ASecret) const;
    // A stored secret is shown, tested and stored again only with the mailbox it was saved
    // for: other boxes naming another one empty the secret's box (unless typed into) and drop
    // the stored tokens; naming it again brings them back.
    void KeepSecretsWithTheirMailbox();
    // Why a stored secret is not at hand; empty when it is, or nothing is stored.
    QString SecretNote(TSecret ASecret) const;
    void ShowSecretNotes();

    void btnOkClick();
    // Logs in with the typed values and says in the dialog how it went.
    void btnConnectionTestClick();
    void edtMailAddressEnter();
    void edtMailAddressExit();
    void edtPop3ServerEnter();
    void edtUserNameEnter();
    void edtPasswordEnter();
    void edtPortEnter();
    void edtPortChange();
    void edtRecvIntervalEnter();
    void edtRecvIntervalChange();
    void edtMailExpireDaysEnter();
    void edtMailExpireDaysChange();
    void edtDataExpireDaysEnter();
    void edtDataExpireDaysChange();
    // A protocol radio became selected: the port of that protocol, the warning, and the folder
    // box for IMAP.
    void rdoPop3Change();
    // Plain POP3 to a server on another machine: a warning with the password, a refusal with
    // OAuth2.
    bool PlainToAnotherMachine() const;
    void ShowPlainWarning();
    // The sign-in: the fields that the authentication and the provider need are enabled;
    // Microsoft 365 and Google fill in their endpoints and scope.
    void EnableAuthControls();
    void ApplyProvider();
    TOAuthProvider SelectedProvider() const;
    // The OAuth2 settings as the controls show them, with the tokens of the last sign-in.
    TOAuthSettings OAuthOfControls() const;
    // Runs the sign-in in the browser; while it waits the button gives it up.
    void btnSignInClick();
    void ShowSignInState();

    // The sender check's group (UFrmSettingSender.cpp): the hold on printing, the server
    // whose Authentication-Results count, and the known senders, of which OK deletes those
    // removed here.
    void CreateSenderControls();
    void FillSenderControls(const TSenderCheckSettings &ASettings);
    TSenderCheckSettings SenderCheckOfControls() const;
    void cmbAuthservProviderActivated();
    void ShowAuthservNote();
    void btnRemoveSenderClick();
    void DeleteRemovedSenders();
    QList<TKnownSender> FRemovedSenders;

    void InputMethodOff(QLineEdit *AEdit);
    void NumberBoxEnter(TNumberBox &ABox);
    void NumberBoxChange(TNumberBox &ABox);
    void SelectPrinter(const QString &ATitle);
    std::array<QRadioButton *, 5> ProtocolRadios() const;
    TPop3Protocol SelectedProtocol() const;
    std::array<QRadioButton *, 4> RotationRadios() const;

    std::unique_ptr<Ui::TfrmSetting> ui;
    TNumberBox FPort;
    TNumberBox FRecvInterval;
    TNumberBox FMailExpireDays;
    TNumberBox FDataExpireDays;
    // Tokens of this opening's sign-in, stored by OK only.
    TOAuthSettings FOAuth;
    // FOAuth's tokens come from a sign-in in this opening, not from the stored grant (which a
    // connection test may have refreshed).
    bool FSignedInHere = false;
    bool FSigningIn = false;
    bool FSignInStopped = false;
    bool FSaving = false; // OK waits for the keyring
};

extern TfrmSetting *frmSetting;
