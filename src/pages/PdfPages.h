#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>

class QIODevice;

namespace Poppler {
class Document;
}

// A PDF file's pages drawn by Poppler, read from AFile (open, seekable, and kept while this
// lives). Drawing a page is given up after ARenderTimeLimitMs, so a damaged or hostile document
// cannot freeze the counter.
class TPdfPages
{
public:
    TPdfPages(QIODevice *AFile, int ARenderTimeLimitMs);
    ~TPdfPages();
    TPdfPages(const TPdfPages &) = delete;
    TPdfPages &operator=(const TPdfPages &) = delete;

    // Why the document cannot be shown (damaged, locked by a password, without pages); empty
    // when it can.
    const QString &Error() const { return FError; }
    int PageCount() const { return FPageCount; }
    // Page APage (0-based) in points as a reader sees it, its own turn applied.
    QSizeF PageSize(int APage) const;
    // Page APage drawn to fill exactly ASize pixels; null with AError set when it cannot be.
    QImage Render(int APage, const QSize &ASize, QString &AError) const;

private:
    std::unique_ptr<Poppler::Document> FDocument;
    QString FError;
    int FPageCount = 0;
    int FRenderTimeLimitMs;
};
