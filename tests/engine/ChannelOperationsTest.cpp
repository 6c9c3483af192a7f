#include "tests/support/Engine.h"

#include <gmock/gmock.h>

namespace test {
namespace {

constexpr int32_t kNoChannel = 4321;

// An engine whose only interface is the loopback one.
struct LocalEngine : Engine {
    explicit LocalEngine(bool blocking = true) : Engine(Host::Loopback(), {.blocking = blocking})
    {
        (*this)->SetInterfaceAddress(Store(), "127.0.0.1;");
    }
};

std::string EntryOf(const Address& address, const std::string& transport)
{
    return ServerEntry(address.ip, address.port, transport);
}

TEST(ChannelOperations, CreateKeepsToTheMediaPortRanges)
{
    LocalEngine engine;
    ASSERT_TRUE(engine->SetMediaPortRange(20000, 20010, Text("udp")));
    ASSERT_TRUE(engine->SetMediaPortRange(21000, 21010, Text("tcp")));
    EXPECT_FALSE(engine->SetPortRange(20005, 20100, Text("udp")));
    const UdpSocket taken(Host::Loopback(), 20007);

    constexpr int32_t kCreated = 1;
    const struct {
        const char* type;
        int32_t hostPort, serverPort, tcpPort, result;
    } kCases[] = {
        {"udp", 20011, -1, -1, 0},
        {"udp", -1, 19999, -1, 0},
        {"udp", 70000, -1, -1, -1},
        {"udp", -1, -1, 70000, -1},
        {"udp", 20007, -1, -1, -2},
        {"udp", 20000, 20010, 5, kCreated},
        {"data", 20011, -1, 21000, kCreated},
        {"data", -1, -1, 21011, 0},
        {"TCP", -1, -1, 20999, 0},
        {"sctp", -1, -1, -1, -1},
    };
    for (const auto& each : kCases) {
        const int32_t result =
            engine->Create(engine.Store(), Text(each.type), each.hostPort, each.serverPort, each.tcpPort);
        EXPECT_EQ(std::min(result, kCreated), each.result) << each.type << " " << each.hostPort << " " << each.tcpPort;
    }
}

TEST(ChannelOperations, APortIsFreeAsSoonAsCloseReturns)
{
    LocalEngine engine;
    for (int round = 0; round < 20; ++round) {
        const int32_t channel = engine.Create("udp", 20005);
        ASSERT_TRUE(engine.Connect(channel, "public 127.0.0.1 9 udp;"));
        EXPECT_TRUE(engine->Close(channel));
        EXPECT_FALSE(engine->Close(channel));
        EXPECT_NO_THROW(UdpSocket(Host::Loopback(), 20005));
    }
}

TEST(ChannelOperations, EveryChannelNumberCanBeUsed)
{
    Engine engine(Host::Loopback(), {.captureLog = false});
    CQorvaneInterface& api = engine.Interface();
    int32_t last = 0;
    for (int32_t next = 0; (next = api.Create(engine.Store(), Text("loopback"), -1, -1, -1)) > 0;)
        last = next;
    ASSERT_EQ(last, 7004);
    EXPECT_EQ(engine.Send(last, "x"), 1);
    EXPECT_EQ(engine.ReceiveExactly(last, 1), "x");
}

TEST(ChannelOperations, AnUnknownChannelGivesEachFailureValue)
{
    Engine engine;
    char byte = 0;
    CountedString* from = nullptr;
    uint32_t port = 9;
    EXPECT_EQ(engine->RecvFrom(kNoChannel, &byte, 1, &from, &port, 0), -1);
    EXPECT_EQ(engine.Take(from), "0.0.0.0");
    EXPECT_EQ(port, 0u);
    EXPECT_EQ(engine->GetLastError(kNoChannel), EQvErrorNoChannel);
    EXPECT_FALSE(engine.Connect(kNoChannel, "public 127.0.0.1 9 udp;"));
    EXPECT_EQ(engine->GetSelectedSocket(kNoChannel), -1);
    EXPECT_EQ(engine->ProcessReceivedData(kNoChannel, &byte, 1, 0, 0, nullptr), -1);
    EXPECT_EQ(engine->GetAllocatedBandwidth(kNoChannel), -1);
    EXPECT_EQ(engine->GetChannelOption(kNoChannel, EQvOptionUseTurn), -1);
    EXPECT_FALSE(engine->SetChannelOption(kNoChannel, EQvOptionKeepAliveSeconds, 1));
    EXPECT_EQ(engine->SetSendCallback(kNoChannel, nullptr), -1);
    EXPECT_FALSE(engine.OnReceive(kNoChannel, nullptr));
    EXPECT_EQ(engine.Take(engine->GetLocalAddress(kNoChannel)), "");
    EXPECT_EQ(engine.Take(engine->GetReservationId(kNoChannel)), "");
    for (const int32_t number : {kNoChannel, -1, INT32_MAX})
        EXPECT_TRUE(engine->IsChannelClosed(number) && !engine->ChannelExists(number)) << number;
    EXPECT_TRUE(engine->ChannelExists(kQvDefaultsChannel));
}

TEST(ChannelOperations, AFailingSendIsLoggedOnceUntilOneSucceeds)
{
    Engine engine;
    const int32_t next = engine.Create("loopback") + 1;
    const auto sendTwiceAndCountLines = [&](int32_t channel) {
        EXPECT_EQ(engine.Send(channel, "x"), -1);
        EXPECT_EQ(engine.Send(channel, "x"), -1);
        return engine.CountLogLines("Send failed for Channel " + std::to_string(channel) + " no serverstore found");
    };
    for (const int32_t channel : {next, -5, INT32_MAX})
        EXPECT_EQ(sendTwiceAndCountLines(channel), 1u) << channel;

    ASSERT_EQ(engine.Create("loopback"), next);
    EXPECT_EQ(engine.Send(next, "x"), 1);
    engine->Close(next);
    EXPECT_EQ(sendTwiceAndCountLines(next), 2u);
}

TEST(ChannelOperations, SendToChecksItsDestinationOnDatagramChannelsOnly)
{
    LocalEngine engine;
    const UdpSocket peer(Host::Loopback()), elsewhere(Host::Loopback());
    const int32_t udp = engine.Create("udp"), loopback = engine.Create("loopback");
    ASSERT_TRUE(engine.Connect(udp, EntryOf(peer.Local(), "udp")));
    const uint32_t port = elsewhere.Local().port;

    EXPECT_EQ(engine->SendTo(udp, "bad", 3, Text("127.0.0.1"), port + 0x10000, 0), -1);
    EXPECT_EQ(engine->SendTo(udp, "bad", 3, Text("localhost"), port, 0), -1);
    EXPECT_EQ(engine->SendTo(udp, nullptr, 3, Text("127.0.0.1"), port, 0), -1);
    EXPECT_EQ(engine->Send(udp, "bad", 0, 0), -1);
    EXPECT_EQ(engine->Send(loopback, "bad", 0x80000000, 0), -1);
    EXPECT_EQ(engine->SendTo(loopback, "any", 3, Text("localhost"), 70000, 0), 3);
    EXPECT_EQ(engine->SendTo(udp, "good", 4, Text("127.0.0.1"), port, 0), 4);
    const auto first = elsewhere.Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, "good");

    peer.SendTo("reply", first->from);
    const auto reply = engine.Receive(udp);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->from, peer.Local());
    EXPECT_EQ(engine->ProcessReceivedData(udp, "x", 1, 0, 0, nullptr), -1);
    EXPECT_TRUE(engine.Logged("Socket not retrieved by user"));
}

TEST(ChannelOperations, OptionsGoToTheDefaultsOrToOneChannel)
{
    LocalEngine engine;
    const int32_t earlier = engine.Create("udp");
    EXPECT_TRUE(engine->SetChannelOption(kQvDefaultsChannel, EQvOptionKeepAliveSeconds, 40));
    const int32_t later = engine.Create("udp");
    EXPECT_EQ(engine->GetChannelOption(kQvDefaultsChannel, EQvOptionKeepAliveSeconds), 40);
    EXPECT_EQ(engine->GetChannelOption(earlier, EQvOptionKeepAliveSeconds), 15);
    EXPECT_EQ(engine->GetChannelOption(later, EQvOptionKeepAliveSeconds), 40);
    EXPECT_FALSE(engine->SetChannelOption(kQvDefaultsChannel, EQvOptionFingerprint, 1));

    EXPECT_FALSE(engine->SetChannelOption(later, EQvOptionBandwidthManagement, 64));
    EXPECT_TRUE(engine->SetChannelOption(later, EQvOptionBandwidthManagement, 0));
    EXPECT_TRUE(engine->SetBandwidthManagement(engine.Store(), 5));
    EXPECT_TRUE(engine->SetChannelOption(later, EQvOptionBandwidthManagement, 64));
    EXPECT_EQ(engine->GetChannelOption(later, EQvOptionMinSendBandwidth), 64);
    EXPECT_EQ(engine->GetAllocatedBandwidth(later), -1);
    EXPECT_EQ(engine.Take(engine->GetReservationId(later)), "");
    EXPECT_TRUE(engine.Logged("BW has NOT been committed."));
}

TEST(ChannelOperations, ASecondHandlerIsRefused)
{
    std::string calls;
    Handler first([&](int32_t, const Datagram&, uintptr_t) { calls += "1"; });
    Handler second([&](int32_t, const Datagram&, uintptr_t) { calls += "2"; });
    Engine engine;
    const int32_t channel = engine.Create("loopback");
    EXPECT_TRUE(engine->SetRecvHandler(channel, &first));
    EXPECT_TRUE(engine->SetRecvHandler(channel, &first));
    EXPECT_FALSE(engine->SetRecvHandler(channel, &second));
    engine.Send(channel, "x");
    EXPECT_EQ(calls, "1");
}

TEST(AsynchronousConnect, KeepsTheServersGreetingAndMayBeClosedFromTheHandlerOfItsLoss)
{
    LocalEngine engine(false);
    const TcpListener listener(Host::Loopback());
    const std::string target = EntryOf(listener.Local(), "tcp");
    const int32_t channel = engine.Create("tcp");
    engine.OnEvent([&](const QvEventRecord& record) {
        if (record.event != EQvEventConnectionClosed)
            return;
        EXPECT_EQ(engine.Select(channel, EQvSelectReadable, 0ms), EQvSelectClosed);
        EXPECT_EQ(engine->GetLastError(channel), EQvErrorConnectionLost);
        EXPECT_TRUE(engine->Close(channel));
    });

    ASSERT_TRUE(engine.Connect(channel, target));
    auto server = listener.Accept();
    ASSERT_TRUE(server && server->Send("220 ready"));
    ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectCompleted));
    EXPECT_THAT(engine.events.All(), testing::Contains(QvEventRecord{EQvEventConnectCompleted, channel, 101}));
    EXPECT_EQ(engine.ReceiveExactly(channel, 9), "220 ready");

    server->Reset();
    ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectionClosed, channel));
    EXPECT_TRUE(engine->IsChannelClosed(channel));
}

TEST(AsynchronousConnect, ReportsEveryFailureByEvent)
{
    Network network;
    Engine engine(network.AddHost(), {.blocking = false});
    const int32_t noTarget = engine.Create("tcp"), closedMeanwhile = engine.Create("tcp");
    EXPECT_FALSE(engine.Connect(noTarget, ""));

    EXPECT_TRUE(engine.Connect(noTarget, "nonsense;"));
    EXPECT_TRUE(engine.WaitForEvent(EQvEventConnectFailed, noTarget));
    EXPECT_EQ(engine->GetLastError(noTarget), EQvErrorNoTarget);

    EXPECT_TRUE(engine.Connect(closedMeanwhile, ServerEntry(kSilentIp, 443, "tcp")));
    EXPECT_TRUE(engine->Close(closedMeanwhile));
    EXPECT_TRUE(engine.WaitForEvent(EQvEventConnectFailed, closedMeanwhile, 4s));
    EXPECT_EQ(engine.CountEvents(EQvEventConnectCompleted), 0u);
}

TEST(ChannelOperations, TheSlotAfterTheInterfaceGivesTheAcceptedTargets)
{
    LocalEngine engine;
    const int32_t channel = engine.Create("udp");
    ASSERT_TRUE(engine.Connect(channel, "public 127.0.0.1 9 udp;"));

    // As an application reaches it: by number, behind the two entries of the destructor and the 91 operations.
    using Slot = CountedString* (*)(CQorvaneInterface*, int32_t);
    const Slot getRemoteInfo = (*reinterpret_cast<Slot**>(&engine.Interface()))[93];
    EXPECT_THAT(engine.Take(getRemoteInfo(&engine.Interface(), channel)), testing::HasSubstr("127.0.0.1 9 udp"));
}

} // namespace
} // namespace test
