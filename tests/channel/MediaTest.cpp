// What a session's channels do by themselves once the call is up.
#include "tests/channel/ChannelSupport.h"

#include <sstream>

namespace test {
namespace {

constexpr const char* kKeepAliveReceived = "Received binding indication keepalive";
const std::vector<Medium> kRtpOnly = {{.withRtcp = false}};

TEST(MediaChannel, OnAHostPairSendsKeepAlivesAndGivesUpItsRelay)
{
    Network network;
    const Coturn coturn(network);
    Engine first(network.AddHost());
    Engine second(network.AddHost());
    first.UseServers(coturn.Udp(), coturn.Udp());
    first.Detect();
    first->SetChannelOption(kQvDefaultsChannel, EQvOptionKeepAliveSeconds, 1);
    Party caller(first, kRtpOnly);
    Party callee(second, kRtpOnly);
    ASSERT_TRUE(Establish(caller, callee));

    EXPECT_EQ(ConnectionTypeOf(first, caller.Main()), EQvConnectionP2P);
    EXPECT_EQ(first.Take(first->GetRemoteAddress(caller.Main())), second.Take(second->GetLocalAddress(callee.Main())));
    EXPECT_TRUE(second.WaitForLog(kKeepAliveReceived, kPatience, 3));
    EXPECT_FALSE(second.Receive(callee.Main(), 0ms));
    // The first Refresh that prolongs is minutes away, so this one released.
    EXPECT_TRUE(first.WaitForLog("Received Refresh Response"));
    EXPECT_TRUE(MediaFlows(caller, callee));
}

TEST(MediaChannel, ReadsTheSocketsThatLostOnlyWhenAskedTo)
{
    Network network;
    const Host& host = network.AddHost();
    host.Shell("ip address add 192.0.2.1/24 dev eth0");
    Engine first(host);
    Engine second(network.AddHost());
    const UdpSocket stranger(host);

    for (const bool selectedOnly : {true, false}) {
        SCOPED_TRACE(selectedOnly);
        first->SetChannelOption(kQvDefaultsChannel, EQvOptionPollSelectedSocketsOnly, selectedOnly);
        Party caller(first, kRtpOnly);
        Party callee(second, kRtpOnly);
        const std::string offer = caller.Offer();
        ASSERT_TRUE(caller.Accept(callee.Answer(offer)));
        ASSERT_TRUE(caller.WaitFor(EQvEventConnectionTypeAvailable));

        const std::vector<std::string> candidates = SdpValues(offer, "a=candidate:");
        ASSERT_EQ(candidates.size(), 2U);
        for (const std::string& candidate : candidates) {
            std::string skipped;
            Address address;
            std::istringstream(candidate) >> skipped >> skipped >> skipped >> skipped >> address.ip >> address.port;
            stranger.SendTo(RtpPacket(1), address);
        }
        // The session's thread hands the sockets back to the engine's shortly after the event; the datagram on the
        // losing socket is already waiting by then.
        ASSERT_TRUE(first.WaitForLog("Stopped ICE processing thread for session " + std::to_string(caller.session)));
        EXPECT_TRUE(first.Receive(caller.Main()));
        EXPECT_EQ(first.Receive(caller.Main(), selectedOnly ? 300ms : kPatience).has_value(), !selectedOnly);
    }
}

TEST(MediaChannel, OfAForkedOfferSendsEachPacketOnceToTheWinner)
{
    Network network;
    Engine first(network.AddHost());
    Engine second(network.AddHost());
    Party caller(first, kRtpOnly);
    Party loser(second, kRtpOnly);
    Party winner(second, kRtpOnly);
    const std::string offer = caller.Offer();
    ASSERT_TRUE(caller.Accept(loser.Answer(offer), /*isFinal=*/false, "loser"));
    ASSERT_TRUE(caller.Accept(winner.Answer(offer), /*isFinal=*/true, "winner"));
    ASSERT_TRUE(caller.WaitFor(EQvEventConnectionTypeAvailable));

    for (uint16_t sequence = 0; sequence < 3; ++sequence)
        first.Send(caller.Main(), RtpPacket(sequence));
    for (uint16_t sequence = 0; sequence < 3; ++sequence)
        EXPECT_EQ(second.Receive(winner.Main()).value().data, RtpPacket(sequence));
    EXPECT_FALSE(second.Receive(loser.Main(), 0ms));
}

TEST(MediaChannel, AnnouncesItselfToAPeerWithoutIceAndWaitsForItsData)
{
    Network network;
    Engine engine(network.AddHost());
    const UdpSocket peer(network.AddHost());
    engine->SetChannelOption(kQvDefaultsChannel, EQvOptionNoDataTimeoutMs, 300);
    Party caller(engine, kRtpOnly);
    caller.Offer();
    ASSERT_TRUE(caller.Accept("v=0\r\no=- 1 1 IN IP4 " + peer.Local().ip + "\r\ns=-\r\nc=IN IP4 " + peer.Local().ip +
                              "\r\nt=0 0\r\nm=audio " + std::to_string(peer.Local().port) + " RTP/AVP 0\r\n"));

    const Datagram start = peer.Receive().value();
    ASSERT_EQ(start.data.size(), 32U);
    EXPECT_EQ(start.data.substr(0, 8), FromHex("80 7f 03 e8 00 00 03 e8"));
    EXPECT_EQ(start.data.substr(12), "12345678901234567890");
    EXPECT_TRUE(engine.WaitForEvent(EQvEventNoDataReceived, caller.Main()));

    peer.SendTo(RtpPacket(1), start.from);
    EXPECT_EQ(engine.Receive(caller.Main()).value().data, RtpPacket(1));
    EXPECT_TRUE(engine.WaitForEvent(EQvEventConnectionTypeAvailable, caller.Main()));
    EXPECT_EQ(ConnectionTypeOf(engine, caller.Main()), EQvConnectionP2P);
}

TEST(DataChannel, CutsALargeSendIntoFramesAndHoldsBackAFastSender)
{
    Network network;
    Engine first(network.AddHost());
    Engine second(network.AddHost());
    const Coturn coturn(network);
    for (Engine* engine : {&first, &second}) {
        engine->UseServers(coturn.Udp() + coturn.Tcp(), "");
        engine->Detect();
    }
    const std::vector<Medium> media = {
        {.name = "application", .type = "data", .withRtcp = false, .tcpPort = kQvAnyPort}};
    Party caller(first, media);
    Party callee(second, media);
    ASSERT_TRUE(Establish(caller, callee));

    const std::string block = RandomBytes(200000);
    size_t accepted = 0;
    for (int32_t sent = 1; sent > 0; accepted += sent) {
        ASSERT_LT(accepted, 200 * block.size()) << "nothing held the sender back";
        const std::string_view rest = std::string_view(block).substr(accepted % block.size());
        sent = first->Send(caller.Main(), rest.data(), rest.size(), 500);
        ASSERT_GE(sent, 0);
    }
    EXPECT_EQ(second.Receive(callee.Main()).value().data, block.substr(0, 65535));
    const std::string rest = second.ReceiveExactly(callee.Main(), accepted - 65535);
    ASSERT_EQ(rest.size(), accepted - 65535);
    for (size_t at = 0; at < rest.size(); ++at)
        ASSERT_EQ(rest[at], block[(65535 + at) % block.size()]) << at;
}

} // namespace
} // namespace test
