#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Bounds the page drawing process before it reads a sender's byte: it holds nothing but the
// page it was given. Each layer that the system refuses (a kernel without Landlock or user
// namespaces, a container without seccomp) is left out and the process draws all the same;
// what was reached is in TSandboxReach, which the process reports to the program in its
// hello frame (PageProtocol::THello).
struct TSandboxReach
{
    bool OwnNetwork = false; // a network namespace of its own: no interface but a dead loopback
    bool NoSockets = false; // socket() and io_uring refused by the seccomp filter
    bool Limits = false; // address space, processor time and core files bounded
    bool Landlock = false; // no file can be opened, written, made or run, whatever its path
    bool EmptyRoot = false; // a mount namespace of its own whose root is an empty read-only tmpfs
    bool AllowList = false; // seccomp lets through only the system calls drawing needs
    bool NoNewPrivileges = false; // no set-user-ID or file capability can raise it
    bool ProcessLimit = false; // RLIMIT_NPROC: no process, and no thread beyond its own
    bool ParentDeath = false; // SIGKILL when the program ends, checked after it was set
    bool NoTerminal = false; // a session of its own without a controlling terminal
    int LandlockAbi = 0; // the Landlock ABI whose access rights are all handled; 0 without

    // One bit per layer, in the order above, as the hello frame carries them.
    quint32 Bits() const;
    static TSandboxReach FromBits(quint32 ABits, int ALandlockAbi);
    // The layers that are not in force, each named for a log line; empty when all are.
    QStringList Missing() const;
};

// The process's first steps, before Qt or any library reads a file on its behalf: nothing of
// the program's open files but the channel and the standard streams, a session of its own,
// SIGKILL when the program ends (the process ends at once when the program is already gone),
// and new user, mount and network namespaces where the system allows them (all before any
// thread exists). Then the libraries, plugins and data files that drawing needs are loaded
// and opened (PageWarmUp), and EnterPageSandbox takes everything else away.
void PreparePageSandbox();

// Tests of the sandbox (the drawing process built for tests only): layers named here are left
// out, so that a test can show that the act it tries then succeeds. Names as in Missing().
void LeaveOutOfPageSandbox(const QStringList &ALayers);

// Takes away the file system (an empty root, Landlock), further processes and threads beyond
// those started now (RLIMIT_NPROC), and every system call drawing does not need (seccomp);
// bounds memory and processor time. AStartThreads starts the threads that drawing uses, inside
// the Landlock domain and before the process limit, so that they are bound by all of it.
TSandboxReach EnterPageSandbox(const std::function<void()> &AStartThreads);

// Processor time for the next request, on top of what the process used so far; true when the
// process has used so much that it should end after this request.
bool BoundNextRequest();
