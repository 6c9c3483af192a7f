// Creating and closing channels, and the channels that never touch the network.
#include "tests/channel/ChannelSupport.h"
#include "tests/engine/Blocked.h"

namespace test {
namespace {

TEST(ChannelTable, NamesChooseTheTypeAndFreedNumbersAreNotReusedAtOnce)
{
    Engine engine;
    const auto create = [&](const char* type, int32_t udpPort, int32_t tcpPort) {
        return engine->Create(engine.Store(), Text(type), udpPort, udpPort, tcpPort);
    };
    EXPECT_EQ(create("sctp", 0, 0), -1);
    EXPECT_EQ(create("bfcp", 0, 0), -1);
    EXPECT_EQ(create("EVENT", 0, 0), create("event", 0, 0));

    const int32_t first = create("BFCP", 0, kQvAnyPort);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(engine->Close(first));
    EXPECT_FALSE(engine->Close(first));
    EXPECT_FALSE(engine->Close(0));
    EXPECT_EQ(create("Udp", 0, 0), first + 1);
    EXPECT_EQ(engine.Send(first + 1, "not connected"), -1);
    EXPECT_EQ(engine.Send(create("dns", 0, 0), "nowhere to go"), -1);
}

TEST(LoopbackChannel, ReadsWhatWasWrittenUntilItIsCleared)
{
    Engine engine;
    const int32_t channel = engine.Create("loopback");
    EXPECT_EQ(engine->Send(channel, "x", 0, 0), -1);
    for (const char* data : {"one", "two"})
        EXPECT_EQ(engine.Send(channel, data), 3);
    EXPECT_EQ(engine.Receive(channel).value().data, "one");

    EXPECT_TRUE(engine->ClearLoopbackRecvBuffer(channel));
    char byte;
    EXPECT_EQ(engine.Select(channel, EQvSelectReadable, 0ms), 0U);
    EXPECT_EQ(engine->Recv(channel, &byte, 1, 0), -1);
    EXPECT_EQ(engine->Recv(channel, &byte, 1, 50), 0);
}

TEST(LoopbackChannel, CloseWaitsForAHandlerThatAnotherWriterIsRunning)
{
    Engine engine;
    const int32_t channel = engine.Create("loopback");
    std::promise<void> release;
    engine.OnReceive(channel, [&](int32_t, const Datagram&, uintptr_t) { release.get_future().wait(); });

    auto writer = StartBlocked([&] { return engine.Send(channel, "data"); });
    auto closer = StartBlocked([&] { return engine->Close(channel); });
    release.set_value();
    EXPECT_EQ(writer.get(), 4);
    EXPECT_TRUE(closer.get());
}

} // namespace
} // namespace test
