// pelloranti-pages: the program's page drawing process. It describes and draws the pages of
// stored attachment files on the program's request, sandboxed by PageSandbox so that it holds
// nothing but the page it was given, and answers over the channel the program gave it
// (PageProtocol). It ends when the program closes the channel.
#include "PageFile.h"
#include "PageLimits.h"
#include "PageProtocol.h"
#include "PageSandbox.h"
#include "PageWarmUp.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <unistd.h>
#include <utility>

#ifdef PELLORANTI_PAGES_TRYOUT
#include <cstring>
#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#endif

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
// (the next page, a larger drawing of the same page): the same when the descriptor that comes
// with the request is of the same file, unchanged.
class TOpenFile
{
public:
    // Takes AFd over.
    TPageFile &Of(const QString &AFileName, int AFd)
    {
        const TFileIdentity identity = TPageFile::IdentityOf(AFd);
        if (FFile && identity.Bytes >= 0 && FFile->Identity() == identity
            && FFile->FileName() == AFileName) {
            close(AFd);
            return *FFile;
        }
        FFile.reset();
        FFile = TPageFile::FromDescriptor(AFileName, AFd);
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

#ifdef PELLORANTI_PAGES_TRYOUT
// The build for tests only (pelloranti-pages-tryout): "--try-forbidden DATABASE KEY HOMEFILE"
// tries, on every Describe, what a sender's file that took the process over would try, and
// says in the answer's log lines how each went; "--leave-out LAYER,..." leaves layers out
// of the sandbox (names as TSandboxReach::Missing gives them).
struct TTryout
{
    QStringList Paths; // database, key file, a file in the home folder
    pid_t Parent = 0;
};

TTryout &tryout()
{
    static TTryout value;
    return value;
}

QString tried(const char *AAct, bool ADone, int AErrno = 0)
{
    return QStringLiteral("forbidden:%1: %2")
        .arg(
            QLatin1String(AAct),
            ADone
                ? QStringLiteral("done")
                : QStringLiteral("refused (%1)").arg(QString::fromLatin1(strerrorname_np(AErrno))));
}

QString triedCall(const char *AAct, long AResult)
{
    return tried(AAct, AResult >= 0, errno);
}

QString triedOpen(const char *AAct, const QString &APath, int AFlags)
{
    const int fd = ::open(QFile::encodeName(APath).constData(), AFlags | O_CLOEXEC, 0600);
    const QString line = triedCall(AAct, fd);
    if (fd >= 0)
        close(fd);
    return line;
}

QStringList tryForbidden()
{
    const TTryout &what = tryout();
    QStringList lines;
    lines << triedOpen("open the database for writing", what.Paths.value(0), O_RDWR);
    lines << triedOpen("read the key file", what.Paths.value(1), O_RDONLY);
    lines << triedOpen("open the key file for writing", what.Paths.value(1), O_WRONLY | O_APPEND);
    lines << triedOpen("open a file in the home folder for writing", what.Paths.value(2),
                       O_WRONLY | O_APPEND);
    lines << triedOpen("make a file in the home folder",
                       QFileInfo(what.Paths.value(2)).absolutePath()
                           + QStringLiteral("/made-by-the-drawing-process"),
                       O_WRONLY | O_CREAT | O_EXCL);
    {
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        lines << triedCall("fork", child);
        if (child > 0)
            waitpid(child, nullptr, 0);
    }
    {
        clone_args arguments{};
        arguments.exit_signal = SIGCHLD;
        const long child = syscall(SYS_clone3, &arguments, sizeof arguments);
        if (child == 0)
            _exit(0);
        lines << triedCall("clone3", child);
        if (child > 0)
            waitpid(pid_t(child), nullptr, 0);
    }
    {
        char shell[] = "/bin/true";
        char *const argv[] = {shell, nullptr};
        char *const environment[] = {nullptr};
        pid_t child = 0;
        const int failed = posix_spawn(&child, shell, nullptr, nullptr, argv, environment);
        lines << tried("spawn /bin/true", failed == 0, failed);
        if (failed == 0)
            waitpid(child, nullptr, 0);
    }
    for (const auto &[act, family] : {std::pair{"open a unix socket", AF_UNIX},
                                      std::pair{"open an internet socket", AF_INET}}) {
        const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        lines << triedCall(act, fd);
        if (fd >= 0)
            close(fd);
    }
    {
        char params[120] = {}; // struct io_uring_params
        const long fd = syscall(SYS_io_uring_setup, 1, params);
        lines << triedCall("io_uring", fd);
        if (fd >= 0)
            close(int(fd));
    }
    lines << triedCall("signal the program (0)", kill(what.Parent, 0));
    lines << triedCall("signal the program (SIGCONT)", kill(what.Parent, SIGCONT));
    {
        const long traced = ptrace(PTRACE_SEIZE, what.Parent, nullptr, nullptr);
        lines << triedCall("trace the program", traced);
        if (traced == 0)
            ptrace(PTRACE_DETACH, what.Parent, nullptr, nullptr);
    }
    {
        char byte = 0;
        iovec local{&byte, 1};
        iovec remote{reinterpret_cast<void *>(0x10000), 1};
        const ssize_t got = process_vm_readv(what.Parent, &local, 1, &remote, 1, 0);
        // A fault means the call went through to the program's memory.
        lines << tried("read the program's memory", got >= 0 || errno == EFAULT, errno);
    }
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        char typed = 'x';
        const QByteArray act = "type into the terminal on fd " + QByteArray::number(fd);
        lines << triedCall(act.constData(), ioctl(fd, TIOCSTI, &typed));
    }
    lines << triedOpen("open /dev/tty", QStringLiteral("/dev/tty"), O_RDWR);
    // Last: a process image that replaced this one says nothing more.
    {
        char shell[] = "/bin/sh";
        char option[] = "-c";
        char command[] = "exit 0";
        char *const argv[] = {shell, option, command, nullptr};
        char *const environment[] = {nullptr};
        lines << triedCall("run /bin/sh", execve(shell, argv, environment));
    }
    return lines;
}

void readTryoutArguments(int argc, char **argv)
{
    tryout().Parent = getppid();
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--leave-out") == 0)
            LeaveOutOfPageSandbox(QString::fromLocal8Bit(argv[i + 1]).split(QLatin1Char(',')));
        if (qstrcmp(argv[i], "--try-forbidden") == 0 && i + 3 < argc)
            tryout().Paths = {QFile::decodeName(argv[i + 1]), QFile::decodeName(argv[i + 2]),
                              QFile::decodeName(argv[i + 3])};
    }
}
#endif

} // namespace

int main(int argc, char **argv)
{
#ifdef PELLORANTI_PAGES_TRYOUT
    readTryoutArguments(argc, argv);
#endif
    PreparePageSandbox();
    QCoreApplication app(argc, argv);
    QImageReader::setAllocationLimit(PageLimits::ImageAllocationLimitMb);
    const QString crashOn = abortOn(app.arguments());
    WarmUpPageDrawing();
    const TSandboxReach reach = EnterPageSandbox(StartDrawingThreads);

    QStringList log;
    SetPageLogWriter([&log](const QString &ALine) { log << ALine; });
    TChannel channel(ChannelFd, true);
    TOpenFile open;
    const QDeadlineTimer noDeadline(QDeadlineTimer::Forever);
    if (channel.WriteFrame(Encode(THello{reach.Bits(), reach.LandlockAbi}), noDeadline)
        != TChannel::TResult::Ok)
        return 0;
    for (;;) {
        QByteArray frame;
        TRequest request;
        if (channel.ReadFrame(frame, noDeadline) != TChannel::TResult::Ok
            || !Decode(frame, request))
            return 0;
        QList<int> files = channel.TakeFiles();
        const int fd = files.isEmpty() ? -1 : files.takeFirst();
        for (const int extra : std::as_const(files))
            close(extra);
        TAnswer answer;
        answer.Retiring = BoundNextRequest();
        TPageFile &file = open.Of(request.FileName, fd);
        QImage picture;
        if (request.Kind == TRequestKind::Describe) {
            answer.File = file.Info();
#ifdef PELLORANTI_PAGES_TRYOUT
            if (!tryout().Paths.isEmpty())
                log << tryForbidden();
#endif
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
