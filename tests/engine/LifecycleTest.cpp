#include "tests/engine/Blocked.h"
#include "tests/support/Call.h"

#include <dlfcn.h>
#include <gmock/gmock.h>

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;
using EnginePtr = std::unique_ptr<CQorvaneInterface>;

// The library as an application loads it, without the fixture's Init.
class Lifecycle : public testing::Test {
protected:
    template <typename Result>
    Result Call(const char* name) const
    {
        return reinterpret_cast<Result (*)()>(dlsym(m_library, name))();
    }

    EnginePtr NewEngine() const { return EnginePtr(Call<CQorvaneInterface*>("VeltrinGetModule_Qorvane")); }

private:
    void* const m_library = LoadLibraryCopy();
};

// What the process holds. The sanitizers' own thread starts with the first of the program's.
struct Resources {
    static Resources Now()
    {
        std::thread([] {}).join();
        return {CountOpenDescriptors(), CountThreads()};
    }

    bool AreRestored() const
    {
        return WaitUntil([this] { return CountOpenDescriptors() == descriptors && CountThreads() <= threads; });
    }

    size_t descriptors;
    size_t threads;
};

TEST_F(Lifecycle, ExportsFiveFunctionsAndNothingElse)
{
    EXPECT_EQ(Call<uint32_t>("VeltrinGetVersion_Qorvane"), 20140407u);
    EXPECT_EQ(Call<uint32_t>("VeltrinGetDLLVersion_Qorvane"), 9611207u);
    EXPECT_EQ(Call<int32_t>("DllRegisterServer"), 0);
    EXPECT_EQ(Call<int32_t>("DllUnregisterServer"), 0);
    EXPECT_EQ(Shell("nm -D --defined-only " + BuildDirectory() + "/libqorvane.so | wc -l"), "5\n");
}

void ExpectNoEngine(CQorvaneInterface& engine)
{
    char byte = 0;
    CountedString* from = nullptr;
    uint32_t port = 9;
    int32_t count = 9;
    EXPECT_EQ(engine.CreateServerStore(EQvStoreModeStandard, true), -1);
    EXPECT_EQ(engine.Create(101, Text("udp"), -1, -1, -1), -1);
    EXPECT_EQ(engine.GetLastError(1), EQvErrorNoEngine);
    EXPECT_EQ(engine.GetRealm(101), nullptr);
    EXPECT_FALSE(engine.SetSTUNServer(101, Text("")));
    EXPECT_EQ(engine.WaitForDetectConnectivity(101, 0), EQvDetectionFailed);
    EXPECT_FALSE(engine.Connect(1, Text("public 127.0.0.1 9 udp;")));
    EXPECT_EQ(engine.Send(1, &byte, 1, 0), -1);
    EXPECT_EQ(engine.RecvFrom(1, &byte, 1, &from, &port, 0), -1);
    EXPECT_TRUE(from == nullptr && port == 9);
    EXPECT_EQ(engine.Select(0, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_TRUE(engine.IsChannelClosed(1));
    EXPECT_FALSE(engine.ChannelExists(kQvDefaultsChannel));
    EXPECT_EQ(engine.GetSelectedSocket(1), -1);
    EXPECT_EQ(engine.ProcessReceivedData(1, &byte, 1, 0, 0, nullptr), -1);
    EXPECT_EQ(engine.DNS_LookupIPv4Addresses(1, Text("127.0.0.1"), &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(engine.MakeOffer(1), nullptr);
    EXPECT_EQ(engine.GetSessionProperty(1, EQvSessionPropertyIceInUse), 0xFFFFFFFF);
    EXPECT_EQ(engine.GetServerCount(Text("public a 1 udp; public b 2 tcp")), 2);
    engine.FreeString(nullptr);
    engine.FreeStringArray(nullptr);
    engine.FreeBufferList(nullptr);
}

TEST_F(Lifecycle, CanBeStartedAgainAndLeavesNothingBehind)
{
    const Resources before = Resources::Now();
    const EnginePtr engine = NewEngine();
    for (int life = 0; life < 3; ++life) {
        ExpectNoEngine(*engine);
        ASSERT_TRUE(engine->Init(nullptr));
        EXPECT_EQ(engine->CreateServerStore(EQvStoreModeStandard, false), 101);
        ASSERT_TRUE(engine->Init(nullptr));
        for (const char* type : {"udp", "tcp", "rtp", "data", "event", "loopback", "dns"})
            EXPECT_GT(engine->Create(101, Text(type), -1, -1, -1), 0) << type;
        engine->Release();
        EXPECT_TRUE(before.AreRestored());
    }
}

TEST_F(Lifecycle, TheLogFileIsOpenFromTheFirstInitToTheLastRelease)
{
    setenv("VELTRIN_LogQV", "1", 1);
    const auto readLog = [] { return Shell("find $HOME -name 'QVEngine*.log' -exec cat {} +"); };
    const EnginePtr first = NewEngine(), second = NewEngine(), failing = NewEngine();
    // Neither a surplus Release nor a failed Init may upset the count.
    first->Release();
    ASSERT_TRUE(first->Init(nullptr));
    ASSERT_TRUE(second->Init(nullptr));
    Shell("ip link set lo down");
    EXPECT_FALSE(failing->Init(nullptr));
    Shell("ip link set lo up");
    failing->Release();
    first->Release();
    first->Release();

    second->WriteLog(Text("while open"));
    second->Release();
    second->WriteLog(Text("after the end"));
    const std::string log = readLog();
    for (const char* line : {"opened successfully", "Failed to send loopback packet", "while open", "Log File Closed"})
        EXPECT_THAT(log, HasSubstr(line));
    EXPECT_THAT(log, Not(HasSubstr("after the end")));
}

TEST_F(Lifecycle, TheLogKeepsToTheGivenFileSizeAndCount)
{
    setenv("VELTRIN_LogQV", "1", 1);
    const EnginePtr engine = NewEngine();
    ASSERT_TRUE(engine->Init(nullptr));
    engine->SetLogFileOptions(2, 3);
    // Three and a half files' worth.
    for (int line = 0; line < 700; ++line)
        engine->WriteLog(Text(std::string(10000, 'x')));
    engine->Release();

    EXPECT_EQ(Shell("find $HOME -name 'QVEngine*.log' | wc -l"), "3\n");
    EXPECT_EQ(Shell("find $HOME -name 'QVEngine*.log' -size +2000000c -size -2020000c | wc -l"), "2\n");
}

TEST_F(Lifecycle, TheLogCallbackIsSharedAndOutlivesRelease)
{
    static Recorder<std::string> lines;
    const EnginePtr first = NewEngine(), second = NewEngine();
    ASSERT_TRUE(first->Init([](int32_t level, const char* text) { lines.Add(std::to_string(level) + text); }));
    ASSERT_TRUE(first->Init(nullptr));
    first->Release();

    second->WriteLog(Text("hello"));
    EXPECT_EQ(lines.All().back(), "1hello");
    EXPECT_THAT(lines.All(), testing::Contains("8 >>>>>>>>>>>>>>>   End QV_Release <<<<<<<<<<<<<<<"));
}

TEST(Release, EndsTheCallsThatOtherThreadsAreBlockedIn)
{
    Network network;
    Engine engine(network.AddHost());
    const int32_t store = engine.Store(), loopback = engine.Create("loopback"), tcp = engine.Create("tcp");
    engine.UseServers(ServerEntry(kSilentIp, 3478, "udp"), ServerEntry(kSilentIp, 3478, "udp"));
    Party party(engine);

    auto select = StartBlocked([&] {
        uint32_t requested = EQvSelectReadable, returned = 0;
        return engine->Select(1, &loopback, &requested, &returned, -1);
    });
    auto receive = StartBlocked([&] {
        char byte = 0;
        return engine->Recv(loopback, &byte, 1, kQvWaitForever);
    });
    auto connect = StartBlocked([&] { return engine.Connect(tcp, ServerEntry(kSilentIp, 443, "tcp")); });
    engine->DetectConnectivity(store, nullptr);
    auto detect = StartBlocked([&] { return engine->WaitForDetectConnectivity(store, kQvWaitForever); });
    auto offer = StartBlocked([&] { return engine->MakeOffer(party.session); });

    const auto start = Clock::now();
    engine->Release();
    EXPECT_LT(Since(start), 4s);
    EXPECT_EQ(select.get(), -1);
    EXPECT_EQ(receive.get(), -1);
    EXPECT_FALSE(connect.get());
    EXPECT_TRUE(Ends(detect));
    EXPECT_TRUE(Ends(offer));
}

TEST(Release, CutsShortAnOfferAConnectAndADetectionInTheBackground)
{
    Network network;
    const Host& host = network.AddHost();
    const UdpServer silent(network.Servers(), 3478, kTurnIp, [](const Datagram&) { return ""; });
    const Resources before = Resources::Now();
    for (const bool untilUnderWay : {false, true}) {
        Engine engine(host, {.blocking = false});
        engine.UseServers(ServerEntry(kTurnIp, 3478, "udp"), ServerEntry(kTurnIp, 3478, "udp"));
        const Party party(engine);
        const size_t seen = silent.received.All().size();
        EXPECT_TRUE(engine.Connect(engine.Create("tcp"), ServerEntry(kSilentIp, 443, "tcp")));
        EXPECT_EQ(engine->MakeOffer(party.session), nullptr);
        EXPECT_TRUE(engine->DetectConnectivity(engine.Store(), nullptr));
        if (untilUnderWay) {
            ASSERT_TRUE(silent.received.WaitFor([](const Datagram&) { return true; }, kPatience, seen + 2));
        }

        const auto start = Clock::now();
        engine->Release();
        EXPECT_LT(Since(start), 4s);
        EXPECT_TRUE(before.AreRestored());
    }
}

TEST_F(Lifecycle, AHandlerMayDeleteTheEngineOnAnyThread)
{
    const UdpServer echo(Host::Loopback());
    const Resources before = Resources::Now();
    // Their handlers run on the sending thread, the internal thread and the store's detection thread.
    for (const std::string type : {"loopback", "udp", "event"}) {
        std::promise<void> callReturned, deleted;
        CQorvaneInterface* const engine = NewEngine().release();
        Handler handler([&](int32_t channel, const Datagram&, uintptr_t) {
            if (type != "loopback")
                callReturned.get_future().wait();
            engine->Release();
            EXPECT_EQ(engine->GetLastError(channel), EQvErrorNoEngine);
            delete engine;
            deleted.set_value();
        });
        const auto done = deleted.get_future();

        ASSERT_TRUE(engine->Init(nullptr));
        const int32_t store = engine->CreateServerStore(EQvStoreModeStandard, true);
        engine->SetInterfaceAddress(store, "127.0.0.1;");
        const int32_t channel = engine->Create(store, Text(type), -1, -1, -1);
        ASSERT_TRUE(engine->SetRecvHandler(channel, &handler));
        const QvFirewallDetectionParams withoutUPnP{.DetectUPnP = 0};
        if (type == "udp")
            engine->Connect(channel, Text(ServerEntry("127.0.0.1", echo.Local().port, "udp")));
        if (type == "event")
            engine->DetectConnectivity(store, &withoutUPnP);
        else
            engine->Send(channel, "x", 1, 0);
        callReturned.set_value();

        ASSERT_TRUE(Ends(done)) << type;
        EXPECT_TRUE(before.AreRestored()) << type;
    }
}

TEST_F(Lifecycle, InitAndReleaseMayRaceWithEveryOtherCall)
{
    const Resources before = Resources::Now();
    const EnginePtr engine = NewEngine();
    std::atomic<int> delivered = 0;
    {
        const auto useEngine = [&] {
            const int32_t store = engine->CreateServerStore(EQvStoreModeStandard, false);
            const int32_t loopback = engine->Create(store, Text("loopback"), -1, -1, -1);
            const int32_t udp = engine->Create(store, Text("udp"), -1, -1, -1);
            engine->Connect(udp, Text("public 127.0.0.1 9 udp;"));
            char byte = 0;
            if (engine->Send(loopback, &byte, 1, 0) == 1 && engine->Recv(loopback, &byte, 1, 0) == 1)
                ++delivered;
            // Often the store that another thread is filling.
            engine->CloseServerStore(store + 1);
            engine->CloseServerStore(store);
            return true;
        };
        const Loop first(useEngine), second(useEngine), third(useEngine);
        for (int life = 0; life < 25; ++life) {
            ASSERT_TRUE(engine->Init(nullptr));
            ASSERT_TRUE(WaitUntil([&, known = delivered.load()] { return delivered > known + 2; }));
            const std::jthread rival([&] { engine->Release(); });
            engine->Release();
        }
    }
    EXPECT_TRUE(before.AreRestored());
}

} // namespace
} // namespace test
