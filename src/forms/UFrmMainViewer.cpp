// The page viewer: the refresh for the selected row, paging, zoom, turns and window toggling.
#include "CommitEdit.h"
#include "MyGrid.h"
#include "PageDrawer.h"
#include "RecipeImage.h"
#include "RecipePages.h"
#include "SenderNote.h"
#include "Trace.h"
#include "UDmRecipe.h"
#include "UFrmMain.h"
#include "UGridDataList.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

constexpr int MinScale = 10;
constexpr int MaxScale = 200;
constexpr int FitScale = 100;
constexpr int ZoomStep = 10;

// The text as a decimal number, or AFallback when it is none.
int numberIn(const QString &AText, int AFallback)
{
    bool ok = false;
    const int value = AText.toInt(&ok);
    return ok ? value : AFallback;
}

// A page number held within the row's pages; a row without pages still reads page 1.
int pageWithin(int APage, int AMaxPage)
{
    return AMaxPage >= 1 ? std::clamp(APage, 1, AMaxPage) : 1;
}

// Shows a mark and replays its blinking from the start, or stops the blinking and hides it.
void setMark(QFrame *AMark, QPropertyAnimation *AAnimation, bool AShown)
{
    AAnimation->stop();
    AMark->setVisible(AShown);
    if (AShown)
        AAnimation->start();
}

// The turn that shows a page as the row's stored ImageSpinStatus says; 0 for none.
float storedTurn(const QString &AStatus)
{
    switch (AStatus.isEmpty() ? u'0' : AStatus.at(0).unicode()) {
    case u'1':
        return -90;
    case u'2':
        return 180;
    case u'3':
        return 90;
    default:
        return 0;
    }
}

void traceKeyUp(const QObject *ASender, int AKey, QChar AKeyChar)
{
    Trace(QString::fromLatin1(ASender->metaObject()->className()) + QStringLiteral(":KeyUp"));
    Trace(QStringLiteral("Key:") + QString::number(AKey));
    Trace(QStringLiteral("KeyChar:") + (AKeyChar.isNull() ? QString() : QString(AKeyChar)));
}

bool isEnter(int AKey)
{
    return AKey == Qt::Key_Return || AKey == Qt::Key_Enter;
}

void inputMethodOff(QWidget *AEdit)
{
    AEdit->setAttribute(Qt::WA_InputMethodEnabled, false);
    QGuiApplication::inputMethod()->update(Qt::ImEnabled);
}

} // namespace

void TfrmMain::grdDataSelChanged(QObject *Sender)
{
    FViewerBehindRows = false;
    const int selected = grdData->Selected();
    if (selected < 0 || selected >= FGridDataList->Count()) {
        ClearViewer();
        return;
    }
    // A copy: pending events run during the refresh may reload the list and free its rows.
    const TGridData row = *FGridDataList->GetItem(selected);
    FPage = 1;
    Trace(QStringLiteral("MessageId:") + row.MessageId);
    // A failed read (logged by the store) shows the row as one without pages.
    const QStringList files = DmRecipe->GetRecipeImage(row.ReceiveDate, row.No, row.MessageId);
    // A file may hold several pages (a fax TIFF, a scanned PDF): the viewer counts pages, as
    // the page drawing process finds them. Files not seen before are described there first;
    // meanwhile the viewer is white and the marks show already.
    const QStringList ask = FRecipePages->SetFiles(files);
    FPagesOf = row.MessageId;
    FPagesTurn = row.ImageSpinStatus;
    if (!FRecipePages->Waiting()) {
        ShowRowPages();
    } else {
        imgRecipe->FillWhite();
        lblMaxPage->setText(QString());
        前のページ->setEnabled(false);
        次のページ->setEnabled(false);
        EnableViewerButtons(false);
        if (!ask.isEmpty())
            FPageDrawer->Describe(ask, [this](const auto &AFiles) { PagesDescribed(AFiles); });
    }

    // Pending events run above may have changed the row's flags (a status click) or the
    // selection: the marks show the row that is selected now, as it is now.
    ShowMarks();
}

void TfrmMain::PagesDescribed(const std::vector<std::shared_ptr<TPageFileInfo>> &AFiles)
{
    const bool waited = FRecipePages->Waiting();
    FRecipePages->Described(AFiles);
    if (waited && !FRecipePages->Waiting())
        ShowRowPages();
}

void TfrmMain::ShowRowPages()
{
    FMaxPage = FRecipePages->Count();
    edtPage->setEnabled(true);
    edtPage->SetText(QStringLiteral("1"));
    lblMaxPage->setText(QString::number(FMaxPage));
    edtPageChange(edtPage);
    複数枚あります->setVisible(FMaxPage > 1);

    const bool hasPages = FMaxPage > 0;
    if (!hasPages) {
        imgRecipe->FillWhite();
        imgRecipe->SetSize(0, 0);
    } else {
        LoadPage(1);
        if (FAspect != 0) {
            const double clientWidth = scrRecipe->viewport()->width();
            imgRecipe->SetSize(clientWidth, clientWidth / FAspect);
        }
        // The turn the row has now: the list may have changed since the refresh began.
        const TGridData *row = FGridDataList->FindByMessageId(FPagesOf);
        if (const float turn = storedTurn(row ? row->ImageSpinStatus : FPagesTurn); turn != 0)
            RotateImage(turn);
        // A quarter-turned page too ends fitted to the width, in its turned proportions.
        LayoutPicture();
        幅に合わせるClick(this);
    }
    // Pending events run above (a held arrow key, a status click, a reception's rows) may have
    // refreshed the viewer for another row: the buttons follow the row that is selected now.
    EnableViewerButtons(SelectedRowHasPages());
}

bool TfrmMain::SelectedRowHasPages() const
{
    const int now = grdData->Selected();
    return now >= 0 && now < FGridDataList->Count() && FRecipePages->Count() > 0
        && FGridDataList->GetItem(now)->MessageId == FPagesOf;
}

void TfrmMain::ShowMarks()
{
    const int now = grdData->Selected();
    const TGridData *current =
        now >= 0 && now < FGridDataList->Count() ? FGridDataList->GetItem(now) : nullptr;
    setMark(ジェネリック希望, ジェネリック希望Animation,
            current && current->GenericFlag == TGenericFlag::Wanted);
    const QString status = current ? FlagWord(current->StatusFlag) : QString();
    処理済テキスト->setText(status);
    setMark(処理済マーク, 処理済マークAnimation, !status.isEmpty());
    setMark(送信者未確認マーク, 送信者未確認マークAnimation,
            current && IsUnconfirmed(current->SenderFlag));
    // Markup in a tooltip is read as such; the address came in a mail.
    送信者未確認マーク->setToolTip(
        current ? Qt::convertFromPlainText(SenderNote(*current), Qt::WhiteSpaceNormal) : QString());
    この送信者を登録->setVisible(current && CanRegisterSender(*current));
}

void TfrmMain::ClearViewer()
{
    setMark(ジェネリック希望, ジェネリック希望Animation, false);
    setMark(処理済マーク, 処理済マークAnimation, false);
    setMark(送信者未確認マーク, 送信者未確認マークAnimation, false);
    この送信者を登録->hide();
    edtZoom->SetText(QStringLiteral("100"));
    edtZoom->setEnabled(false);
    FPage = 1;
    FMaxPage = 1;
    edtPage->SetText(QStringLiteral("1"));
    edtPage->setEnabled(false);
    lblMaxPage->setText(QStringLiteral("1"));
    複数枚あります->hide();
    EnableViewerButtons(false);
    前のページ->setEnabled(false);
    次のページ->setEnabled(false);
    imgRecipe->FillWhite();
    FRecipePages->Clear();
}

bool TfrmMain::LoadPage(int APage)
{
    if (APage < 1 || APage > FRecipePages->Count())
        return false;
    imgRecipe->LoadPage(FRecipePages->FileOf(APage - 1), FRecipePages->PageInFile(APage - 1));
    const QSizeF picture = imgRecipe->PictureSize();
    FAspect = picture.width() / picture.height();
    return true;
}

void TfrmMain::LayoutPicture()
{
    if (FAspect == 0)
        return;
    const double clientWidth = scrRecipe->viewport()->width();
    imgRecipe->SetSize(clientWidth * FScale / 100, clientWidth / FAspect * FScale / 100);
}

void TfrmMain::edtPageChange(QObject *Sender)
{
    if (edtPage->text().isEmpty())
        edtPage->SetText(QStringLiteral("1"));
    FPage = pageWithin(numberIn(edtPage->text(), 1), FMaxPage);
    edtPage->SetText(QString::number(FPage));
    if (!FGridDataList || FGridDataList->Count() == 0)
        return;
    if (LoadPage(FPage))
        LayoutPicture();
    前のページ->setEnabled(FPage > 1);
    次のページ->setEnabled(FPage < FMaxPage);
    edtPage->selectAll();
}

void TfrmMain::edtZoomChange(QObject *Sender)
{
    if (edtZoom->text().isEmpty())
        edtZoom->SetText(QStringLiteral("100"));
    FScale = std::clamp(numberIn(edtZoom->text(), FitScale), MinScale, MaxScale);
    edtZoom->SetText(QString::number(FScale));
    LayoutPicture();
    QCoreApplication::processEvents();
    縮小する->setEnabled(FScale > MinScale);
    拡大する->setEnabled(FScale < MaxScale);
    edtZoom->selectAll();
}

void TfrmMain::ShowPage(int Delta)
{
    FPage = pageWithin(FPage + Delta, FMaxPage);
    edtPage->SetText(QString::number(FPage));
    前のページ->setEnabled(FPage > 1);
    次のページ->setEnabled(FPage < FMaxPage);
    LoadPage(FPage);
}

void TfrmMain::ChangeZoom(int Delta)
{
    FScale = std::clamp(FScale + Delta, MinScale, MaxScale);
    edtZoom->SetText(QString::number(FScale));
    LayoutPicture();
    縮小する->setEnabled(FScale > MinScale);
    拡大する->setEnabled(FScale < MaxScale);
    RotateImage(0);
}

void TfrmMain::RotateImage(float Angle)
{
    Trace(QStringLiteral("RotateImage:") + TraceNumber(Angle));
    const double width = imgRecipe->Width();
    const double height = imgRecipe->Height();
    imgRecipe->Rotate(Angle);
    if (std::abs(Angle) == 90) {
        imgRecipe->SetSize(height, width);
        // Later layouts keep the turned proportions.
        if (FAspect != 0)
            FAspect = 1 / FAspect;
    }
}

void TfrmMain::幅に合わせるClick(QObject *Sender)
{
    FScale = FitScale;
    edtZoom->SetText(QStringLiteral("100"));
    RotateImage(0);
    scrRecipe->horizontalScrollBar()->setValue(0);
    scrRecipe->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    縮小する->setEnabled(FScale > MinScale);
    拡大する->setEnabled(FScale < MaxScale);
}

void TfrmMain::TurnQuarter(int AAngle)
{
    const int selected = grdData->Selected();
    if (selected < 0 || selected >= FGridDataList->Count())
        return;
    TGridData *const row = FGridDataList->GetItem(selected);
    // "0" to "3" are quarter turns to the left; an empty or unknown status counts as upright.
    const QString &current = row->ImageSpinStatus;
    const int quarters = current.size() == 1 && current.at(0) >= u'0' && current.at(0) <= u'3'
        ? current.at(0).digitValue()
        : 0;
    const QString next = QString::number((quarters + (AAngle < 0 ? 1 : 3)) % 4);
    row->SetImageSpinStatus(next);
    RotateImage(float(AAngle));
}

void TfrmMain::左90度回転Click(QObject *Sender)
{
    TurnQuarter(-90);
}

void TfrmMain::右90度回転Click(QObject *Sender)
{
    TurnQuarter(90);
}

void TfrmMain::前のページClick(QObject *Sender)
{
    ShowPage(-1);
}

void TfrmMain::次のページClick(QObject *Sender)
{
    ShowPage(1);
}

void TfrmMain::拡大するClick(QObject *Sender)
{
    ChangeZoom(ZoomStep);
}

void TfrmMain::縮小するClick(QObject *Sender)
{
    ChangeZoom(-ZoomStep);
}

void TfrmMain::edtPageKeyUp(int Key, QChar KeyChar)
{
    traceKeyUp(edtPage, Key, KeyChar);
    if (isEnter(Key))
        edtPageChange(edtPage);
}

void TfrmMain::edtZoomKeyUp(int Key, QChar KeyChar)
{
    traceKeyUp(edtZoom, Key, KeyChar);
    if (isEnter(Key))
        edtZoomChange(edtZoom);
}

void TfrmMain::edtPageEnter(QObject *Sender)
{
    inputMethodOff(edtPage);
}

void TfrmMain::edtZoomEnter(QObject *Sender)
{
    inputMethodOff(edtZoom);
}

void TfrmMain::pnlDblClick(QObject *Sender)
{
    const Qt::WindowStates state = windowState() & ~Qt::WindowActive;
    if (state == Qt::WindowNoState)
        showMaximized();
    else if (state == Qt::WindowMaximized)
        showNormal();
}

void TfrmMain::FormMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, double X, double Y)
{
    Trace(QString::fromLatin1(metaObject()->className()) + QStringLiteral(":FormMouseUp"));
    Trace(QStringLiteral("X:") + TraceNumber(X));
    Trace(QStringLiteral("Y:") + TraceNumber(Y));
}
