// Which local candidates are checked, on which socket, and with which of the peer's candidates. Functions without
// state.
#pragma once

#include "channel/Candidate.h"

#include <qorvane/Qorvane.h>

#include <optional>

class ChannelInterface;

struct IcePairingRules {
    bool offer = false;
    bool controller = false;
    bool msOcs = false;
    EQvFirewallType udpFirewallType = EQvFirewallUnknown;

    // Nothing for a candidate that starts no checks; otherwise its socket, which can be null.
    std::optional<std::shared_ptr<ESocket>> ChooseCheckSocket(const CCandidate& local,
                                                              const ChannelInterface& channel) const;
    bool ShouldPair(const CCandidate& local, const CCandidate& remote) const;
};
