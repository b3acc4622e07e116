#pragma once

// Wall and processor time of the parts a benchmark times, its own and its child processes'.

#include <chrono>
#include <ctime>

#include <sys/resource.h>

inline double Seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Processor time of the child processes that have ended and been waited for.
inline double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

inline double OwnCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct TSpent
{
    double Real = 0;
    double Cpu = 0;
};

template<typename Fn>
void Measure(TSpent &spent, Fn fn)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpu = OwnCpuSeconds();
    fn();
    spent.Cpu += OwnCpuSeconds() - cpu;
    spent.Real += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
