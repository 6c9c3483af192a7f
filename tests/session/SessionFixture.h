// Two engines on open hosts, and what the session tests ask of them.
#pragma once

#include "tests/support/Call.h"

#include <gmock/gmock.h>

#include <regex>

namespace test {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;
using testing::SizeIs;

inline const std::vector<Medium> kAudioAndVideo = {{"audio"}, {"video"}};

inline std::string Describe(const std::string& name, const std::vector<int32_t>& channels)
{
    std::string entry = name;
    for (const int32_t channel : channels)
        entry += " " + std::to_string(channel);
    return entry + ";";
}

inline std::string Replace(const std::string& text, const std::string& pattern, const std::string& replacement)
{
    return std::regex_replace(text, std::regex(pattern), replacement);
}

inline uint16_t PortOf(const std::string& sdp, const std::string& linePrefix)
{
    return static_cast<uint16_t>(std::stoi(SdpValues(sdp, linePrefix).at(0)));
}

inline std::string PlainSdp(const Address& rtp)
{
    return "v=0\r\no=- 1 1 IN IP4 " + rtp.ip + "\r\ns=-\r\nc=IN IP4 " + rtp.ip + "\r\nt=0 0\r\nm=audio " +
           std::to_string(rtp.port) + " RTP/AVP 0\r\n";
}

inline std::string PasswordOf(const std::string& userFrag)
{
    return "scripted-ice-password-" + userFrag;
}

/// One component. The candidate's host may be a name.
inline std::string IceSdp(const Address& rtp, const std::string& candidateHost, const std::string& userFrag = "peer")
{
    return PlainSdp(rtp) + "a=ice-ufrag:" + userFrag + "\r\na=ice-pwd:" + PasswordOf(userFrag) +
           "\r\na=candidate:1 1 UDP 2130706431 " + candidateHost + " " + std::to_string(rtp.port) + " typ host\r\n";
}

/// The codes that have arrived on the session's own channel since it was last read.
inline std::vector<int32_t> TakeCodes(const Party& party)
{
    std::vector<int32_t> codes;
    for (int32_t code = 0; party.engine.Select(party.session, EQvSelectReadable, 0ms) == EQvSelectReadable &&
                           party.engine->Recv(party.session, &code, sizeof code, 0) > 0;)
        codes.push_back(code);
    return codes;
}

inline std::vector<int32_t> RemovedChannels(const Engine& engine)
{
    std::vector<int32_t> channels;
    for (const QvEventRecord& record : engine.events.All())
        if (record.event == EQvEventChannelRemovedFromSession)
            channels.push_back(record.channel);
    return channels;
}

[[nodiscard]] inline bool IceThreadEnds(const Party& party, size_t times = 1)
{
    return party.engine.WaitForLog("Stopped ICE processing thread for session " + std::to_string(party.session),
                                   kPatience, times);
}

inline testing::AssertionResult MediumFlows(Party& first, Party& second, size_t medium)
{
    static std::atomic<uint16_t> sequence{1000};
    const auto forth =
        Delivers(first.engine, first.Main(medium), second.engine, second.Main(medium), RtpPacket(++sequence));
    return forth ? Delivers(second.engine, second.Main(medium), first.engine, first.Main(medium), RtpPacket(++sequence))
                 : forth;
}

class TwoEngines : public testing::Test {
protected:
    /// Until ReleaseChecks, ICE can start but not complete.
    void HoldChecks() { aliceHost.DropIncoming("iifname eth0 meta l4proto udp"); }
    void ReleaseChecks() { aliceHost.StopDropping(); }

    Network network;
    Host& aliceHost = network.AddHost();
    Host& bobHost = network.AddHost();
    Engine alice{aliceHost};
    Engine bob{bobHost};
};

} // namespace test
