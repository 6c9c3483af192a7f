// The values that a channel keeps and writes: options, candidates and RTP packet classes.
#include "Sources/pal/ByteOrder.h"
#include "channel/Candidate.h"
#include "channel/QvChannelOptions.h"
#include "channel/RtpPacket.h"
#include "tests/support/Sockets.h"

#include <gtest/gtest.h>

namespace test {
namespace {

TEST(ChannelOptions, EachOptionKeepsItsRule)
{
    struct Step {
        int32_t option;
        int32_t value;
        bool accepted;
        int32_t readOption;
        int32_t reads;
    };
    // In order, on one record.
    const Step kSteps[] = {
        {EQvOptionUseTurn, 0, false, EQvOptionUseTurn, 1},
        {EQvOptionProfileAllPaths, 1, true, EQvOptionUseHttpProxy, 0},
        {EQvOptionProfileStunTurn, 0, false, EQvOptionProfileAllPaths, 1},
        {EQvOptionProfileStunTurn, 1, true, EQvOptionUseUPnP, 0},
        {EQvOptionProfileAllPaths, 1, true, EQvOptionUseHttpProxy, 1},
        {EQvOptionProfileCustom, 1, true, EQvOptionProfileAllPaths, 0},
        {EQvOptionUseTurn, 7, true, EQvOptionUseTurn, 1},
        {EQvOptionProfileCustom, 1, true, EQvOptionUseTurn, 0},
        {EQvOptionTurnEvenPort, 1, true, EQvOptionTurnEvenPort, 0},
        {EQvOptionKeepAliveSeconds, -5, true, EQvOptionKeepAliveSeconds, 0},
        {EQvOptionTurnBandwidth, 0, true, EQvOptionTurnBandwidth, 86},
        {EQvOptionSocketOption, 0, false, EQvOptionSocketOption, -1},
        {EQvOptionNoDataTimeoutMs, -1, true, EQvOptionNoDataTimeoutMs, -1},
        {EQvOptionMsOcsMode, 2, true, EQvOptionMsOcsMode, -1},
        // Only 1 gathers UDP candidates and makes one the MS-OCS default; 2 turns it off again.
        {EQvOptionMsOcsUdpCandidates, 1, true, EQvOptionMsOcsUdpCandidates, 1},
        {EQvOptionMsOcsUdpCandidates, 2, true, EQvOptionMsOcsUdpCandidates, 0},
        {EQvOptionBandwidthManagement, 0, true, EQvOptionBandwidthManagement, -1},
        {EQvOptionBandwidthManagement, 500, true, EQvOptionMinSendBandwidth, 500},
        {EQvOptionBandwidthManagement, 0, true, EQvOptionMsOcsUdpCandidates, 1},
        {EQvOptionMinSendBandwidth, 0, true, EQvOptionMinSendBandwidth, 500},
        {EQvOptionServiceQuality, 0, false, EQvOptionServiceQuality, -1},
        {EQvOptionFingerprint, 1, false, EQvOptionFingerprint, -1},
        {-1, 1, false, -1, -1},
    };
    QvChannelOptions options;
    for (const Step& step : kSteps) {
        SCOPED_TRACE(testing::Message() << "option " << step.option << " = " << step.value);
        EXPECT_EQ(options.SetOption(step.option, step.value), step.accepted);
        EXPECT_EQ(options.GetOption(step.readOption), step.reads);
    }
}

TEST(ChannelOptions, ACopyLeavesOutTheSocketOptionAndTheReservationParameter)
{
    const int value = 1;
    const QvSocketOption socketOption{0, 1, &value, sizeof value};
    QvChannelOptions defaults;
    defaults.SetOption(EQvOptionSocketOption, reinterpret_cast<intptr_t>(&socketOption));
    defaults.SetOption(EQvOptionServiceQuality, 3);
    defaults.SetOption(EQvOptionKeepAliveSeconds, 40);

    const QvChannelOptions copy(defaults);
    EXPECT_EQ(copy.GetKeepAliveSeconds(), 40);
    EXPECT_EQ(copy.GetReservationParameter(), 0);
    copy.WithSocketOption([](const QvSocketOption&) { ADD_FAILURE() << "the socket option was inherited"; });
}

TEST(ChannelOptions, TheFlagWordTellsTheServerTheOptionsAndTheKeepAliveBucket)
{
    QvChannelOptions options;
    EXPECT_EQ(options.PackFlags(), 0x3825AU);
    for (const auto& [seconds, bucket] : {std::pair{0, 0U}, {9, 1U}, {10, 2U}, {299, 3U}, {86399, 6U}, {86400, 7U}}) {
        options.SetOption(EQvOptionKeepAliveSeconds, seconds);
        EXPECT_EQ(options.PackFlags() >> 8 & 7, bucket) << seconds;
    }
}

TEST(Candidate, WritesItsSdpLineAndItsServerEntry)
{
    using Transport = ECandidateTransport;
    using Type = ECandidateType;
    const IpPort address(PAL::MakeIpv4(203, 0, 113, 7), PAL::HostToNetwork16(6000));
    const IpPort base(PAL::MakeIpv4(192, 168, 1, 20), PAL::HostToNetwork16(5000));
    const struct {
        Transport transport;
        Type type;
        IpPort related;
        bool msStyle;
        std::string word;
        std::string ending;
        std::string entry;
    } kCases[] = {
        {Transport::Udp, Type::Host, base, true, "UDP", " typ host", "local 203.0.113.7 6000 udp;"},
        {Transport::Udp, Type::ServerReflexive, base, false, "UDP", " typ srflx raddr 192.168.1.20 rport 5000",
         "firewall 203.0.113.7 6000 udp;"},
        {Transport::Udp, Type::Relay, {}, false, "UDP", " typ relay", "relay 203.0.113.7 6000 udp;"},
        {Transport::TcpPassive, Type::PeerReflexive, base, false, "TCP",
         " typ prflx raddr 192.168.1.20 rport 5000 tcptype passive", "firewall 203.0.113.7 6000 tcp;"},
        {Transport::TcpActive, Type::Host, {}, true, "TCP-ACT", " typ host", "local 203.0.113.7 6000 tcp;"},
        {Transport::TcpSimultaneousOpen, Type::Unknown, base, false, "TCP", " tcptype so", ""},
    };
    for (const auto& each : kCases) {
        const CCandidate candidate(address, 2, "3", each.transport, 4000000000U, each.type, each.related, each.msStyle,
                                   nullptr);
        EXPECT_EQ(candidate.GetSdpLine(),
                  "a=candidate:3 2 " + each.word + " 4000000000 203.0.113.7 6000" + each.ending + "\r\n");
        EXPECT_EQ(candidate.GetServerEntryText(), each.entry);
    }
}

TEST(RtpPacket, IsToldFromRtcpByItsSecondByte)
{
    const std::pair<const char*, EQvPacketClass> kCases[] = {
        {"80 00", EQvPacketRtp},   {"80 60", EQvPacketRtp},  {"80 7f", EQvPacketRtp},  {"80 e0", EQvPacketRtp},
        {"80 c7", EQvPacketOther}, {"80 c8", EQvPacketRtcp}, {"81 d2", EQvPacketRtcp}, {"80 d3", EQvPacketOther},
        {"40 00", EQvPacketOther}, {"80", EQvPacketOther},
    };
    for (const auto& [hex, expected] : kCases)
        EXPECT_EQ(ClassifyRtpPacket(PAL::AsBytes(FromHex(hex))), expected) << hex;
}

} // namespace
} // namespace test
