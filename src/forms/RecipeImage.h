#pragma once

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class TPageDrawer;
class TPageFileInfo;

// The page picture of the viewer: it paints its page stretched to its own width and height.
//
// Scans are large (an A4 page at 600 dpi is about 5000 x 7000 pixels) while the control shows
// a few hundred, so a page is drawn only as far as the control needs it, at the size shown
// (a JPEG decodes fast at a reduced scale); a larger size later, at a higher zoom, draws more:
// a picture up to its own pixels, a PDF page sharper. Only the one page loaded is kept.
//
// Pages are drawn by the page drawing process (TPageDrawer), never while painting: until a
// page's picture arrives, the control shows the same page's last picture stretched, or white
// for a page not drawn yet.
class TRecipeImage : public QWidget
{
    Q_OBJECT

public:
    explicit TRecipeImage(QWidget *AParent = nullptr);

    // Where pages are drawn; set once, before the first page.
    void SetDrawer(TPageDrawer *ADrawer) { FDrawer = ADrawer; }

    // Loads page APage (0-based) of AFile upright. Loading the page shown again reuses what was
    // drawn. A page that cannot be shown shows its placeholder.
    void LoadPage(std::shared_ptr<TPageFileInfo> AFile, int APage);
    // Turns the picture clockwise by AAngle degrees (a negative angle turns it to the left); the
    // picture takes the size of the turned picture's bounding box.
    void Rotate(double AAngle);
    // An opaque white picture with no file behind it.
    void FillWhite();

    // The page's proportions (a picture's pixels, a PDF page's points), as loaded and turned;
    // empty while white.
    QSizeF PictureSize() const;
    // The file shown; empty while white.
    QString FileName() const;
    bool IsWhite() const { return !FFile; }
    // True while the page shown is a placeholder.
    bool IsPlaceholder() const;
    // True while the page's picture is asked for and not there yet.
    bool Drawing() const { return FAsked.isValid() || FAskPending; }

    // The control's size as the layout computes it, in floating point.
    double Width() const { return FWidth; }
    double Height() const { return FHeight; }
    void SetSize(double AWidth, double AHeight);

    // Pixels drawn from the page so far (upright), for checks of the decoding cost.
    QSize DecodedSize() const { return FDecoded.size(); }
    // Pieces of the page scaled for painting since the control was made, for checks of the
    // painting cost.
    int PiecesMade() const { return FPiecesMade; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The upright size to draw the page at to fill the control's device pixels.
    QSize NeededSize() const;
    // Asks for the page at the needed size, once the layout of this turn of events is done.
    void AskSoon();
    void Ask();
    void Drawn(const QImage &APicture);
    // What is painted in ARect: the page turned and scaled to the control, kept for the next
    // paint of the same rectangle.
    const QPixmap &Piece(const QRect &ARect);
    // Forgets the turned page and its pieces, and repaints.
    void Changed();

    TPageDrawer *FDrawer = nullptr;
    std::shared_ptr<TPageFileInfo> FFile; // null while white
    int FPage = 0;
    QSizeF FFullSize; // the page's proportions, upright
    QImage FDecoded; // of FPage, upright; a placeholder when the page shows one
    QSize FAsked; // the size asked for and not answered yet; invalid when none
    bool FAskPending = false;
    double FAngle = 0; // clockwise turn since the load, 0 <= FAngle < 360
    QImage FTurned; // FDecoded turned by FAngle, made when painted
    // The pieces last painted, by their rectangle. A blinking mark above the page has the same
    // rectangles painted at every frame, which then copy pixels and scale nothing.
    std::vector<std::pair<QRect, QPixmap>> FPieces;
    int FPiecesMade = 0;
    double FWidth = 0;
    double FHeight = 0;
};
