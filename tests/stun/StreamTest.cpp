/*
 * Feeds TCP byte streams to a client and checks which parts come out as user data and which as
 * STUN messages, wherever the reads happen to split them. The first tests put bytes straight into
 * the client through Feed and read back its delivered and messages lists, emptying them between
 * runs. The last test uses a real connection whose far end stops reading, and compares the frames
 * that SendTo accepted with the bytes that arrive, over plain TCP and over TLS.
 */
#include "tests/stun/RelayClient.h"

#include <future>
#include <utility>

namespace test {
namespace {

using namespace stun;

const Address kPeer{"192.0.2.50", 7000};

std::string Framed(const std::string& data)
{
    return BigEndian16(data.size()) + data;
}

// The stream holds one Binding request of the peer among the user data.
void ExpectSameForEveryCut(RelayClient& client, const std::string& stream, const Address& source,
                           const std::vector<Delivery>& expected)
{
    // Taking the lists with std::exchange leaves them empty, so the next cut can't pass on what an
    // earlier one delivered.
    const auto check = [&](const std::string& how) {
        ASSERT_EQ(std::exchange(client.delivered, {}), expected) << how;
        ASSERT_EQ(client.messages.size(), 1U) << how;
        EXPECT_EQ(ToAddress(std::exchange(client.messages, {})[0]->GetSourceAddrPort()), kPeer);
    };
    // Cuts run from 1 to size - 1, so neither part is empty. Only the second call has to report
    // ESplitDone, as the first may stop inside a frame.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        client.Feed(stream.substr(0, cut), source);
        ASSERT_EQ(client.Feed(stream.substr(cut), source), ESplitDone);
        check("cut at " + std::to_string(cut));
    }
    for (const char byte : stream)
        client.Feed({&byte, 1}, source);
    check("byte by byte");
}

TEST(Stream, TheServersStreamMayBeCutAnywhere)
{
    ScriptedAllocation server(Transport::Tcp);
    const uint16_t channel = server.BindChannel(kPeer);
    const Address other{"192.0.2.51", 1};
    const std::string zeros(20, '\0');
    // Eight frames give four deliveries: the empty one, the unknown channel and the 0x0104 message
    // yield nothing, and the Binding request goes to the messages. The 20 zero bytes are as long
    // as a STUN header but lack its cookie, so they count as data.
    const std::string stream = ChannelData(channel, "5 byt") + DataIndication(other, "indicated") +
                               ChannelData(channel, "") + ChannelData(channel + 1, "unknown") +
                               ChannelData(channel, StunPacket(kBinding).Bytes()) + StunPacket(0x0104).Bytes() +
                               ChannelData(channel, zeros) + ChannelData(channel, "x");
    ExpectSameForEveryCut(server.client, stream, server.address,
                          {{"5 byt", kPeer}, {"indicated", other}, {zeros, kPeer}, {"x", kPeer}});

    // The header announces 4 bytes and 4 follow, but read as an attribute "junk" claims a length
    // of 0x6E6B, far past the end. The frame's own end is still known, so the data behind it has
    // to arrive.
    const std::string malformed = FromHex("0104 0004 2112a442") + std::string(12, 'i') + "junk";
    EXPECT_EQ(server.client.Feed(malformed + ChannelData(channel, "after"), server.address), ESplitMalformed);
    EXPECT_EQ(server.client.delivered, (std::vector<Delivery>{{"after", kPeer}}));
}

TEST(Stream, APeersStreamIsSearchedOnlyWhenItHasFrames)
{
    RelayClient client(Host::Loopback(), Transport::Tcp, {});
    const std::string check = StunPacket(kBinding).Bytes(), zeros(20, '\0');
    client.Feed(check, kPeer);
    EXPECT_EQ(std::exchange(client.delivered, {}), (std::vector<Delivery>{{check, kPeer}}));

    // Without length framing the same Binding request came out as plain data above. With it, each
    // frame is examined and the request becomes a message.
    client->m_bTcpLengthFraming = true;
    ExpectSameForEveryCut(client, Framed("a") + Framed("") + Framed(check) + Framed(zeros), kPeer,
                          {{"a", kPeer}, {zeros, kPeer}});
}

TEST(Stream, AConnectionBindIsRetriedOnceAndWhatFollowsItsAnswerIsThePeers)
{
    for (const bool settles : {true, false}) {
        ScriptedAllocation server(Transport::Tcp);
        RelayClient data(Host::Loopback(), Transport::Tcp, {});
        data->InheritTurnSettings(*server.client.socket);
        data->ConnectWithTimeout(ToPair(server.address), 0);
        ASSERT_EQ(data->SendConnectionBindRequest("id12", ToPair(kPeer), EPeerFraming::Length), 0);
        server.stream.emplace(server.listener.Accept().value());
        // The new nonce is the id of the refused request, so each refusal offers a different one
        // and the repeat can be matched to it.
        const auto stale = [](const StunPacket& request) { return request.Error(438).Add(kNonce, request.id).Bytes(); };

        const StunPacket first = server.Receive(0x000B);
        EXPECT_EQ(first.Get(kNonce), "n0");
        data.Feed(stale(first), server.address);
        EXPECT_TRUE(data.messages.empty());
        const StunPacket second = server.Receive(0x000B);
        EXPECT_EQ(second.Get(0x002A), "id12");
        EXPECT_EQ(second.Get(kNonce), first.id);

        // The success and the peer's first frame arrive in one read. What follows the answer must
        // already be split by length and credited to the peer, although the bytes came from the
        // server's address.
        data.Feed(settles ? second.Success().Sign(TurnKey()).Bytes() + Framed("early") : stale(second), server.address);
        EXPECT_EQ(data->GetTcpRelayConnectionState(ToPair(kPeer)), settles ? ETcpRelayBound : ETcpRelayClosed);
        EXPECT_EQ(data.messages.size(), 1U);
        // The bool serves as the vector's size: one delivery if the bind settles, none otherwise.
        EXPECT_EQ(data.delivered, std::vector(settles, Delivery{"early", kPeer}));
    }
}

class StalledReader : public testing::TestWithParam<bool> {};

TEST_P(StalledReader, GetsEveryAcceptedByteOnce)
{
    const TcpListener listener(Host::Loopback());
    RelayClient client(Host::Loopback(), Transport::Tcp, {});
    ASSERT_TRUE(ESocket::CreateTCPConnection(client.socket, ToPair(listener.Local()), 10000));
    TcpStream peer = listener.Accept().value();
    if (GetParam()) {
        const Certificate& certificate = TrustedCertificate();
        // The handshake needs both ends at once, so the accepting side runs on its own thread
        // while this one converts the client.
        auto accepted = std::async(std::launch::async, [&] { return peer.AcceptTls(certificate); });
        ASSERT_TRUE(client->ConvertTcpToTls(nullptr, nullptr, ""));
        ASSERT_TRUE(accepted.get());
    }
    int backlogs = 0;
    client->SetBacklogHandler([&] { ++backlogs; });
    EXPECT_EQ(client->SendTo(std::vector<uint8_t>(65536), {}, true), -1) << "too long for a frame";

    unsigned seed = 0;
    for (int round = 1; round <= 3; ++round) {
        std::string accepted;
        for (;;) {
            // Sizes alternate between 997 and 30011 bytes, and the seed runs on through all
            // rounds.
            const std::string data = RandomBytes(seed % 2 ? 30011 : 997, seed);
            ++seed;
            const int result = client->SendTo(AsBytes(data), {}, true);
            if (result < 0)
                break;
            ASSERT_EQ(result, std::ssize(data));
            accepted += Framed(data);
            // Ends the test if the socket keeps accepting 64 MiB without ever pushing back.
            ASSERT_LT(accepted.size(), 64U << 20);
        }
        EXPECT_TRUE(PAL::Network::LastErrorIsWouldBlock());
        EXPECT_GE(backlogs, round);
        // 30013 is the larger payload with its 2-byte length. A frame taken while 4095 bytes wait
        // gives 34108, just under the limit.
        EXPECT_LT(client->GetPendingSendBytes(), 4096U + 30013);

        // The peer has to read while this thread pumps, or the backlog could not drain. The string
        // is left alone until the reader is done.
        auto received = std::async(std::launch::async, [&] { return peer.ReceiveExactly(accepted.size()); });
        EXPECT_TRUE(client.PumpUntil([&] { return client->GetPendingSendBytes() == 0; }));
        // A plain comparison keeps a failure from printing megabytes of random data.
        ASSERT_TRUE(received.get() == accepted);
    }
    peer.Reset();
    // The reset may take a moment to show, so sending is repeated until it fails for a reason
    // other than a full buffer.
    EXPECT_TRUE(WaitUntil([&] { return client->Send(AsBytes("x")) < 0 && !PAL::Network::LastErrorIsWouldBlock(); }));
}

INSTANTIATE_TEST_SUITE_P(Stream, StalledReader, testing::Bool(),
                         [](const auto& tls) { return tls.param ? "Tls" : "Tcp"; });

} // namespace
} // namespace test
