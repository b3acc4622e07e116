#pragma once

#include "PageFormat.h"

#include <QDateTime>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

class QDataStream;

// The state of one page of a stored attachment file.
enum class TPageState {
    Shown, // a picture or PDF page that can be drawn
    TooLarge, // a picture declaring more than PageLimits::MaxPicturePixels: never decoded
    Unreadable, // missing, damaged, locked by a password, without pages, too slow to draw
    NotAPage, // a file that is no page at all (a text, a signature)
};

struct TPageInfo
{
    TPageState State = TPageState::Shown;
    // Upright: a picture's pixels, a PDF page's points, or the placeholder's size.
    QSizeF Size;
};

// What is known of the pages of one stored attachment file: how many a person sees, and for
// each its state and size. The page drawing process finds it out; the program keeps it for
// the pages it shows and prints, and learns from each drawing when a page turned out not to
// be drawable.
class TPageFileInfo
{
public:
    TPageFileInfo() = default;
    // The file as it is on disk now, before anything is known of its pages.
    explicit TPageFileInfo(const QString &AFileName);
    // A file of that name, without looking at the disk (the drawing process, which has the
    // file as a descriptor): never Unchanged.
    static TPageFileInfo Named(const QString &AFileName);

    const QString &FileName() const { return FFileName; }
    // True while the file on disk has the size and time it had when this was made.
    bool Unchanged() const;

    TPageFormat Format() const { return FFormat; }
    void SetFormat(TPageFormat AFormat) { FFormat = AFormat; }
    const QList<TPageInfo> &Pages() const { return FPages; }
    void SetPages(QList<TPageInfo> APages) { FPages = std::move(APages); }

    int PageCount() const { return int(FPages.size()); }
    TPageState State(int APage) const { return FPages.value(APage).State; }
    // True when page APage (0-based) shows the placeholder.
    bool IsPlaceholder(int APage) const { return State(APage) != TPageState::Shown; }
    QSizeF PageSize(int APage) const { return FPages.value(APage).Size; }
    // The size a drawing of page APage takes for AWanted: a picture is never enlarged beyond
    // its own pixels, and nothing is drawn larger than PageLimits::MaxPicturePixels.
    QSize RenderSize(int APage, const QSize &AWanted) const;
    // Page APage can no longer be drawn and shows the placeholder from now on; false when it
    // showed the placeholder already.
    bool FailPage(int APage, TPageState AState);
    // Takes what a drawing found out about page APage.
    void SetPage(int APage, const TPageInfo &AInfo);

    // The pages only, as the drawing process hands them over; reading refuses what no
    // description can hold (too many pages, sizes out of range, unknown states).
    friend QDataStream &operator<<(QDataStream &AStream, const TPageFileInfo &AInfo);
    friend QDataStream &operator>>(QDataStream &AStream, TPageFileInfo &AInfo);

private:
    QString FFileName;
    qint64 FBytes = -1;
    QDateTime FTime;
    TPageFormat FFormat = TPageFormat::NotAPage;
    QList<TPageInfo> FPages;
};

QDataStream &operator<<(QDataStream &AStream, const TPageInfo &AInfo);
QDataStream &operator>>(QDataStream &AStream, TPageInfo &AInfo);

// The number of pixels of a size, its parts rounded up.
qint64 PixelsOf(const QSizeF &ASize);
