// tcp and tls channels: every accepted byte arrives once and in order, whoever is slow and however it ends.
#include "tests/channel/ChannelSupport.h"
#include "tests/engine/Blocked.h"

namespace test {
namespace {

constexpr size_t kMegabyte = 1 << 20;

// With runs of zeros, which look like the start of a STUN message.
std::string Payload(size_t size)
{
    std::string data = RandomBytes(size);
    for (size_t at = 0; at + 70000 < size; at += 200000)
        std::fill_n(&data[at], 70000, '\0');
    return data;
}

class StreamChannel : public testing::TestWithParam<std::string> {
protected:
    void Open(int32_t noDataTimeoutMs = -1)
    {
        auto accepted = std::async(std::launch::async, [this] {
            std::optional<TcpStream> stream = listener.Accept();
            return stream && (GetParam() != "tls" || stream->AcceptTls(certificate)) ? std::move(stream) : std::nullopt;
        });
        channel = ConnectTo(engine, GetParam(), listener.Local(), noDataTimeoutMs);
        peer.emplace(accepted.get().value());
    }

    // What the channel takes without waiting while the peer reads nothing.
    size_t SendUntilFull(std::string_view data)
    {
        size_t accepted = 0;
        while (accepted < data.size()) {
            const std::string_view piece = data.substr(accepted, 10007);
            const int32_t sent = engine->Send(channel, piece.data(), piece.size(), 0);
            EXPECT_GE(sent, 0);
            if (sent <= 0 && engine.Select(channel, EQvSelectWritable, 300ms) != EQvSelectWritable)
                break;
            accepted += sent;
        }
        return accepted;
    }

    const Certificate& certificate = TrustedCertificate();
    TcpListener listener{Host::Loopback()};
    Engine engine;
    int32_t channel = 0;
    std::optional<TcpStream> peer;
};

INSTANTIATE_TEST_SUITE_P(, StreamChannel, testing::Values("tcp", "tls"), [](const auto& each) { return each.param; });

TEST_P(StreamChannel, ASlowPeerStopsTheSenderAndThenGetsEachByteOnce)
{
    Open();
    const std::string data = Payload(24 * kMegabyte);
    const size_t accepted = SendUntilFull(data);
    ASSERT_LT(accepted, data.size()) << "nothing held the sender back";
    EXPECT_EQ(engine->Send(channel, "x", 1, 50), 0);

    // No further send pushes the backlog out.
    EXPECT_TRUE(peer->ReceiveExactly(accepted) == data.substr(0, accepted));
    EXPECT_EQ(engine.Select(channel, EQvSelectWritable), EQvSelectWritable);

    auto sender = std::async(std::launch::async, [&] { return engine.SendAll(channel, data.substr(accepted)); });
    EXPECT_TRUE(peer->ReceiveExactly(data.size() - accepted) == data.substr(accepted));
    EXPECT_TRUE(sender.get());
}

TEST_P(StreamChannel, ASlowApplicationStopsThePeerAndLosesNothingAtTheEnd)
{
    Open();
    const std::string data = Payload(24 * kMegabyte);
    auto sender = StartBlocked([&] {
        const bool sent = peer->Send(data, 60s);
        peer.reset();
        return sent;
    });
    EXPECT_FALSE(Ends(sender, 1s)) << "the channel buffers without bound";

    const size_t tail = 1000;
    EXPECT_TRUE(engine.ReceiveExactly(channel, data.size() - tail) == data.substr(0, data.size() - tail));
    EXPECT_TRUE(sender.get());
    ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectionClosed, channel));
    EXPECT_EQ(engine->GetLastError(channel), EQvErrorConnectionLost);
    EXPECT_EQ(engine.Send(channel, "too late"), -1);

    EXPECT_EQ(engine.ReceiveExactly(channel, tail), data.substr(data.size() - tail));
    EXPECT_EQ(engine.Select(channel, EQvSelectReadable), EQvSelectClosed);
    EXPECT_THAT(engine.EventsOf(channel), ElementsAre(EQvEventConnectionClosed));
}

TEST_P(StreamChannel, AResetWhileReadingIsPausedComesAfterTheData)
{
    Open();
    const std::string data = Payload(24 * kMegabyte);
    EXPECT_FALSE(peer->Send(data, 1s));
    peer->Reset();

    const std::string received = engine.ReceiveExactly(channel, data.size());
    EXPECT_GT(received.size(), kMegabyte / 4);
    EXPECT_TRUE(data.starts_with(received));
    EXPECT_TRUE(engine.WaitForEvent(EQvEventConnectionClosed, channel));
    EXPECT_EQ(engine.Select(channel, EQvSelectReadable), EQvSelectClosed);
}

TEST_P(StreamChannel, CloseEndsASendThatWaitsForRoom)
{
    Open();
    SendUntilFull(Payload(24 * kMegabyte));
    auto sender = StartBlocked([&] { return engine->Send(channel, "x", 1, kQvWaitForever); });
    engine->Close(channel);
    EXPECT_EQ(sender.get(), -1);
}

TEST_P(StreamChannel, AHandlerMayWaitForRoomOnThePollingThread)
{
    Open();
    const std::string data = Payload(12 * kMegabyte);
    engine.OnReceive(channel, [&](int32_t, const Datagram&, uintptr_t) {
        for (size_t at = 0; at < data.size(); at += kMegabyte / 16)
            ASSERT_EQ(engine->Send(channel, &data[at], kMegabyte / 16, kQvWaitForever), int32_t{kMegabyte / 16});
    });
    peer->Send("go");
    ASSERT_TRUE(WaitUntil([&] { return engine.Select(channel, EQvSelectWritable, 0ms) == 0; }));
    EXPECT_TRUE(peer->ReceiveExactly(data.size()) == data);
    engine->Close(channel);
}

TEST_P(StreamChannel, ASilentPeerKeepsItsConnectionWhenThereIsNoRelay)
{
    Open(200);
    ASSERT_TRUE(engine.WaitForEvent(EQvEventNoDataReceived, channel));
    EXPECT_EQ(engine.Send(channel, "ping"), 4);
    EXPECT_EQ(peer->ReceiveExactly(4), "ping");
    peer->Send("pong");
    EXPECT_EQ(engine.ReceiveExactly(channel, 4), "pong");

    ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectionTypeAvailable, channel));
    EXPECT_THAT(engine.EventsOf(channel), ElementsAre(EQvEventNoDataReceived, EQvEventConnectionTypeAvailable));
    EXPECT_EQ(ConnectionTypeOf(engine, channel), EQvConnectionP2P);
}

} // namespace
} // namespace test
