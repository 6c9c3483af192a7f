#include "session/DefaultCandidate.h"

#include "Sources/log/Log.h"

#include <algorithm>
#include <span>

namespace {

using enum ECandidateType;
using enum ECandidateTransport;

// By DefaultCandidatePreference.
constexpr CandidateKind kPreferenceKinds[] = {
    {Host, Udp},        {ServerReflexive, Udp}, {Relay, Udp}, {ServerReflexive, TcpActive},
    {Relay, TcpActive}, {Host, TcpActive},
};

// What an MS-OCS channel may choose, in the order that holds when the application's gives nothing.
constexpr uint32_t kOcsUdpOrder[] = {EQvPreferUdpHost, EQvPreferUdpServerReflexive, EQvPreferUdpRelay,
                                     EQvPreferTcpActiveRelay, EQvPreferTcpActiveServerReflexive};
constexpr uint32_t kOcsTcpOrder[] = {EQvPreferTcpActiveHost, EQvPreferTcpActiveRelay,
                                     EQvPreferTcpActiveServerReflexive};

// The best candidate of that kind, provided that the other component has one too.
CandidatePtr FindInBoth(const ComponentCandidates& component, const ComponentCandidates* other, CandidateKind kind)
{
    return !other || other->FindLocalCandidate(kind) ? component.FindLocalCandidate(kind) : nullptr;
}

CandidatePtr ChooseByFirewall(const ComponentCandidates& component, const ComponentCandidates* other,
                              ECandidateTransport transport, EQvFirewallType firewall,
                              const DefaultCandidateSettings& settings)
{
    const CandidatePtr reflexive = FindInBoth(component, other, {ServerReflexive, transport});
    const CandidatePtr relayed = FindInBoth(component, other, {Relay, transport});
    const bool hostOnly = FindInBoth(component, other, {Host, transport}) && !reflexive && !relayed;
    if (firewall == EQvFirewallNone || hostOnly)
        return component.FindLocalCandidate({Host, transport});
    if (settings.useServerReflexive && reflexive)
        return reflexive;
    return settings.useTurn ? relayed : nullptr;
}

CandidatePtr ChooseRelayFirst(const ComponentCandidates& component, const ComponentCandidates* other,
                              const DefaultCandidateSettings& settings)
{
    if (CandidatePtr relayed = FindInBoth(component, other, {Relay, Udp}); relayed && settings.useTurn)
        return relayed;
    if (CandidatePtr reflexive = FindInBoth(component, other, {ServerReflexive, Udp});
        reflexive && settings.useServerReflexive)
        return reflexive;
    return component.FindLocalCandidate({Host, Udp});
}

CandidatePtr FirstAllowed(const ComponentCandidates& component, std::span<const uint32_t> order,
                          std::span<const uint32_t> eligible)
{
    for (const uint32_t code : order) {
        if (std::find(eligible.begin(), eligible.end(), code) == eligible.end())
            continue;
        if (CandidatePtr candidate = component.GetAllowedLocalCandidate(kPreferenceKinds[code]))
            return candidate;
    }
    return nullptr;
}

CandidatePtr LogIfNone(const char* rule, CandidatePtr chosen)
{
    if (!chosen)
        Log(4, "ERROR @ CQorvaneManager::", rule, "() # Default candidate found NULL at the end.");
    return chosen;
}

} // namespace

CandidatePtr ChooseDefaultCandidateForNonOcsMode(const ComponentCandidates& component, const ComponentCandidates* other,
                                                 const DefaultCandidateSettings& settings)
{
    CandidatePtr chosen = settings.ibmStore ? ChooseRelayFirst(component, other, settings)
                                            : ChooseByFirewall(component, other, Udp, settings.udpFirewall, settings);
    if (!chosen)
        chosen = ChooseByFirewall(component, nullptr, TcpActive, settings.tcpFirewall, settings);
    return LogIfNone("ChooseDefaultCandidateForNonOcsMode", chosen);
}

CandidatePtr ChooseDefaultCandidateForIbmMode(const ComponentCandidates& component, const ComponentCandidates* other,
                                              bool useTurn)
{
    return LogIfNone("ChooseDefaultCandidateForIbmMode",
                     useTurn ? FindInBoth(component, other, {Relay, Udp}) : nullptr);
}

CandidatePtr ChooseDefaultCandidateForOcsMode(const ComponentCandidates& component, bool withUdp,
                                              const CandidatePreferenceOrder& order)
{
    const auto eligible = withUdp ? std::span<const uint32_t>(kOcsUdpOrder) : std::span<const uint32_t>(kOcsTcpOrder);
    if (order) {
        if (CandidatePtr preferred = FirstAllowed(component, *order, eligible))
            return preferred;
        Log(5, "WARNING @ CQorvaneManager::ChooseDefaultCandidateForOcsMode() # Default candidate could not be chosen "
               "from the available preference order.");
    }
    if (CandidatePtr allowed = FirstAllowed(component, eligible, eligible))
        return allowed;

    const CandidatePtr host = component.FindLocalCandidate({Host, withUdp ? Udp : TcpActive});
    if (host)
        Log(5, "WARNING @ CQorvaneManager::ChooseDefaultCandidateForOcsMode() # All candidate found forbidden. ",
            withUdp ? "UDP" : "TCP", " host candidate is set as default.");
    return LogIfNone("ChooseDefaultCandidateForOcsMode", host);
}
