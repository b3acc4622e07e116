#pragma once

#include "PageFormat.h"
#include "PageLimits.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>

class TPdfPages;

// The state of one page of a stored attachment file.
enum class TPageState {
    Shown, // a picture or PDF page that can be drawn
    TooLarge, // a picture declaring more than PageLimits::MaxPicturePixels: never decoded
    Unreadable, // missing, damaged, locked by a password, without pages, too slow to draw
    NotAPage, // a file that is no page at all (a text, a signature)
};

// The pages a person sees in one stored attachment file: one for a JPEG, PNG, BMP or GIF,
// one per directory of a TIFF, one per page of a PDF. A file that cannot be shown still gives
// one page, drawn as a placeholder: "表示できないページ", or "ページではない添付ファイル" for a
// file that is no page. Every failure writes one log line when it is found.
class TPageFile
{
public:
    // A PDF page whose drawing takes longer than APdfRenderTimeLimitMs becomes Unreadable.
    explicit TPageFile(const QString &AFileName,
                       int APdfRenderTimeLimitMs = PageLimits::PdfRenderTimeLimitMs);
    ~TPageFile();
    TPageFile(const TPageFile &) = delete;
    TPageFile &operator=(const TPageFile &) = delete;

    const QString &FileName() const { return FFileName; }
    // True while the file on disk has the size and time it had when it was opened.
    bool Unchanged() const;

    int PageCount() const { return int(FPages.size()); }
    TPageState State(int APage) const { return FPages.value(APage).State; }
    // True when page APage (0-based) shows the placeholder.
    bool IsPlaceholder(int APage) const { return State(APage) != TPageState::Shown; }
    // Page APage upright: a picture's pixels, a PDF page's points, or the placeholder's size.
    QSizeF PageSize(int APage) const;
    // The size Render gives for AWanted: a picture is never enlarged beyond its own pixels, and
    // nothing is drawn larger than PageLimits::MaxPicturePixels.
    QSize RenderSize(int APage, const QSize &AWanted) const;
    // Page APage drawn in RenderSize(APage, AWanted) pixels, stretched in both directions. A page
    // that fails here is logged and becomes Unreadable: this gives its placeholder, never a null
    // image for a page that exists.
    QImage Render(int APage, const QSize &AWanted);

private:
    struct TPage
    {
        TPageState State = TPageState::Shown;
        QSizeF Size;
    };
    void Fail(const QString &AReason);
    void FailPage(int APage, TPageState AState, const QString &AReason);
    QImage Placeholder(const TPage &APage, const QSize &ASize) const;

    QString FFileName;
    qint64 FBytes = -1;
    QDateTime FTime;
    TPageFormat FFormat = TPageFormat::NotAPage;
    std::unique_ptr<TPdfPages> FPdf;
    QList<TPage> FPages;
};

// The number of pages a person sees in these files.
int CountPages(const QStringList &AFiles);
