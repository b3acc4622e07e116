// The settings dialog's group "送信者の確認".
#include "CommitEdit.h"
#include "UCmnMessage.h"
#include "UDmRecipe.h"
#include "UFrmSetting.h"
#include "ui_UFrmSetting.h"

#include <QTreeWidget>

namespace {

// FillSenderControls puts the hospital name in column 0 and the address here; btnRemoveSenderClick
// reads both back from the row, so the two must agree on the order.
constexpr int AddressColumn = 1;

} // namespace

void TfrmSetting::CreateSenderControls()
{
    // In the order of TOAuthProvider, as the sign-in's list.
    for (const TOAuthProvider provider :
         {TOAuthProvider::Microsoft365, TOAuthProvider::Google, TOAuthProvider::Other})
        ui->cmbAuthservProvider->addItem(OAuthProviderName(provider));
    // The activated signal comes only from the user's choice, not from setCurrentIndex, so filling
    // the dialog does not replace a stored AuthservId with the provider's usual one.
    connect(ui->cmbAuthservProvider, &QComboBox::activated, this,
            &TfrmSetting::cmbAuthservProviderActivated);
    InputMethodOff(ui->edtAuthservId);
    ui->edtAuthservId->OnEnter = [this] {
        InputMethodOff(ui->edtAuthservId);
    };
    connect(ui->edtAuthservId, &QLineEdit::textChanged, this, &TfrmSetting::ShowAuthservNote);
    ui->lblAuthservNote->setTextFormat(Qt::PlainText);
    ui->lblAuthservNote->setMinimumHeight(2 * fontMetrics().lineSpacing()); // room for 2 lines
    connect(ui->lstKnownSenders, &QTreeWidget::itemSelectionChanged, this,
            [this] { ui->btnRemoveSender->setEnabled(ui->lstKnownSenders->currentItem()); });
    connect(ui->btnRemoveSender, &QPushButton::clicked, this, &TfrmSetting::btnRemoveSenderClick);
}

void TfrmSetting::FillSenderControls(const TSenderCheckSettings &ASettings)
{
    ui->chkHoldUnconfirmedPrint->setChecked(ASettings.HoldUnconfirmedPrint);
    // The enum value serves as the list index, which holds only while CreateSenderControls adds
    // the entries in the enum's order.
    ui->cmbAuthservProvider->setCurrentIndex(int(ASettings.Provider));
    ui->edtAuthservId->SetText(ASettings.AuthservId);
    ui->edtAuthservId->setEnabled(ASettings.Provider == TOAuthProvider::Other);
    ShowAuthservNote();
    // The dialog instance is reused, so removals marked in an opening that ended with Cancel must
    // not reach the next OK.
    FRemovedSenders.clear();
    ui->lstKnownSenders->clear();
    for (const TKnownSender &sender :
         DmRecipe ? DmRecipe->GetKnownSenders() : QList<TKnownSender>()) {
        // Item texts are shown as plain text.
        auto *item =
            new QTreeWidgetItem(ui->lstKnownSenders, {sender.HospitalName, sender.FromAddress});
        item->setToolTip(AddressColumn, QStringLiteral("登録日：") + sender.RegisterDate);
    }
    ui->lstKnownSenders->resizeColumnToContents(0);
    ui->btnRemoveSender->setEnabled(false);
}

TSenderCheckSettings TfrmSetting::SenderCheckOfControls() const
{
    // With nothing selected currentIndex is -1, which becomes 0, the first entry. Trimming makes
    // an id of blanks count as empty.
    return {TOAuthProvider(std::max(0, ui->cmbAuthservProvider->currentIndex())),
            ui->edtAuthservId->text().trimmed(), ui->chkHoldUnconfirmedPrint->isChecked()};
}

void TfrmSetting::cmbAuthservProviderActivated()
{
    // The known providers fill in what their servers write; another takes it as typed.
    const TOAuthProvider provider = SenderCheckOfControls().Provider;
    // Choosing Other leaves the previous provider's text in the box, now open for editing.
    if (provider != TOAuthProvider::Other)
        ui->edtAuthservId->SetText(UsualAuthservId(provider));
    ui->edtAuthservId->setEnabled(provider == TOAuthProvider::Other);
    // The note depends on the provider too, and textChanged stays silent when the text remains the
    // same.
    ShowAuthservNote();
}

void TfrmSetting::ShowAuthservNote()
{
    const TSenderCheckSettings settings = SenderCheckOfControls();
    // Tested before the empty id, so this note appears whatever the box holds.
    if (settings.Provider == TOAuthProvider::Microsoft365)
        ui->lblAuthservNote->setText(
            QStringLiteral("Microsoft 365 の認証結果には発行元が書かれず、送信者が書いたものと"
                           "区別できないため使いません。登録済みの送信者かどうかで確認します。"));
    else if (settings.AuthservId.isEmpty())
        ui->lblAuthservNote->setText(
            QStringLiteral("発行元が空のときは認証結果を使わず、登録済みの送信者かどうかで"
                           "確認します。"));
    else
        ui->lblAuthservNote->setText(
            QStringLiteral("「%1」の認証結果でなりすましでないことも確かめます。")
                .arg(settings.AuthservId));
}

void TfrmSetting::btnRemoveSenderClick()
{
    QTreeWidgetItem *item = ui->lstKnownSenders->currentItem();
    if (!item || ShowMessageByCode(this, QStringLiteral("Q0002"), {}, TMsgDlgBtn::mbNo) != mrYes)
        return;
    // Only marks the sender; the store is untouched until DeleteRemovedSenders. The texts are
    // copied before the row is deleted, and the date stays empty because deletion goes by name and
    // address.
    FRemovedSenders << TKnownSender{item->text(0), item->text(AddressColumn), {}};
    delete item;
}

void TfrmSetting::DeleteRemovedSenders()
{
    // Each failure is logged by the store; the sender stays known.
    for (const TKnownSender &sender : std::as_const(FRemovedSenders))
        DmRecipe->DeleteKnownSender(sender.HospitalName, sender.FromAddress);
    // Emptied so that a further call does not delete the same senders again.
    FRemovedSenders.clear();
}
