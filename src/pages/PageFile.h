#pragma once

#include "PageFileInfo.h"
#include "PageLimits.h"

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

#include <sys/types.h>

class QFile;
class TPdfPages;

// Which file an open descriptor is, and as it was: a file that was written since is another.
struct TFileIdentity
{
    dev_t Device = 0;
    ino_t Inode = 0;
    qint64 Bytes = -1;
    qint64 ModifiedNs = 0;

    bool operator==(const TFileIdentity &) const = default;
};

// The pages a person sees in one stored attachment file: one for a JPEG, PNG, BMP or GIF,
// one per directory of a TIFF, one per page of a PDF. A file that cannot be shown still gives
// one page, drawn as a placeholder: "表示できないページ", or "ページではない添付ファイル" for a
// file that is no page. Every failure writes one line through WritePageLog when it is found.
//
// It parses the sender's bytes: the program uses it only inside the page drawing process
// (TPageHelper), never in its own. It reads the file through one open descriptor, never by
// its name again.
class TPageFile
{
public:
    // The file named AFileName, opened here (tests and benchmarks in their own process). A
    // PDF page whose drawing takes longer than APdfRenderTimeLimitMs becomes Unreadable.
    explicit TPageFile(const QString &AFileName,
                       int APdfRenderTimeLimitMs = PageLimits::PdfRenderTimeLimitMs);
    // The file open in AFd, which it takes over (-1: the file could not be opened); AFileName
    // names it in log lines only. The drawing process's way: it opens no file itself.
    static std::unique_ptr<TPageFile>
    FromDescriptor(const QString &AFileName, int AFd,
                   int APdfRenderTimeLimitMs = PageLimits::PdfRenderTimeLimitMs);
    ~TPageFile();
    TPageFile(const TPageFile &) = delete;
    TPageFile &operator=(const TPageFile &) = delete;

    const TPageFileInfo &Info() const { return FInfo; }
    const QString &FileName() const { return FInfo.FileName(); }
    // True while the file on disk has the size and time it had when it was opened (by name).
    bool Unchanged() const { return FInfo.Unchanged(); }
    // The open file's device, inode, size and time when it was opened.
    const TFileIdentity &Identity() const { return FIdentity; }
    // The identity of the file open in AFd now; an empty one when it is no regular file.
    static TFileIdentity IdentityOf(int AFd);

    int PageCount() const { return FInfo.PageCount(); }
    TPageState State(int APage) const { return FInfo.State(APage); }
    // True when page APage (0-based) shows the placeholder.
    bool IsPlaceholder(int APage) const { return FInfo.IsPlaceholder(APage); }
    // Page APage upright: a picture's pixels, a PDF page's points, or the placeholder's size.
    QSizeF PageSize(int APage) const { return FInfo.PageSize(APage); }
    // The size Render gives for AWanted: a picture is never enlarged beyond its own pixels, and
    // nothing is drawn larger than PageLimits::MaxPicturePixels.
    QSize RenderSize(int APage, const QSize &AWanted) const
    {
        return FInfo.RenderSize(APage, AWanted);
    }
    // Page APage drawn in RenderSize(APage, AWanted) pixels, stretched in both directions; null
    // for a page that shows the placeholder. A page that fails here is logged and becomes
    // Unreadable.
    QImage Draw(int APage, const QSize &AWanted);
    // As Draw, but a page that shows the placeholder gives its placeholder, never a null image
    // for a page that exists.
    QImage Render(int APage, const QSize &AWanted);

private:
    TPageFile(TPageFileInfo AInfo, int AFd, int APdfRenderTimeLimitMs);
    void Fail(const QString &AReason);
    void FailPage(int APage, TPageState AState, const QString &AReason);

    TPageFileInfo FInfo;
    TFileIdentity FIdentity;
    std::unique_ptr<QFile> FFile; // before FPdf, which reads it until its end
    std::unique_ptr<TPdfPages> FPdf;
};

// Writes one line of the pages into the operation log; the page drawing process sends its
// lines to the program instead.
void WritePageLog(const QString &AText);
void SetPageLogWriter(std::function<void(const QString &)> AWriter);
