// pelloranti-pages: the program's page drawing process. It describes and draws the pages of
// stored attachment files on the program's request, bounded by PageSandbox, and answers over
// the channel the program gave it (PageProtocol). It ends when the program closes the channel.
#include "PageFile.h"
#include "PageLimits.h"
#include "PageProtocol.h"
#include "PageSandbox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>

#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <unistd.h>
#include <utility>

// Every allocation of the process and its libraries comes here. One that the address space
// limit refuses ends the process with its own status: a decoder that took a failed
// allocation as a blank image would show an empty page instead of the placeholder.
namespace {

[[noreturn]] void outOfMemory()
{
    _exit(PageProtocol::ExitOutOfMemory);
}

void *checked(void *APointer)
{
    if (!APointer)
        outOfMemory();
    return APointer;
}

} // namespace

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);

void *malloc(size_t ABytes) noexcept
{
    return checked(__libc_malloc(ABytes));
}
void *calloc(size_t ACount, size_t ABytes) noexcept
{
    // An overflowing product is a caller's mistake, answered as the C library does.
    if (ABytes != 0 && ACount > size_t(-1) / ABytes)
        return nullptr;
    return checked(__libc_calloc(ACount, ABytes));
}
void *realloc(void *APointer, size_t ABytes) noexcept
{
    void *moved = __libc_realloc(APointer, ABytes);
    return ABytes == 0 ? moved : checked(moved);
}
void *memalign(size_t AAlignment, size_t ABytes) noexcept
{
    return checked(__libc_memalign(AAlignment, ABytes));
}
void *aligned_alloc(size_t AAlignment, size_t ABytes) noexcept
{
    return memalign(AAlignment, ABytes);
}
int posix_memalign(void **APointer, size_t AAlignment, size_t ABytes) noexcept
{
    if (AAlignment < sizeof(void *) || (AAlignment & (AAlignment - 1)) != 0)
        return EINVAL;
    *APointer = memalign(AAlignment, ABytes);
    return 0;
}
void *valloc(size_t ABytes) noexcept
{
    return memalign(size_t(sysconf(_SC_PAGESIZE)), ABytes);
}
}

namespace {

using namespace PageProtocol;

// The file of the last request, kept for the next one, which is most often about the same file
// (the next page, a larger drawing of the same page).
class TOpenFile
{
public:
    TPageFile &Of(const QString &AFileName)
    {
        if (!FFile || FFile->FileName() != AFileName || !FFile->Unchanged()) {
            FFile.reset();
            FFile = std::make_unique<TPageFile>(AFileName);
        }
        return *FFile;
    }

private:
    std::unique_ptr<TPageFile> FFile;
};

// For a test of a drawing process that crashes: drawing a file of this name aborts.
QString abortOn(const QStringList &AArguments)
{
    const qsizetype at = AArguments.indexOf(QStringLiteral("--abort-on-file"));
    return at >= 0 ? AArguments.value(at + 1) : QString();
}

QImage carried(QImage AImage)
{
    if (AImage.isNull() || IsCarriedFormat(AImage.format()))
        return AImage;
    return AImage.convertToFormat(AImage.hasAlphaChannel() ? QImage::Format_ARGB32
                                                           : QImage::Format_RGB32);
}

} // namespace

int main(int argc, char **argv)
{
    EnterPageSandbox();
    QCoreApplication app(argc, argv);
    QImageReader::setAllocationLimit(PageLimits::ImageAllocationLimitMb);
    const QString crashOn = abortOn(app.arguments());

    QStringList log;
    SetPageLogWriter([&log](const QString &ALine) { log << ALine; });
    TChannel channel(ChannelFd);
    TOpenFile open;
    const QDeadlineTimer noDeadline(QDeadlineTimer::Forever);
    for (;;) {
        QByteArray frame;
        TRequest request;
        if (channel.ReadFrame(frame, noDeadline) != TChannel::TResult::Ok
            || !Decode(frame, request))
            return 0;
        TAnswer answer;
        answer.Retiring = BoundNextRequest();
        TPageFile &file = open.Of(request.FileName);
        QImage picture;
        if (request.Kind == TRequestKind::Describe) {
            answer.File = file.Info();
        } else {
            if (!crashOn.isEmpty() && QFileInfo(request.FileName).fileName() == crashOn)
                std::abort();
            picture = carried(file.Draw(request.Page, request.Wanted));
            answer.Page = file.Info().Pages().value(request.Page);
            answer.Drawn = !picture.isNull();
            answer.PictureSize = picture.size();
            answer.PictureFormat = picture.format();
            answer.BytesPerLine = picture.bytesPerLine();
            answer.ColorTable = picture.colorTable();
        }
        answer.Log = std::exchange(log, {});
        if (channel.WriteFrame(Encode(request.Kind, answer), noDeadline) != TChannel::TResult::Ok
            || (answer.Drawn
                && channel.Write(reinterpret_cast<const char *>(picture.constBits()),
                                 picture.sizeInBytes(), noDeadline)
                    != TChannel::TResult::Ok))
            return 0;
        if (answer.Retiring)
            return 0;
    }
}
