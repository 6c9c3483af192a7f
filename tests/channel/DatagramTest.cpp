// udp channels on a direct path.
#include "tests/channel/ChannelSupport.h"
#include "tests/engine/Blocked.h"
#include "tests/support/StunPacket.h"

#include <arpa/inet.h>

namespace test {
namespace {

// Tests udp channels against a plain socket, so that every datagram is under the test's control.
// Open connects a channel to the peer, sends one packet and returns the channel with the address
// the peer saw, to which the tests then send. The network is declared first because the host, the
// peer and the engine live on it and must go before it does.
class DatagramChannel : public testing::Test {
protected:
    // With one packet sent, which shows where the channel is.
    std::pair<int32_t, Address> Open(int32_t noDataTimeoutMs = -1)
    {
        const int32_t channel = ConnectTo(engine, "udp", peer.Local(), noDataTimeoutMs);
        EXPECT_EQ(engine.Send(channel, "hello"), 5);
        return {channel, peer.Receive().value().from};
    }

    Network network;
    Host& host = network.AddHost();
    UdpSocket peer{network.Servers(), 0, kSpareIp};
    Engine engine{host};
};

TEST_F(DatagramChannel, KeepsBoundariesAndSourcesAndReportsADirectPath)
{
    const auto [channel, address] = Open(2000);
    const std::string packet = RandomBytes(100);
    peer.SendTo(packet, address);
    // The 100 bytes come out in pieces of 40, 40 and 20. After the first two something is still
    // readable, after the third nothing is.
    for (const size_t offset : {0, 40, 80}) {
        char piece[40];
        const int32_t size = engine->Recv(channel, piece, sizeof piece, kPatience.count());
        // The maximum keeps an error result of -1 from becoming a huge string length.
        ASSERT_EQ(std::string(piece, std::max(size, 0)), packet.substr(offset, 40));
        EXPECT_EQ(engine.Select(channel, EQvSelectReadable, 0ms) != 0, offset < 80);
    }

    const UdpSocket stranger(network.Servers());
    const std::string large = RtpPacket(1, 20000);
    // The empty datagram is sent first, yet the next Receive must return the large one: empty ones
    // are not delivered.
    stranger.SendTo("", address);
    stranger.SendTo(large, address);
    const Datagram received = engine.Receive(channel).value();
    EXPECT_EQ(received.data, large);
    EXPECT_EQ(received.from, stranger.Local());

    ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectionTypeAvailable, channel));
    // Data came within the 2000 ms, so no no-data event may appear in the list.
    EXPECT_THAT(engine.EventsOf(channel), ElementsAre(EQvEventConnectionTypeAvailable));
    EXPECT_EQ(ConnectionTypeOf(engine, channel), EQvConnectionP2P);
    EXPECT_THAT(engine.Take(engine->GetLocalAddress(channel)), testing::StartsWith("local "));
    EXPECT_EQ(AddressIn(engine.Take(engine->GetLocalAddressBase(channel))).port, address.port);
    EXPECT_EQ(AddressIn(engine.Take(engine->GetRemoteAddress(channel))), peer.Local());
}

TEST_F(DatagramChannel, QueuesTheFirst96UnreadPackets)
{
    const auto [channel, address] = Open();
    for (uint16_t sequence = 0; sequence < 100; ++sequence)
        peer.SendTo(RtpPacket(sequence, 12), address);
    // The channel handles this one itself, after all of those.
    peer.SendTo(StunPacket(stun::kBindingIndication).Bytes(), address);
    ASSERT_TRUE(engine.WaitForLog("Received binding indication keepalive"));

    // Packets 0 to 95 are kept in order and 96 to 99 are dropped, so a full queue loses the
    // newest. The log line has shown that all were handled, so no wait is needed.
    for (uint16_t sequence = 0; sequence < 96; ++sequence)
        ASSERT_EQ(engine.Receive(channel, 0ms).value().data, RtpPacket(sequence, 12));
    EXPECT_FALSE(engine.Receive(channel, 0ms));
}

TEST_F(DatagramChannel, NoCallWaitsForWhatCannotCome)
{
    const int32_t channel = Open().first;
    const std::string oversize(70000, 'x');
    // No UDP datagram can hold 70000 bytes, so waiting for room would never end; the call must
    // fail at once.
    EXPECT_EQ(engine->Send(channel, oversize.data(), oversize.size(), kQvWaitForever), -1);
    EXPECT_EQ(engine->Send(channel, "fits", 4, 0), 4);

    char byte;
    // This channel was never connected, so nothing can arrive on it.
    EXPECT_EQ(engine->Recv(engine.Create("rtp"), &byte, 1, kQvWaitForever), -1);
    auto reader = StartBlocked([&] { return engine->Recv(channel, &byte, 1, kQvWaitForever); });
    // Close has to wake the blocked reader, or the get below would hang.
    engine->Close(channel);
    EXPECT_EQ(reader.get(), -1);
}

TEST_F(DatagramChannel, WithoutARelayASilentPeerCostsEventsButNotThePath)
{
    const auto [channel, address] = Open(200);
    // It comes from an address other than the peer's, so it must not stop the no-data timer.
    UdpSocket(network.Servers()).SendTo("a stranger proves nothing", address);

    ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectionTypeAvailable, channel));
    EXPECT_THAT(engine.EventsOf(channel),
                ElementsAre(EQvEventNoDataReceived, EQvEventNoDataReceivedOnRelay, EQvEventConnectionTypeAvailable));
    EXPECT_EQ(ConnectionTypeOf(engine, channel), EQvConnectionFailed);
    EXPECT_EQ(engine.Send(channel, "still here"), 10);
    EXPECT_EQ(peer.Receive().value().data, "still here");
}

TEST_F(DatagramChannel, TheSocketOptionReachesTheSocketThatIsHandedOver)
{
    const auto [channel, address] = Open();
    const int tos = 0xB8;
    const QvSocketOption option{IPPROTO_IP, IP_TOS, &tos, sizeof tos};
    EXPECT_TRUE(engine->SetChannelOption(channel, EQvOptionSocketOption, reinterpret_cast<intptr_t>(&option)));

    // From here the application reads the socket itself. The 19 bytes sent below must arrive
    // through recv, and the engine must have nothing to deliver.
    const int descriptor = engine->GetSelectedSocket(channel);
    int applied = 0;
    socklen_t size = sizeof applied;
    getsockopt(descriptor, IPPROTO_IP, IP_TOS, &applied, &size);
    EXPECT_EQ(applied, tos);

    peer.SendTo("for the application", address);
    char buffer[64];
    EXPECT_TRUE(WaitUntil([&] { return recv(descriptor, buffer, sizeof buffer, 0) == 19; }));
    EXPECT_FALSE(engine.Receive(channel, 0ms));
}

TEST(SendCallback, HearsEveryAttemptOfANonBlockingStoreOnly)
{
    // Static, because the callback has no captures and could not reach a local object otherwise.
    static Recorder<int32_t> results;
    for (const bool blocking : {true, false}) {
        Engine engine(Host::Loopback(), {.blocking = blocking});
        const UdpSocket peer(Host::Loopback());
        const int32_t channel = ConnectTo(engine, "udp", peer.Local());
        ASSERT_EQ(engine.Select(channel, EQvSelectWritable), EQvSelectWritable);
        // A blocking store skips the wait, since the condition is true before WaitForEvent is
        // evaluated.
        ASSERT_TRUE(blocking || engine.WaitForEvent(EQvEventConnectCompleted));
        engine->SetSendCallback(channel, [](int32_t, int32_t result) { results.Add(result); });
        engine.Send(channel, "data");
        engine.Send(channel, std::string(70000, 'x'));
    }
    // Four sends were made, but the two on the blocking store leave no entry. The failed one on
    // the other store is reported as -1.
    EXPECT_THAT(results.All(), ElementsAre(4, -1));
}

} // namespace
} // namespace test
