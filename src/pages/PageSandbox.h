#pragma once

// Bounds the page drawing process before it reads a sender's byte. Each step that the system
// refuses (a kernel without user namespaces, a container without seccomp) is left out; what
// was reached is in the return value.
struct TSandboxReach
{
    bool OwnNetwork = false; // a network namespace of its own: no interface but a dead loopback
    bool NoSockets = false; // socket() and io_uring refused by a seccomp filter
    bool Limits = false; // address space, processor time and core files bounded
};
TSandboxReach EnterPageSandbox();

// Processor time for the next request, on top of what the process used so far; true when the
// process has used so much that it should end after this request.
bool BoundNextRequest();
