#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <memory>

class TPageFile;

// The page picture of the viewer: it paints its page stretched to its own width and height.
//
// Scans are large (an A4 page at 600 dpi is about 5000 x 7000 pixels) while the control shows
// a few hundred, so a page is drawn only as far as the control needs: loading takes the page's
// declared size, and painting decodes a picture, or draws a PDF page, at the size shown (a JPEG
// decodes fast at a reduced scale). A larger size later, at a higher zoom, draws more: a picture
// up to its own pixels, a PDF page sharper; only the one page loaded is kept.
class TRecipeImage : public QWidget
{
    Q_OBJECT

public:
    explicit TRecipeImage(QWidget *AParent = nullptr);

    // Loads page APage (0-based) of AFile upright. Loading the page shown again reuses what was
    // drawn. A page that cannot be shown shows its placeholder (see TPageFile).
    void LoadPage(std::shared_ptr<TPageFile> AFile, int APage);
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

    // The control's size as the layout computes it, in floating point.
    double Width() const { return FWidth; }
    double Height() const { return FHeight; }
    void SetSize(double AWidth, double AHeight);

    // Pixels drawn from the page so far (upright), for checks of the decoding cost.
    QSize DecodedSize() const { return FDecoded.size(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Draws the page at least at the size needed to fill AShown device pixels.
    void DecodeFor(const QSize &AShown);

    std::shared_ptr<TPageFile> FFile; // null while white
    int FPage = 0;
    QSizeF FFullSize; // the page's proportions, upright
    QImage FDecoded; // upright
    double FAngle = 0; // clockwise turn since the load, 0 <= FAngle < 360
    QImage FTurned; // FDecoded turned by FAngle, made when painted
    double FWidth = 0;
    double FHeight = 0;
};
