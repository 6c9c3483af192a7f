// What the tests of connecting and gathering share.
#pragma once

#include "tests/support/Call.h"
#include "tests/support/StunPacket.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace test {

constexpr int32_t kRelayAtOnce = 0;
constexpr int32_t kNeverFallBack = -1;
constexpr int32_t kFallBackSoon = 300;
constexpr EngineSettings kNonBlocking{.blocking = false};
/// Timers for a scripted or silent UDP server: it is given up after about a second.
constexpr const char* kQuickTimers = "100 3 8";

inline std::string Target(const Address& address, const std::string& transport)
{
    return ServerEntry(address.ip, address.port, transport, transport == "udp" ? "" : "1500");
}

inline int32_t CreateChannel(Engine& engine, const std::string& type, int32_t noDataMs, int32_t port = kQvAnyPort)
{
    const int32_t channel = engine.Create(type, port, port, port);
    EXPECT_TRUE(engine->SetChannelOption(channel, EQvOptionNoDataTimeoutMs, noDataMs));
    return channel;
}

/// Sends a datagram to an echoing peer, again while it is lost, until it comes back from that peer.
inline testing::AssertionResult EchoesDatagram(Engine& engine, int32_t channel, const Address& peer)
{
    static std::atomic<unsigned> seed;
    const std::string packet = "\x80" + RandomBytes(700, ++seed);
    const bool echoed = WaitUntil([&] {
        engine->SendTo(channel, packet.data(), packet.size(), Text(peer.ip), peer.port, 1000);
        while (const auto answer = engine.Receive(channel, 250ms)) {
            if (answer->data == packet && answer->from == peer)
                return true;
        }
        return false;
    });
    return echoed ? testing::AssertionSuccess() : testing::AssertionFailure() << "no echo from " << peer.ToString();
}

/// The bytes begin like a STUN message, which a stream must carry like any others.
inline testing::AssertionResult EchoesStream(Engine& engine, int32_t channel)
{
    static std::atomic<unsigned> seed;
    const std::string data = std::string(40, '\0') + RandomBytes(50000, ++seed);
    if (!engine.SendAll(channel, data))
        return testing::AssertionFailure() << "could not send";
    const std::string echo = engine.ReceiveExactly(channel, data.size());
    return echo == data ? testing::AssertionSuccess()
                        : testing::AssertionFailure() << echo.size() << " bytes came back";
}

struct Candidate {
    std::string foundation;
    int component = 0;
    std::string transport;
    uint32_t priority = 0;
    Address address;
    std::string type;
    Address related;
    std::string tcpType;
};

/// The candidates of an SDP, by a key such as "1 UDP host" or "1 TCP relay passive".
inline std::multimap<std::string, Candidate> CandidatesOf(const std::string& sdp)
{
    std::multimap<std::string, Candidate> candidates;
    for (const std::string& line : SdpValues(sdp, "a=candidate:")) {
        std::istringstream words(line);
        Candidate found;
        std::string word;
        words >> found.foundation >> found.component >> found.transport >> found.priority >> found.address.ip >>
            found.address.port >> word >> found.type;
        while (words >> word) {
            if (word == "raddr")
                words >> found.related.ip >> word >> found.related.port;
            else
                words >> found.tcpType;
        }
        const std::string kind = std::to_string(found.component) + " " + found.transport + " " + found.type;
        candidates.emplace(found.tcpType.empty() ? kind : kind + " " + found.tcpType, found);
    }
    return candidates;
}

class ConnectTest : public testing::Test {
protected:
    /// Leaves the TURN server and the proxy as the only ways from a host to kSpareIp.
    void BlockDirectPathFrom(const Host& host)
    {
        network.Servers().DropIncoming("ip saddr " + host.PublicIp() + " ip daddr " + kSpareIp);
    }

    Network network;
    Host& servers = network.Servers();
};

} // namespace test
