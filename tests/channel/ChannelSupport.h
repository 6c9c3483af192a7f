// Steps that the channel tests share.
#pragma once

#include "tests/support/Call.h"

#include <gmock/gmock.h>

#include <sstream>

namespace test {

using testing::ElementsAre;

/// Connects a new channel to `peer`, or throws.
inline int32_t ConnectTo(Engine& engine, const std::string& type, const Address& peer, int32_t noDataTimeoutMs = -1)
{
    const int32_t channel = engine.Create(type);
    engine->SetChannelOption(channel, EQvOptionNoDataTimeoutMs, noDataTimeoutMs);
    if (!engine.Connect(channel, ServerEntry(peer.ip, peer.port, type)))
        throw std::runtime_error("no " + type + " connection to " + peer.ToString());
    return channel;
}

/// The address in a server-list entry.
inline Address AddressIn(const std::string& entry)
{
    std::string label;
    Address address;
    std::istringstream(entry) >> label >> address.ip >> address.port;
    return address;
}

inline uint32_t ConnectionTypeOf(Engine& engine, int32_t channel)
{
    return engine->GetSessionProperty(channel, EQvSessionPropertyConnectionType);
}

/// An nftables expression for the STUN messages of one type that are sent to the TURN server over UDP.
inline std::string TurnRequests(uint16_t type)
{
    return "udp dport 3478 @th,64,16 " + std::to_string(type);
}

} // namespace test
