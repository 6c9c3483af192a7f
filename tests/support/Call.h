// One end of a call (Party), and the steps that two of them take together.
#pragma once

#include "tests/support/Engine.h"

#include <gtest/gtest.h>

namespace test {

struct Medium {
    std::string name = "audio";
    std::string type = "rtp";
    bool withRtcp = true;
    /// 0 offers no TCP candidates.
    int32_t tcpPort = 0;
    int32_t udpPort = kQvAnyPort;
};

/// Channels and a session over them, in the engine's store. It leaves them open when it goes.
class Party {
public:
    explicit Party(Engine& owner, const std::vector<Medium>& media = {Medium{}});

    int32_t Main(size_t medium = 0) const { return channels.at(medium).at(0); }
    int32_t Rtcp(size_t medium = 0) const { return channels.at(medium).at(1); }

    /// The SDP text, or empty on failure. In a non-blocking store they wait for it on the session's channel.
    std::string Offer();
    std::string Answer(const std::string& offer, const std::string& peerId = "peer");
    bool Accept(const std::string& answer, bool isFinal = true, const std::string& peerId = "peer");

    [[nodiscard]] bool WaitFor(int32_t event, Millis timeout = kPatience, size_t count = 1) const;
    uint32_t ConnectionType() const;

    Engine& engine;
    /// For each medium, its one or two channels.
    std::vector<std::vector<int32_t>> channels;
    int32_t session;

private:
    std::string TextOf(const SdpSessionInfo* record, int32_t readyEvent);
};

/// The values of the lines that start with `prefix`, such as "a=candidate:".
std::vector<std::string> SdpValues(const std::string& sdp, std::string_view prefix);

std::string RtpPacket(uint16_t sequence, size_t size = 172);
std::string RtcpPacket();

/// Offer and final answer; the checks start.
[[nodiscard]] testing::AssertionResult Negotiate(Party& offerer, Party& answerer);
/// Negotiates, then waits until both have completed ICE and know their connection type.
[[nodiscard]] testing::AssertionResult Establish(Party& offerer, Party& answerer, Millis timeout = 35s);
/// Sends a packet on one channel, again while it is lost, until the other has it unchanged.
[[nodiscard]] testing::AssertionResult Delivers(Engine& from, int32_t fromChannel, Engine& to, int32_t toChannel,
                                                const std::string& packet);
/// The same for every channel of the call, in both directions.
[[nodiscard]] testing::AssertionResult MediaFlows(Party& first, Party& second);

} // namespace test
