#include "UFrmSetting.h"

#include "CommitEdit.h"
#include "ConnectionTest.h"
#include "MailboxSecurity.h"
#include "UCmnFunc.h"
#include "UCmnLog.h"
#include "UCmnMessage.h"
#include "UDmRecipe.h"
#include "ui_UFrmSetting.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QInputMethod>
#include <QMessageBox>
#include <QPrinterInfo>

#include <exception>
#include <utility>

TfrmSetting *frmSetting = nullptr;

namespace {

// What the dialog shows when no settings were ever stored.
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

// Only on the local machine does plain POP3 keep the password and the prescriptions off the
// network.
bool IsLocalHost(const QString &AHost)
{
    const QString host = AHost.trimmed();
    return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
        || host.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0
        || QHostAddress(host).isLoopback();
}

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
    ui->lblPlainWarning->setMinimumSize(ui->lblPlainWarning->sizeHint());
    ui->lblPlainWarning->clear();
    connect(ui->btnConnectionTest, &QPushButton::clicked, this,
            &TfrmSetting::btnConnectionTestClick);
    ui->lblConnectionTest->setMinimumHeight(2 * fontMetrics().lineSpacing()); // room for 2 lines
    // Beside the password when the stored one could not be read.
    auto *passwordAgain = new QLabel(this);
    passwordAgain->setObjectName(QStringLiteral("lblPasswordAgain"));
    passwordAgain->setStyleSheet(QStringLiteral("color: #c00000;"));
    ui->layPassword->addWidget(passwordAgain);

    // Never smaller than the designed client area; larger when the fonts need it.
    setFixedSize(sizeHint().expandedTo(QSize(403, 467)));
}

void TfrmSetting::btnConnectionTestClick()
{
    ui->btnConnectionTest->setEnabled(false);
    ui->lblConnectionTest->setText(QStringLiteral("接続テスト中…"));
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    const TConnectionTestResult result = RunConnectionTest(
        {ui->edtPop3Server->text(), ui->edtPort->text().toUShort(),
         Pop3SecurityOf(SelectedProtocol()), ui->edtUserName->text(), ui->edtPassword->text()});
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
    ui->edtUserName->SetText(c.UserId);
    ui->edtPassword->SetText(c.Password);
    findChild<QLabel *>(QStringLiteral("lblPasswordAgain"))
        ->setText(stored && DmRecipe->PasswordLost() ? QStringLiteral("再入力してください")
                                                     : QString());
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
}

std::array<QRadioButton *, 3> TfrmSetting::ProtocolRadios() const
{
    // In the order of TPop3Protocol.
    return {ui->rdoPop3S, ui->rdoPop3, ui->rdoPop3StartTls};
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

void TfrmSetting::ShowPlainWarning()
{
    const bool exposed = SelectedProtocol() == TPop3Protocol::Plain
        && !ui->edtPop3Server->text().trimmed().isEmpty()
        && !IsLocalHost(ui->edtPop3Server->text());
    ui->lblPlainWarning->setText(exposed ? PlainWarning : QString());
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
    // POP3S has a port of its own; STLS upgrades on the plain POP3 port.
    ui->edtPort->SetText(ui->rdoPop3S->isChecked() ? QStringLiteral("995") : QStringLiteral("110"));
    ShowPlainWarning();
}

void TfrmSetting::SelectPrinter(const QString &ATitle)
{
    // No item at all when the printer is not installed (any more).
    ui->cmbPrinters->setCurrentIndex(ui->cmbPrinters->findText(ATitle));
}

bool TfrmSetting::CheckInput()
{
    const struct
    {
        QLineEdit *edit;
        QString name;
    } required[] = {
        {ui->edtMailAddress, QStringLiteral("メールアドレス")},
        {ui->edtPop3Server, QStringLiteral("POP3サーバ")},
        {ui->edtPort, QStringLiteral("ポート番号")},
        {ui->edtUserName, QStringLiteral("ユーザID")},
        {ui->edtPassword, QStringLiteral("パスワード")},
    };
    for (const auto &box : required) {
        if (box.edit->text().isEmpty()) {
            ShowMessageByCode(this, QStringLiteral("E0001"), {box.name}, TMsgDlgBtn::mbOK);
            box.edit->setFocus();
            return false;
        }
    }
    return true;
}

void TfrmSetting::CopyToAppConfig() const
{
    AppConfig.EMail = ui->edtMailAddress->text();
    AppConfig.Pop3Server = ui->edtPop3Server->text();
    AppConfig.Pop3Protocol = SelectedProtocol();
    AppConfig.Pop3PortNo = ui->edtPort->text().toInt();
    AppConfig.UserId = ui->edtUserName->text();
    AppConfig.Password = ui->edtPassword->text();
    AppConfig.MailReceiveInterval = ui->edtRecvInterval->text().toInt();
    AppConfig.MailLeaveFlag = ui->chkMailLeave->isChecked();
    AppConfig.MailExpireDays = ui->edtMailExpireDays->text().toInt();
    AppConfig.AutoPrintFlag = ui->chkAutoPrint->isChecked();
    AppConfig.OutputPrinterName =
        ui->cmbPrinters->currentIndex() >= 0 ? ui->cmbPrinters->currentText() : QString();
    AppConfig.AutoDisplayFlag = ui->chkAutoDisplay->isChecked();
    AppConfig.AutoProcessFlag = ui->chkAutoProcessed->isChecked();
    const auto radios = RotationRadios();
    for (qsizetype i = 0; i < RotationCodes.size(); ++i) {
        if (radios[i]->isChecked()) {
            AppConfig.ImageSpinFlag = RotationCodes[i];
            break;
        }
    }
    AppConfig.DataExpireDays = ui->edtDataExpireDays->text().toInt();
}

void TfrmSetting::btnOkClick()
{
    if (!CheckInput())
        return;
    CopyToAppConfig();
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
    done(mrOk);
}
