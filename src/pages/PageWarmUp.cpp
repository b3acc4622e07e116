#include "PageWarmUp.h"

#include "PageDataFiles.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSemaphore>
#include <QThreadPool>

#include <fontconfig/fontconfig.h>
#include <poppler-qt6.h>

#include <memory>

namespace {

// Decodes ABytes as AFormat, scaled down as the viewer asks: the format's plugin and the
// libraries behind it are loaded now.
void decode(const QByteArray &ABytes, const QByteArray &AFormat)
{
    QBuffer buffer;
    buffer.setData(ABytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, AFormat);
    reader.setAutoDetectImageFormat(false);
    reader.imageCount();
    if (reader.size().isValid())
        reader.setScaledSize(reader.size() / 2);
    reader.read();
}

QByteArray written(const QImage &AImage, const QByteArray &AFormat)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, AFormat);
    writer.write(AImage);
    return bytes;
}

// A one-page PDF of 60 x 60 points with a filled square: Poppler's global settings and its
// renderer, without a font (the fonts and CMaps a page may want are opened below, and drawing
// a Japanese font here would read megabytes at every start).
QByteArray tinyPdf()
{
    const QByteArray content = "0.5 g 10 10 40 40 re f\n";
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 60] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content
            + "\nendstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (const QByteArray &object : objects) {
        offsets << pdf.size();
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + object + "\nendobj\n";
    }
    const qsizetype table = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1)
        + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(table) + "\n%%EOF\n";
    return pdf;
}

void openFontFiles()
{
    FcInit();
    for (const FcSetName set : {FcSetSystem, FcSetApplication}) {
        const FcFontSet *fonts = FcConfigGetFonts(nullptr, set);
        for (int i = 0; fonts && i < fonts->nfont; ++i) {
            FcChar8 *file = nullptr;
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file)
                AddPageDataFile(reinterpret_cast<const char *>(file));
        }
    }
}

} // namespace

void WarmUpPageDrawing()
{
    // Every format a page may be in, each through its own plugin.
    QImageReader::supportedImageFormats();
    QImage colour(16, 16, QImage::Format_RGB32);
    colour.fill(Qt::white);
    const QImage bilevel = colour.convertToFormat(QImage::Format_Mono);
    for (const char *format : {"png", "jpeg", "bmp", "tiff"}) {
        decode(written(colour, format), format);
        decode(written(bilevel, format), format);
    }
    // GIF has no writer: a picture of one white pixel.
    decode(QByteArrayLiteral("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x2c"
                             "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b"),
           "gif");

    // fontconfig's configuration and caches, and Poppler's global settings. Poppler keeps its
    // settings while a document is open, and reads them anew (its data folders included) for
    // the next one after the last has closed: this one stays open.
    openFontFiles();
    static const std::unique_ptr<Poppler::Document> document =
        Poppler::Document::loadFromData(tinyPdf());
    if (document) {
        document->setRenderHint(Poppler::Document::Antialiasing);
        document->setRenderHint(Poppler::Document::TextAntialiasing);
        if (const std::unique_ptr<Poppler::Page> page = document->page(0))
            page->renderToImage(144, 144);
    }
    // What Poppler opens by path while drawing: its CMaps and Unicode tables.
    for (const char *folder : {"/usr/share/poppler", "/usr/local/share/poppler"})
        AddPageDataFolder(folder);
}

void StartDrawingThreads()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int count = pool->maxThreadCount();
    QSemaphore started;
    QSemaphore go;
    QSemaphore done;
    // Each task holds its thread until all have started: one thread each.
    for (int i = 0; i < count; ++i) {
        pool->start([&] {
            started.release();
            go.acquire();
            done.release();
        });
    }
    started.acquire(count);
    go.release(count);
    done.acquire(count);
}
