// Channels whose data go through coturn: falling back to it, and staying on it.
#include "tests/channel/ChannelSupport.h"
#include "tests/support/StunPacket.h"

#include <arpa/inet.h>

namespace test {
namespace {

constexpr int32_t kRelayAtOnce = 0;
constexpr const char* kRefreshAnswered = "Received Refresh Response";

class RelayedChannel : public testing::Test {
protected:
    RelayedChannel()
    {
        engine.UseServers(coturn.Udp(), coturn.Udp() + coturn.Tcp());
        engine.Detect();
    }

    bool Echoes(int32_t channel)
    {
        const std::string packet = RtpPacket(++sequence);
        return engine.Send(channel, packet) > 0 && engine.ReceiveExactly(channel, packet.size()) == packet;
    }

    Network network;
    Host& host = network.AddHost();
    Host& peerHost = network.AddHost();
    Coturn coturn{network, {.arguments = "--max-allocate-lifetime=8 --stale-nonce=5"}};
    Engine engine{host};
    uint16_t sequence = 0;
};

TEST_F(RelayedChannel, TakesOverWhenThePeerCannotBeReachedDirectly)
{
    peerHost.DropIncoming("ip saddr " + host.Ip());
    const UdpServer echo(peerHost);
    const int32_t channel = ConnectTo(engine, "udp", echo.Local(), 200);
    ASSERT_TRUE(engine.WaitForEvent(EQvEventNoDataReceived, channel));

    // The first packets travel as indications, the later ones as ChannelData.
    for (uint16_t each = 0; each < 3; ++each) {
        engine.Send(channel, RtpPacket(each));
        const Datagram reply = engine.Receive(channel).value();
        EXPECT_EQ(reply.data, RtpPacket(each));
        EXPECT_EQ(reply.from, echo.Local());
    }
    ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectionTypeAvailable, channel));
    EXPECT_THAT(engine.EventsOf(channel), ElementsAre(EQvEventNoDataReceived, EQvEventConnectionTypeAvailable));
    EXPECT_EQ(ConnectionTypeOf(engine, channel), EQvConnectionUdpRelay);
    const Address relayed = echo.received.All().at(0).from;
    EXPECT_EQ(engine.Take(engine->GetLocalAddress(channel)),
              "relay " + relayed.ip + " " + std::to_string(relayed.port) + " udp;");
}

TEST_F(RelayedChannel, AFallbackToASilentServerHoldsUpNeitherOtherChannelsNorClose)
{
    const UdpServer silent(peerHost, 0, "", [](const Datagram&) { return ""; });
    const UdpServer echo(peerHost);
    const int32_t healthy = ConnectTo(engine, "udp", echo.Local());
    engine.UseServers("", ServerEntry(kTurnIp, 3478, "udp"));
    engine.Detect();
    network.Servers().DropIncoming(TurnRequests(stun::kAllocate));

    const int32_t falling = ConnectTo(engine, "udp", silent.Local(), 100);
    ASSERT_TRUE(engine.WaitForLog("Sending Allocation request"));
    EXPECT_TRUE(Echoes(healthy));
    const auto start = Clock::now();
    engine->Close(falling);
    EXPECT_LT(Since(start), 5s);
    EXPECT_THAT(engine.EventsOf(falling), testing::IsEmpty());
}

TEST_F(RelayedChannel, OutlivesALostRefreshAStaleNonceAndAForgedOne)
{
    const UdpServer echo(peerHost);
    const int32_t channel = ConnectTo(engine, "udp", echo.Local(), kRelayAtOnce);
    network.Servers().DropFirstIncoming(TurnRequests(stun::kRefresh));

    const Address local{host.Ip(), AddressIn(engine.Take(engine->GetLocalAddressBase(channel))).port};
    StunPacket forged = StunPacket(stun::kRefresh).Error(438, "Stale Nonce");
    UdpSocket(peerHost).SendTo(forged.Add(stun::kRealm, "forged").Add(stun::kNonce, "forged").Bytes(), local);

    ASSERT_TRUE(engine.WaitForLog(kRefreshAnswered, 40s, 3));
    EXPECT_TRUE(engine.Logged("Refresh on UDP TURN timed out."));
    EXPECT_TRUE(Echoes(channel));
    EXPECT_EQ(engine.Take(engine->GetRealm(engine.Store())), kTurnRealm);
}

TEST_F(RelayedChannel, KeepsATcpRelayAliveThroughItsControlConnection)
{
    const TcpEcho echo(peerHost);
    const int32_t channel = ConnectTo(engine, "tcp", echo.Local(), kRelayAtOnce);
    ASSERT_TRUE(engine.WaitForLog(kRefreshAnswered, 40s, 3));
    EXPECT_TRUE(Echoes(channel));
    EXPECT_EQ(echo.clients.All().at(0).ip, kTurnIp);

    coturn.Stop();
    EXPECT_TRUE(engine.WaitForEvent(EQvEventConnectionClosed, channel));
}

TEST_F(RelayedChannel, RepeatsALostPermissionRequestSoThatThePeerCanSpeakFirst)
{
    network.Servers().DropFirstIncoming(TurnRequests(stun::kCreatePermission), 2);
    const UdpSocket peer(peerHost);
    const int32_t channel = ConnectTo(engine, "udp", peer.Local(), kRelayAtOnce);
    ASSERT_TRUE(engine.WaitForLog("Received Create Permission Response"));

    peer.SendTo("first", AddressIn(engine.Take(engine->GetLocalAddress(channel))));
    EXPECT_EQ(engine.Receive(channel).value().data, "first");
}

TEST_F(RelayedChannel, UnwrapsWhatTheApplicationReadsFromAHandedOverSocket)
{
    const UdpSocket peer(peerHost);
    const int32_t channel = ConnectTo(engine, "udp", peer.Local(), kRelayAtOnce);
    ASSERT_TRUE(engine.WaitForLog("Received Create Permission Response"));
    QvBufferListNode* list = nullptr;
    EXPECT_EQ(engine->ProcessReceivedData(channel, "early", 5, 1, 1, &list), -1);

    const int descriptor = engine->GetSelectedSocket(channel);
    const auto readAndProcess = [&] {
        char buffer[2048];
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        ssize_t size = 0;
        EXPECT_TRUE(WaitUntil([&] {
            return (size = recvfrom(descriptor, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                    &fromSize)) > 0;
        }));
        return engine->ProcessReceivedData(channel, buffer, std::max<ssize_t>(size, 0), from.sin_addr.s_addr,
                                           from.sin_port, &list);
    };
    const Address local{host.Ip(), AddressIn(engine.Take(engine->GetLocalAddressBase(channel))).port};
    const std::string packet = FromHex("80 60") + RandomBytes(30);

    peer.SendTo(packet, local);
    EXPECT_EQ(readAndProcess(), 0);
    peer.SendTo(StunPacket(stun::kBinding).Success().AddXorAddress(stun::kXorMappedAddress, local).Bytes(), local);
    EXPECT_EQ(readAndProcess(), 1);
    EXPECT_EQ(list, nullptr);

    peer.SendTo(packet, AddressIn(engine.Take(engine->GetLocalAddress(channel))));
    EXPECT_EQ(readAndProcess(), 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(list->data, list->data + list->length), packet);
    EXPECT_EQ(list->packetClass, EQvPacketRtp);
    EXPECT_EQ(list->next, nullptr);
    engine->FreeBufferList(list);
}

} // namespace
} // namespace test
