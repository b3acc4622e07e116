#include "PageSandbox.h"

#include "PageLimits.h"
#include "PageProtocol.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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

// What PreparePageSandbox found and did, for EnterPageSandbox.
struct TPrepared
{
    pid_t Parent = 0; // the program: the creator of the channel
    bool OwnUsers = false; // a user namespace of its own
    bool OwnMounts = false;
    bool OwnNetwork = false;
    bool NoTerminal = false;
    QStringList LeftOut; // tests only
};

TPrepared &prepared()
{
    static TPrepared value;
    return value;
}

bool leftOut(const char *ALayer)
{
    return prepared().LeftOut.contains(QLatin1String(ALayer));
}

bool writeFile(const char *APath, const std::string &AText)
{
    const int fd = open(APath, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, AText.data(), AText.size()) == ssize_t(AText.size());
    close(fd);
    return written;
}

// The controlling terminal's device number from /proc/self/stat; 0 for none, -1 unknown.
long controllingTerminal()
{
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[1024] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    // After the command name in parentheses: state, ppid, pgrp, session, tty_nr.
    const char *end = got > 0 ? strrchr(text, ')') : nullptr;
    char state = 0;
    long parent = 0, group = 0, session = 0, terminal = -1;
    if (!end
        || sscanf(end + 1, " %c %ld %ld %ld %ld", &state, &parent, &group, &session, &terminal)
            != 5)
        return -1;
    return terminal;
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

// The root of this mount namespace becomes an empty read-only tmpfs; the program's file system
// is no longer reachable by any path, and nothing can be made in the new one.
bool enterEmptyRoot()
{
    // Nothing done here reaches the program's mounts.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    for (const char *at : {"/tmp", "/mnt", "/dev", "/proc"}) {
        if (mount("pelloranti-pages", at, "tmpfs",
                  MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME, "size=4k,mode=0111")
            != 0)
            continue;
        if (chdir(at) != 0)
            return false;
        // The old root goes on top of the new one and is taken off it.
        if (syscall(SYS_pivot_root, ".", ".") == 0) {
            if (umount2(".", MNT_DETACH) != 0)
                return false;
        } else if (chroot(".") != 0) {
            return false;
        }
        return chdir("/") == 0;
    }
    return false;
}

// Every file system (and, from ABI 4, network; from ABI 6, signal and abstract socket) access
// right that the kernel's Landlock knows is handled, and no rule allows any: no file can be
// opened, made, removed or run, whatever its path. The Landlock ABI, 0 without Landlock.
int restrictLandlock()
{
#ifdef SYS_landlock_create_ruleset
    constexpr unsigned CreateRulesetVersion = 1U << 0;
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, CreateRulesetVersion);
    if (abi <= 0)
        return 0;
    struct
    {
        __u64 HandledAccessFs;
        __u64 HandledAccessNet;
        __u64 Scoped;
    } attributes{};
    // ABI 1: execute, write, read, read dir, remove dir/file, make char/dir/reg/sock/fifo/
    // block/sym; 2: refer; 3: truncate; 5: ioctl on devices.
    attributes.HandledAccessFs = (1ULL << 13) - 1;
    if (abi >= 2)
        attributes.HandledAccessFs |= 1ULL << 13;
    if (abi >= 3)
        attributes.HandledAccessFs |= 1ULL << 14;
    if (abi >= 5)
        attributes.HandledAccessFs |= 1ULL << 15;
    size_t size = sizeof(__u64);
    if (abi >= 4) { // bind and connect TCP
        attributes.HandledAccessNet = (1ULL << 0) | (1ULL << 1);
        size = 2 * sizeof(__u64);
    }
    if (abi >= 6) { // abstract unix sockets and signals outside the domain
        attributes.Scoped = (1ULL << 0) | (1ULL << 1);
        size = 3 * sizeof(__u64);
    }
    const long ruleset = syscall(SYS_landlock_create_ruleset, &attributes, size, 0);
    if (ruleset < 0)
        return 0;
    const bool restricted = syscall(SYS_landlock_restrict_self, int(ruleset), 0) == 0;
    close(int(ruleset));
    return restricted ? int(abi) : 0;
#else
    return 0;
#endif
}

// The capabilities that a user namespace of its own gave it are of no use from here on.
void dropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    syscall(SYS_capset, &header, data);
}

// A classic BPF program, written one system call at a time.
class TFilter
{
public:
    void Load(unsigned AOffset) { Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AOffset)); }
    void LoadNumber() { Load(offsetof(seccomp_data, nr)); }
    // The low 32 bits of argument AIndex (little endian).
    void LoadArgument(int AIndex)
    {
        Load(unsigned(offsetof(seccomp_data, args) + sizeof(__u64) * unsigned(AIndex)));
    }
    void Return(unsigned AAction) { Add(BPF_STMT(BPF_RET | BPF_K, AAction)); }
    void Refuse(int AErrno) { Return(SECCOMP_RET_ERRNO | (unsigned(AErrno) & SECCOMP_RET_DATA)); }

    // System call ANumber gets AAction; others go on.
    void Answer(long ANumber, unsigned AAction)
    {
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(ANumber), 0, 1));
        Return(AAction);
    }
    void Allow(long ANumber) { Answer(ANumber, SECCOMP_RET_ALLOW); }

    // The process ends unless the loaded value is AValue.
    void KillUnless(unsigned AValue)
    {
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AValue, 1, 0));
        Return(SECCOMP_RET_KILL_PROCESS);
    }
    // Refused with AErrno when the loaded value is AValue or more.
    void RefuseFrom(unsigned AValue, int AErrno)
    {
        Add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, AValue, 0, 1));
        Refuse(AErrno);
    }
    // System call ANumber is allowed when its argument AIndex (low 32 bits) is one of
    // AValues, refused with AErrno otherwise; others go on.
    void AllowWhen(long ANumber, int AIndex, const std::vector<unsigned> &AValues, int AErrno)
    {
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(ANumber), 0,
                     static_cast<unsigned char>(AValues.size() * 2 + 2)));
        LoadArgument(AIndex);
        for (const unsigned value : AValues) {
            Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
            Return(SECCOMP_RET_ALLOW);
        }
        Refuse(AErrno);
    }
    // System call ANumber is allowed when its argument AIndex (low 32 bits) has all of AMask
    // set, refused with AErrno otherwise; others go on.
    void AllowWithFlags(long ANumber, int AIndex, unsigned AMask, int AErrno)
    {
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(ANumber), 0, 5));
        LoadArgument(AIndex);
        Add(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, AMask));
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AMask, 0, 1));
        Return(SECCOMP_RET_ALLOW);
        Refuse(AErrno);
    }

    bool Install() const
    {
        sock_fprog program{static_cast<unsigned short>(FCode.size()),
                           const_cast<sock_filter *>(FCode.data())};
        // Every thread, those started already included.
        return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program)
            == 0;
    }

private:
    void Add(sock_filter AStatement) { FCode.push_back(AStatement); }

    std::vector<sock_filter> FCode;
};

// The system calls that drawing needs (found with strace over every page fixture and the
// viewer benchmark's scans), each allowed; any other is refused with EPERM, a few with the
// errno their callers expect. Threads may start (clone with CLONE_THREAD), processes may not;
// signals go to the process itself only.
bool installAllowList()
{
    if (OwnArchitecture == 0)
        return false;
    const unsigned self = unsigned(getpid());
    TFilter filter;
    filter.Load(offsetof(seccomp_data, arch));
    filter.KillUnless(OwnArchitecture);
    filter.LoadNumber();
    filter.RefuseFrom(X32Bit, EPERM);
    for (const long number : {
             long(__NR_read), long(__NR_write), long(__NR_readv), long(__NR_writev),
                 long(__NR_pread64), long(__NR_preadv), long(__NR_preadv2), long(__NR_lseek),
                 long(__NR_close), long(__NR_fstat), long(__NR_mmap), long(__NR_munmap),
                 long(__NR_mremap), long(__NR_mprotect), long(__NR_madvise), long(__NR_brk),
                 long(__NR_futex), long(__NR_set_robust_list), long(__NR_rseq),
                 long(__NR_sched_yield), long(__NR_sched_getaffinity), long(__NR_sched_getparam),
                 long(__NR_sched_getscheduler), long(__NR_getpid), long(__NR_gettid),
                 long(__NR_getppid), long(__NR_getuid), long(__NR_geteuid), long(__NR_getgid),
                 long(__NR_getegid), long(__NR_clock_gettime), long(__NR_clock_getres),
                 long(__NR_clock_nanosleep), long(__NR_nanosleep), long(__NR_gettimeofday),
                 long(__NR_ppoll), long(__NR_recvmsg), long(__NR_sendmsg), long(__NR_recvfrom),
                 long(__NR_sendto), long(__NR_exit), long(__NR_exit_group), long(__NR_rt_sigaction),
                 long(__NR_rt_sigprocmask), long(__NR_rt_sigreturn), long(__NR_sigaltstack),
                 long(__NR_getrusage), long(__NR_setrlimit), long(__NR_getrandom),
                 long(__NR_eventfd2), long(__NR_membarrier), long(__NR_uname), long(__NR_sysinfo),
                 long(__NR_restart_syscall),
#if defined(__x86_64__)
                 long(__NR_poll), long(__NR_getrlimit), long(__NR_time),
#endif
         })
        filter.Allow(number);
    // Threads: the flags of pthread_create; a process of its own is refused. clone3 cannot be
    // looked into: the C library falls back to clone when it is missing.
    filter.AllowWithFlags(__NR_clone, 0, CLONE_VM | CLONE_SIGHAND | CLONE_THREAD, EPERM);
    filter.Answer(__NR_clone3, SECCOMP_RET_ERRNO | ENOSYS);
    // Signals to itself only (abort() raises SIGABRT); never to the program or anyone else.
    filter.AllowWhen(__NR_kill, 0, {self}, EPERM);
    filter.AllowWhen(__NR_tgkill, 0, {self}, EPERM);
    // Its own limits only (BoundNextRequest).
    filter.AllowWhen(__NR_prlimit64, 0, {0, self}, EPERM);
    // Descriptor flags and copies; never an owner that SIGIO would signal.
    filter.AllowWhen(__NR_fcntl, 1, {F_DUPFD, F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC},
                     EPERM);
    // Thread names only.
    filter.AllowWhen(__NR_prctl, 0, {PR_SET_NAME, PR_GET_NAME}, EPERM);
    // The status of an open descriptor, never of a path.
    filter.AllowWithFlags(__NR_newfstatat, 3, AT_EMPTY_PATH, EACCES);
    filter.AllowWithFlags(__NR_statx, 2, AT_EMPTY_PATH, EACCES);
    // No terminal, no device: every ioctl finds no terminal (TIOCSTI included).
    filter.Answer(__NR_ioctl, SECCOMP_RET_ERRNO | ENOTTY);
    filter.Answer(__NR_socket, SECCOMP_RET_ERRNO | EACCES);
    filter.Answer(__NR_socketpair, SECCOMP_RET_ERRNO | EACCES);
    filter.Refuse(EPERM);
    return filter.Install();
}

} // namespace

void LeaveOutOfPageSandbox(const QStringList &ALayers)
{
    prepared().LeftOut = ALayers;
}

void PreparePageSandbox()
{
    TPrepared &state = prepared();
    // Nothing of the program's open files but the channel and the standard streams.
    close_range(PageProtocol::ChannelFd + 1, ~0U, 0);
    // The program made the channel; its id is the parent to check after PR_SET_PDEATHSIG.
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    state.Parent =
        getsockopt(PageProtocol::ChannelFd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0
            && peer.pid > 0
        ? peer.pid
        : getppid();
    // The program starts it as the leader of a session of its own; a process started
    // otherwise makes one, leaving any terminal behind.
    if (!leftOut("session without terminal")) {
        if (getsid(0) != getpid())
            setsid();
        state.NoTerminal = getsid(0) == getpid() && controllingTerminal() == 0;
    }
    // User, mount and network namespaces of its own, before any thread exists; root may have
    // mount and network namespaces without a user namespace.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) == 0) {
        state.OwnUsers = state.OwnMounts = state.OwnNetwork = true;
        // Its own ids inside, as outside; no supplementary groups can be changed.
        writeFile("/proc/self/setgroups", "deny");
        writeFile("/proc/self/uid_map", std::to_string(uid) + ' ' + std::to_string(uid) + " 1");
        writeFile("/proc/self/gid_map", std::to_string(gid) + ' ' + std::to_string(gid) + " 1");
    } else if (unshare(CLONE_NEWNS | CLONE_NEWNET) == 0) {
        state.OwnMounts = state.OwnNetwork = true;
    } else {
        state.OwnNetwork = unshare(CLONE_NEWNET) == 0;
    }
    // Set after the namespaces (a change of credentials clears it) and checked: a program
    // that ended before it was set leaves a parent that never sends it.
    if (!leftOut("parent-death signal")) {
        prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (getppid() != state.Parent)
            _exit(0);
    }
}

TSandboxReach EnterPageSandbox(const std::function<void()> &AStartThreads)
{
    const TPrepared &state = prepared();
    TSandboxReach reach;
    reach.OwnNetwork = state.OwnNetwork;
    reach.NoTerminal = state.NoTerminal;
    if (state.OwnMounts && !leftOut("empty root"))
        reach.EmptyRoot = enterEmptyRoot();
    reach.NoNewPrivileges =
        !leftOut("no new privileges") && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    // Before any thread: a Landlock domain binds the threads started after it only.
    if (!leftOut("landlock"))
        reach.LandlockAbi = restrictLandlock();
    reach.Landlock = reach.LandlockAbi > 0;
    // Drawing's threads, inside the domain; no further one is needed, so none may start.
    if (AStartThreads)
        AStartThreads();
    const rlim_t memory = rlim_t(PageLimits::HelperAddressSpaceMb) * 1024 * 1024;
    reach.Limits = setLimit(RLIMIT_CORE, 0, 0) && setLimit(RLIMIT_AS, memory, memory)
        && setLimit(RLIMIT_CPU, PageLimits::HelperCpuSecondsPerRequest,
                    PageLimits::HelperCpuSecondsPerProcess);
    reach.ProcessLimit = !leftOut("process limit") && setLimit(RLIMIT_NPROC, 0, 0);
    dropCapabilities();
    int signal = 0;
    reach.ParentDeath = prctl(PR_GET_PDEATHSIG, &signal, 0, 0, 0) == 0 && signal == SIGKILL
        && getppid() == state.Parent;
    reach.AllowList = reach.NoSockets = !leftOut("seccomp allow-list") && installAllowList();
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
