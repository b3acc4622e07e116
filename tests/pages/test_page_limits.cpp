// Page files made to cost the counter time or memory (tests/fixtures/pages/make_pages.sh writes
// them): each is shown within the limits, with one log line for what it lost.
#include "PageFile.h"
#include "PageLimits.h"
#include "TestWorkFolder.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

QString fixture(const char *AName)
{
    return QStringLiteral(PELLORANTI_SOURCE_DIR "/tests/fixtures/pages/") + QLatin1String(AName);
}

} // namespace

TEST(PageLimits, HostileFilesAreCutShortGivenUpOrDrawnSmaller)
{
    // The slow page gets a shorter time than the program's, so that it costs the suite little.
    constexpr int ShortLimitMs = 300;
    const QString tooMany = QStringLiteral("more than %1 pages; the later ones are left out")
                                .arg(PageLimits::MaxPagesPerFile);
    const struct
    {
        const char *file;
        int timeLimitMs;
        int pages;
        std::optional<bool> placeholder; // page 1, once drawn; none: not drawn here
        QString logged; // the one line about the file, empty for none
    } cases[] = {
        {"501-pages.pdf", PageLimits::PdfRenderTimeLimitMs, PageLimits::MaxPagesPerFile, false,
         tooMany},
        {"501-pages.tif", PageLimits::PdfRenderTimeLimitMs, PageLimits::MaxPagesPerFile, false,
         tooMany},
        {"nested-forms.pdf", ShortLimitMs, 1, true,
         QStringLiteral("page 1 took longer than %1 ms to draw").arg(ShortLimitMs)},
        // 14400 points square, 829 million pixels at 200 %. Not drawn: at the bound it has 64
        // million, which would cost the suite seconds.
        {"huge-page.pdf", PageLimits::PdfRenderTimeLimitMs, 1, std::nullopt, {}},
    };
    const auto pixels = [](const QSize &ASize) {
        return qint64(ASize.width()) * ASize.height();
    };
    const TTestWorkFolder work; // the log
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const qsizetype before = work.logLines().size();
        TPageFile file(fixture(c.file), c.timeLimitMs);
        EXPECT_EQ(file.PageCount(), c.pages);
        // At 200 %: twice the page's size in points.
        const QSize wanted = (file.PageSize(0) * 2).toSize();
        const QSize drawn = file.RenderSize(0, wanted);
        EXPECT_LE(pixels(drawn), PageLimits::MaxPicturePixels)
            << drawn.width() << " x " << drawn.height();
        if (c.placeholder) {
            EXPECT_EQ(file.Render(0, wanted).size(), drawn);
            EXPECT_EQ(file.IsPlaceholder(0), *c.placeholder);
        }
        const QStringList expected = c.logged.isEmpty()
            ? QStringList()
            : QStringList{QStringLiteral("TPageFile:") + fixture(c.file) + QStringLiteral(": ")
                          + c.logged};
        EXPECT_EQ(work.logLines().mid(before), expected);
    }
}
