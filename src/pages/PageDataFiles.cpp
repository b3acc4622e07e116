// The read-only data files drawing may open by path (the fonts that stand in for fonts a PDF
// does not embed, Poppler's CMaps and Unicode tables), opened before the sandbox takes the
// file system away; opening one of them by its path gives a copy of the descriptor, read from
// its start. Poppler and FreeType open them through the C library's open and fopen, which this
// executable's own definitions take over (they are exported: see CMakeLists.txt). Any other
// path goes to the system as before, which refuses it once the sandbox is in place.

// Its own definitions of open and fopen, not the C library's inline checked ones.
#undef _FORTIFY_SOURCE

#include "PageDataFiles.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TDataFile
{
    std::string Path;
    int Fd;
};

// Sorted by path; filled once, before the sandbox, by the only thread there is then.
std::vector<TDataFile> &dataFiles()
{
    static std::vector<TDataFile> files;
    return files;
}

using TFopen = FILE *(*)(const char *, const char *);

TFopen systemFopen()
{
    static TFopen function = reinterpret_cast<TFopen>(dlsym(RTLD_NEXT, "fopen"));
    return function;
}

// A new descriptor of data file APath read from its start; -1 when it is none.
int dataFile(const char *APath)
{
    const std::vector<TDataFile> &files = dataFiles();
    if (!APath || APath[0] != '/' || files.empty())
        return -1;
    const auto found = std::lower_bound(
        files.cbegin(), files.cend(), APath,
        [](const TDataFile &AFile, const char *APath) { return AFile.Path < APath; });
    if (found == files.cend() || found->Path != APath)
        return -1;
    const int copy = fcntl(found->Fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0)
        lseek(copy, 0, SEEK_SET);
    return copy;
}

bool readOnly(int AFlags)
{
    return (AFlags & O_ACCMODE) == O_RDONLY && (AFlags & (O_CREAT | O_TRUNC | O_DIRECTORY)) == 0;
}

int openAt(int ADirectory, const char *APath, int AFlags, mode_t AMode)
{
    if (readOnly(AFlags)) {
        if (const int fd = dataFile(APath); fd >= 0)
            return fd;
    }
    return int(syscall(SYS_openat, ADirectory, APath, AFlags, AMode));
}

mode_t modeOf(int AFlags, va_list AArguments)
{
    return (AFlags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(AArguments, int)) : 0;
}

void openTree(const std::string &AFolder, int ADepth)
{
    DIR *folder = ADepth < 8 ? opendir(AFolder.c_str()) : nullptr;
    if (!folder)
        return;
    while (const dirent *entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = AFolder + '/' + entry->d_name;
        struct stat status
        {
        };
        if (stat(path.c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            openTree(path, ADepth + 1);
        else if (S_ISREG(status.st_mode))
            AddPageDataFile(path.c_str());
    }
    closedir(folder);
}

} // namespace

void AddPageDataFile(const char *APath)
{
    std::vector<TDataFile> &files = dataFiles();
    const auto at = std::lower_bound(
        files.begin(), files.end(), APath,
        [](const TDataFile &AFile, const char *APath) { return AFile.Path < APath; });
    if (at != files.end() && at->Path == APath)
        return;
    // Each stays open for the process's life: room for them under its descriptor limit.
    rlimit open{};
    if (getrlimit(RLIMIT_NOFILE, &open) == 0 && open.rlim_cur < files.size() + 256
        && open.rlim_cur < open.rlim_max) {
        open.rlim_cur = std::min<rlim_t>(open.rlim_max, files.size() + 1024);
        setrlimit(RLIMIT_NOFILE, &open);
    }
    const int fd =
        int(syscall(SYS_openat, AT_FDCWD, APath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd < 0)
        return;
    struct stat status
    {
    };
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return;
    }
    files.insert(at, TDataFile{APath, fd});
}

void AddPageDataFolder(const char *APath)
{
    openTree(APath, 0);
    // Resolved now: looking the C library's fopen up later may need files.
    systemFopen();
}

size_t PageDataFileCount()
{
    return dataFiles().size();
}

extern "C" {

int open(const char *APath, int AFlags, ...)
{
    va_list arguments;
    va_start(arguments, AFlags);
    const mode_t mode = modeOf(AFlags, arguments);
    va_end(arguments);
    return openAt(AT_FDCWD, APath, AFlags, mode);
}

int open64(const char *APath, int AFlags, ...)
{
    va_list arguments;
    va_start(arguments, AFlags);
    const mode_t mode = modeOf(AFlags, arguments);
    va_end(arguments);
    return openAt(AT_FDCWD, APath, AFlags, mode);
}

int openat(int ADirectory, const char *APath, int AFlags, ...)
{
    va_list arguments;
    va_start(arguments, AFlags);
    const mode_t mode = modeOf(AFlags, arguments);
    va_end(arguments);
    return openAt(ADirectory, APath, AFlags, mode);
}

int openat64(int ADirectory, const char *APath, int AFlags, ...)
{
    va_list arguments;
    va_start(arguments, AFlags);
    const mode_t mode = modeOf(AFlags, arguments);
    va_end(arguments);
    return openAt(ADirectory, APath, AFlags, mode);
}

// The checked variants that _FORTIFY_SOURCE builds of the libraries call.
int __open_2(const char *APath, int AFlags)
{
    return openAt(AT_FDCWD, APath, AFlags, 0);
}

int __open64_2(const char *APath, int AFlags)
{
    return openAt(AT_FDCWD, APath, AFlags, 0);
}

int __openat_2(int ADirectory, const char *APath, int AFlags)
{
    return openAt(ADirectory, APath, AFlags, 0);
}

int __openat64_2(int ADirectory, const char *APath, int AFlags)
{
    return openAt(ADirectory, APath, AFlags, 0);
}

FILE *fopen(const char *APath, const char *AMode)
{
    if (AMode && AMode[0] == 'r' && !std::strchr(AMode, '+')) {
        if (const int fd = dataFile(APath); fd >= 0) {
            FILE *file = fdopen(fd, "r");
            if (!file)
                close(fd);
            return file;
        }
    }
    const TFopen system = systemFopen();
    if (!system) {
        errno = ENOSYS;
        return nullptr;
    }
    return system(APath, AMode);
}

FILE *fopen64(const char *APath, const char *AMode)
{
    return fopen(APath, AMode);
}

} // extern "C"
