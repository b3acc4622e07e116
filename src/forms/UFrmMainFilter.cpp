/*
 * Builds the date and status filters beside the prescription list and turns each choice into a
 * reload. The handlers reduce the controls to three strings, FFromDt, FToDt and FStatus, and
 * ReloadList loads the grid from them together with the current sort. Rows arriving from other
 * counters are tested against the same strings, so these must always describe what the grid shows.
 * CreateFilterControls has to run before InitFilters, which sets the starting state with signals
 * blocked.
 */
#include "UFrmMain.h"

#include "MyGrid.h"
#include "UCmnMessage.h"
#include "UGridDataList.h"
#include "WallClock.h"

#include <QDate>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Zero-padded and year first, so that comparing two of these as text compares the dates:
// "2024/03/09" sorts before "2024/03/10". The live list relies on this for its range test.
QString DateText(const QDate &ADate)
{
    return ADate.toString(QStringLiteral("yyyy/MM/dd"));
}

} // namespace

void TfrmMain::CreateFilterControls()
{
    受診日選択 = new QGroupBox(QStringLiteral("受信日選択"), pnlLeft);
    受診日選択->setObjectName(QStringLiteral("受診日選択"));
    今日 = new QRadioButton(受診日選択);
    今日->setObjectName(QStringLiteral("今日"));
    日付指定 = new QRadioButton(QStringLiteral("日付指定"), 受診日選択);
    日付指定->setObjectName(QStringLiteral("日付指定"));
    calFrom = new QDateEdit(受診日選択);
    calFrom->setObjectName(QStringLiteral("calFrom"));
    lblBetween = new QLabel(QStringLiteral("～"), 受診日選択);
    lblBetween->setObjectName(QStringLiteral("lblBetween"));
    calTo = new QDateEdit(受診日選択);
    calTo->setObjectName(QStringLiteral("calTo"));
    for (QDateEdit *edit : {calFrom, calTo}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        // A typed date counts once it is committed, not at every digit on the way.
        edit->setKeyboardTracking(false);
        edit->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed); // the date never cut
    }
    auto *dates = new QGridLayout(受診日選択);
    dates->setContentsMargins(6, 4, 6, 6);
    dates->setHorizontalSpacing(4);
    dates->addWidget(今日, 0, 0, 1, 4);
    dates->addWidget(日付指定, 1, 0);
    dates->addWidget(calFrom, 1, 1);
    dates->addWidget(lblBetween, 1, 2);
    dates->addWidget(calTo, 1, 3);
    // The empty fifth column takes the spare width, keeping the two dates close to their radio
    // button.
    dates->setColumnStretch(4, 1);

    処理済表示 = new QGroupBox(QStringLiteral("処理済表示"), pnlLeft);
    処理済表示->setObjectName(QStringLiteral("処理済表示"));
    全表示 = new QPushButton(QStringLiteral("全表示"), 処理済表示);
    全表示->setObjectName(QStringLiteral("全表示"));
    未処理のみ表示 = new QPushButton(QStringLiteral("未処理のみ表示"), 処理済表示);
    未処理のみ表示->setObjectName(QStringLiteral("未処理のみ表示"));
    auto *status = new QHBoxLayout(処理済表示);
    status->setContentsMargins(6, 4, 6, 6);
    status->setSpacing(4);
    status->addWidget(全表示);
    status->addWidget(未処理のみ表示);

    // A radio button reports both becoming selected and becoming deselected; each handler
    // acts only for its own button being selected.
    connect(今日, &QRadioButton::toggled, this, [this] { 今日Change(今日); });
    connect(日付指定, &QRadioButton::toggled, this, [this] { 日付指定Change(日付指定); });
    connect(calFrom, &QDateEdit::dateChanged, this, [this] { calDateChange(calFrom); });
    connect(calTo, &QDateEdit::dateChanged, this, [this] { calDateChange(calTo); });
    connect(全表示, &QPushButton::clicked, this, [this] { 全表示Click(全表示); });
    connect(未処理のみ表示, &QPushButton::clicked, this,
            [this] { 未処理のみ表示Click(未処理のみ表示); });
}

void TfrmMain::InitFilters()
{
    // The window is still being built: no handler may reload a list that does not exist yet.
    const QSignalBlocker blockToday(今日);
    // Both buttons are blocked because they share a parent and exclude each other: checking one
    // can also toggle the other.
    const QSignalBlocker blockRange(日付指定);
    const QSignalBlocker blockFrom(calFrom);
    const QSignalBlocker blockTo(calTo);

    const QDate today = WallClockToday();
    今日->setText(QStringLiteral("今日(") + today.toString(QStringLiteral("yyyy/M/d"))
                  + QLatin1Char(')'));
    今日->setChecked(true);
    // Both ends count, so the range offered is seven days: with today at 2024/03/10 it starts at
    // 2024/03/04. It is not applied until 日付指定 is selected.
    calFrom->setDate(today.addDays(-6));
    calTo->setDate(today);
    calFrom->setEnabled(false);
    calTo->setEnabled(false);
    // Set by hand, as the blocked handlers do not fill the filter strings.
    FFromDt = DateText(today);
    FToDt = FFromDt;
    FStatus.clear();
}

void TfrmMain::ReloadList(bool AKeepSelection)
{
    StartLiveList(); // the session may be new: changes from now on show without a reload
    // Read before the load, while the selected index still refers to the old rows.
    const std::optional<QString> kept = AKeepSelection ? SelectedMessageId() : std::nullopt;
    const int count = FGridDataList->GetRecipe(FFromDt, FToDt, FStatus, FSort, FOrder);
    // A failed load answers -1 and leaves the list empty.
    grdData->SetRowCount(std::max(count, 0));
    // With no kept id, or one that is no longer listed, SelectMessageId falls back to the first
    // row.
    if (AKeepSelection && FGridDataList->Count() > 0)
        SelectMessageId(kept);
    grdData->Refresh();
    grdDataSelChanged(grdData);
}

void TfrmMain::今日Change(QObject *Sender)
{
    Q_UNUSED(Sender);
    if (!今日->isChecked())
        return;
    calFrom->setEnabled(false);
    calTo->setEnabled(false);
    // The clock is read again here, so a selection made after midnight loads the new day.
    FFromDt = DateText(WallClockToday());
    FToDt = FFromDt;
    ReloadList(false);
}

void TfrmMain::日付指定Change(QObject *Sender)
{
    Q_UNUSED(Sender);
    if (!日付指定->isChecked())
        return;
    calFrom->setEnabled(true);
    calTo->setEnabled(true);
    // Taken as they stand: a reversed range simply loads nothing.
    FFromDt = DateText(calFrom->date());
    FToDt = DateText(calTo->date());
    ReloadList(true);
}

void TfrmMain::calDateChange(QObject *Sender)
{
    Q_UNUSED(Sender);
    if (!日付指定->isChecked())
        return;
    // A reversed range, such as 05/10 to 05/08, leaves the filter strings and the list at the last
    // range loaded, while the date fields keep what was entered.
    if (calTo->date() < calFrom->date()) {
        ShowMessageByCode(this, QStringLiteral("E0003"), {QStringLiteral("日付指定")},
                          TMsgDlgBtn::mbOK);
        return;
    }
    FFromDt = DateText(calFrom->date());
    FToDt = DateText(calTo->date());
    ReloadList(true);
}

void TfrmMain::全表示Click(QObject *Sender)
{
    Q_UNUSED(Sender);
    FStatus.clear();
    ReloadList(false);
}

void TfrmMain::未処理のみ表示Click(QObject *Sender)
{
    Q_UNUSED(Sender);
    // The live list takes any non-empty status as "unprocessed rows only"; an empty one lets every
    // status in.
    FStatus = QStringLiteral("1");
    ReloadList(false);
}
