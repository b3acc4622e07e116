#include "PageSandbox.h"

#include "PageLimits.h"
#include "PageProtocol.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace {

#if defined(__x86_64__)
constexpr unsigned OwnArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned OwnArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned OwnArchitecture = 0; // no filter
#endif
// System calls of the x32 ABI carry this bit on x86-64.
constexpr unsigned X32Bit = 0x40000000;

bool refuseSockets()
{
    if (OwnArchitecture == 0)
        return false;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OwnArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, X32Bit, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 2, 0),
        // io_uring makes sockets without socket().
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
    };
    sock_fprog program{sizeof filter / sizeof filter[0], filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

bool setLimit(int AResource, rlim_t ASoft, rlim_t AHard)
{
    const rlimit limit{ASoft, AHard};
    return setrlimit(AResource, &limit) == 0;
}

double cpuSecondsUsed()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

TSandboxReach EnterPageSandbox()
{
    TSandboxReach reach;
    // Nothing of the program's open files but the channel and the standard streams.
    close_range(PageProtocol::ChannelFd + 1, ~0U, 0);
    // Root may have a network namespace of its own; anyone else through a user namespace,
    // where the kernel allows one. Both before any thread exists.
    reach.OwnNetwork = unshare(CLONE_NEWNET) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
    reach.NoSockets = refuseSockets();
    const rlim_t memory = rlim_t(PageLimits::HelperAddressSpaceMb) * 1024 * 1024;
    reach.Limits = setLimit(RLIMIT_CORE, 0, 0) && setLimit(RLIMIT_AS, memory, memory)
        && setLimit(RLIMIT_CPU, PageLimits::HelperCpuSecondsPerRequest,
                    PageLimits::HelperCpuSecondsPerProcess);
    return reach;
}

bool BoundNextRequest()
{
    const double used = cpuSecondsUsed();
    const rlim_t soft = std::min<rlim_t>(rlim_t(used) + PageLimits::HelperCpuSecondsPerRequest,
                                         PageLimits::HelperCpuSecondsPerProcess);
    setLimit(RLIMIT_CPU, soft, PageLimits::HelperCpuSecondsPerProcess);
    return used > PageLimits::HelperCpuSecondsPerProcess / 2.0;
}
