// The rules that choose a component's default candidate: the address that a peer without ICE will use.
// Functions without state. Each gives null when no candidate will do.
#pragma once

#include "session/ComponentCandidates.h"

#include <qorvane/Types.h>

#include <optional>
#include <vector>

// DefaultCandidatePreference codes, best first; nothing while the application has set no order.
using CandidatePreferenceOrder = std::optional<std::vector<uint32_t>>;

// What the channel's options and its store say.
struct DefaultCandidateSettings {
    bool useServerReflexive = true;
    bool useTurn = true;
    bool ibmStore = false;
    EQvFirewallType udpFirewall = EQvFirewallUnknown;
    EQvFirewallType tcpFirewall = EQvFirewallUnknown;
};

// `other` is the medium's other component, or null. A UDP kind counts only when both components have it.
CandidatePtr ChooseDefaultCandidateForNonOcsMode(const ComponentCandidates& component, const ComponentCandidates* other,
                                                 const DefaultCandidateSettings& settings);
CandidatePtr ChooseDefaultCandidateForIbmMode(const ComponentCandidates& component, const ComponentCandidates* other,
                                              bool useTurn);
CandidatePtr ChooseDefaultCandidateForOcsMode(const ComponentCandidates& component, bool withUdp,
                                              const CandidatePreferenceOrder& order);
