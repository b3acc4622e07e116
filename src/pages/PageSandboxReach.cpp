// The sandbox report of the page drawing process, read by the program from its hello frame.
#include "PageSandbox.h"

#include <array>
#include <utility>

namespace {

using TLayer = std::pair<bool TSandboxReach::*, const char *>;

// In the order of the bits; the names are those a log line shows and tests leave out.
constexpr std::array<TLayer, 10> layers{{
    {&TSandboxReach::OwnNetwork, "network namespace"},
    {&TSandboxReach::NoSockets, "no sockets"},
    {&TSandboxReach::Limits, "memory and time limits"},
    {&TSandboxReach::Landlock, "landlock"},
    {&TSandboxReach::EmptyRoot, "empty root"},
    {&TSandboxReach::AllowList, "seccomp allow-list"},
    {&TSandboxReach::NoNewPrivileges, "no new privileges"},
    {&TSandboxReach::ProcessLimit, "process limit"},
    {&TSandboxReach::ParentDeath, "parent-death signal"},
    {&TSandboxReach::NoTerminal, "session without terminal"},
}};

} // namespace

quint32 TSandboxReach::Bits() const
{
    quint32 bits = 0;
    for (size_t i = 0; i < layers.size(); ++i)
        if (this->*layers[i].first)
            bits |= 1U << i;
    return bits;
}

TSandboxReach TSandboxReach::FromBits(quint32 ABits, int ALandlockAbi)
{
    TSandboxReach reach;
    for (size_t i = 0; i < layers.size(); ++i)
        reach.*layers[i].first = (ABits & (1U << i)) != 0;
    reach.LandlockAbi = reach.Landlock ? ALandlockAbi : 0;
    return reach;
}

QStringList TSandboxReach::Missing() const
{
    QStringList missing;
    for (const TLayer &layer : layers)
        if (!(this->*layer.first))
            missing << QLatin1String(layer.second);
    return missing;
}
