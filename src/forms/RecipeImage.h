#pragma once

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

// The page picture of the viewer: it paints its picture stretched to its own width and height.
//
// Scans are large (an A4 page at 600 dpi is about 5000 x 7000 pixels) while the control shows
// a few hundred, so a page file is decoded only as far as the control needs: loading reads the
// file's header, and painting decodes the picture at the size shown (a JPEG decodes fast at a
// reduced scale). A larger size later, at a higher zoom, decodes more, up to the file's own
// size; only the one picture loaded is kept.
class TRecipeImage : public QWidget
{
    Q_OBJECT

public:
    explicit TRecipeImage(QWidget *AParent = nullptr);

    // Loads a picture file upright. A file that is no picture leaves the picture white, writes
    // one log line and gives false; loading the same unchanged file again reuses what was read
    // (and does not log its failure again).
    bool LoadFromFile(const QString &AFileName);
    // Turns the picture clockwise by AAngle degrees (a negative angle turns it to the left); the
    // picture takes the size of the turned picture's bounding box.
    void Rotate(double AAngle);
    // An opaque white picture with no file behind it.
    void FillWhite();

    // The picture's width and height in pixels, as loaded and turned; empty while white.
    QSizeF PictureSize() const;
    // The file shown; empty while white.
    QString FileName() const { return FWhite ? QString() : FFileName; }
    bool IsWhite() const { return FWhite; }

    // The control's size as the layout computes it, in floating point.
    double Width() const { return FWidth; }
    double Height() const { return FHeight; }
    void SetSize(double AWidth, double AHeight);

    // Pixels decoded from the file so far (upright), for checks of the decoding cost.
    QSize DecodedSize() const { return FDecoded.size(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Decodes the file at least at the size needed to fill AShown device pixels.
    void DecodeFor(const QSize &AShown);
    void Fail(const QString &AMessage);

    QString FFileName;
    qint64 FFileBytes = -1; // with the time, tells a changed file from the one read
    QDateTime FFileTime;
    QSize FFullSize; // the file's picture, upright
    bool FWhite = true;
    bool FFailed = false; // the file could not be read; logged once
    QImage FDecoded; // upright, FFullSize or smaller
    double FAngle = 0; // clockwise turn since the load, 0 <= FAngle < 360
    QImage FTurned; // FDecoded turned by FAngle, made when painted
    double FWidth = 0;
    double FHeight = 0;
};
