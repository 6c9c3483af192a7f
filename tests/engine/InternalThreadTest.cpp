#include "Sources/pal/LocalhostUdpEvent.h"
#include "Sources/pal/PollArray.h"
#include "engine/QorvaneManager.h"
#include "engine/QvScheduler.h"
#include "engine/QvServingLoop.h"
#include "engine/QvSharedObjects.h"
#include "tests/support/Engine.h"

#include <gtest/gtest.h>

#include <ctime>
#include <future>

namespace test {
namespace {

struct Timer : CQvSchedulerClientInterface {
    ~Timer() override { CleanUp(); }
    void OnScheduledItemReady(uint32_t, uintptr_t) override { reaction(*this); }

    std::function<void(Timer&)> reaction;
};

std::shared_ptr<Timer> MakeTimer(const CQorvaneManager& manager, std::function<void(Timer&)> reaction)
{
    auto timer = std::make_shared<Timer>();
    timer->reaction = std::move(reaction);
    timer->SetScheduler(manager.GetSharedObjects()->m_pScheduler);
    return timer;
}

TEST(InternalThread, ANewTimerInterruptsTheIdlePoll)
{
    Recorder<Millis> delays;
    const CQorvaneManager manager;
    for (size_t round = 1; round <= 3; ++round) {
        const auto timer = MakeTimer(manager, [&, start = Clock::now()](Timer&) { delays.Add(Since(start)); });
        timer->ScheduleItem(50, 0);
        // Well below the ten seconds of an idle poll.
        ASSERT_TRUE(delays.WaitFor([](Millis delay) { return delay >= 49ms; }, 5s, round));
    }
}

TEST(InternalThread, EndlessTimersStarveNeitherSocketsNorClose)
{
    CQorvaneManager manager;
    const int32_t store = manager.CreateServerStore(EQvStoreModeStandard, true);
    const auto timer = MakeTimer(manager, [](Timer& self) { self.ScheduleItem(0, 0); });
    timer->ScheduleItem(0, 0);

    PAL::LocalhostUdpEvent& wake = *manager.GetSharedObjects()->m_pWakeEvent;
    wake.Set();
    EXPECT_TRUE(WaitUntil([&] { return !wake.IsSet(); }));
    for (int round = 0; round < 50; ++round)
        ASSERT_TRUE(manager.Close(manager.Create(store, "loopback", -1, -1, -1)));
}

TEST(InternalThread, StopsPollingASocketThatNobodyReads)
{
    const CQorvaneManager manager;
    PAL::PollArray& polled = *manager.GetSharedObjects()->m_pPollArray;
    constexpr int32_t kClosedChannel = 77, kUnknownWord = -99;
    for (int32_t word : {kClosedChannel, kUnknownWord, int32_t{EQvPollWordIgnored}}) {
        const UdpSocket socket(Host::Loopback());
        polled.Add(socket.Descriptor(), PAL::kPollIn, word, 0);
        socket.SendTo("unread", socket.Local());

        uint32_t requested = 0;
        uintptr_t second = 0;
        EXPECT_TRUE(WaitUntil([&] { return !polled.Get(socket.Descriptor(), requested, word, second); })) << word;
        EXPECT_TRUE(socket.Receive());
    }
}

TEST(InternalThread, AnIdleEngineUsesNoProcessorTime)
{
    Engine engine(Host::Loopback(), {.captureLog = false});
    const UdpServer echo(Host::Loopback());
    engine->SetInterfaceAddress(engine.Store(), "127.0.0.1;");
    const int32_t channel = engine.Create("udp");
    ASSERT_TRUE(engine.Connect(channel, ServerEntry("127.0.0.1", echo.Local().port, "udp")));
    // The echo stays unread in the channel.
    engine.Send(channel, "ping");
    ASSERT_EQ(engine.Select(channel, EQvSelectReadable), EQvSelectReadable);

    const std::clock_t before = std::clock();
    EXPECT_EQ(engine->Select(0, nullptr, nullptr, nullptr, 1000), 0);
    EXPECT_LT(std::clock() - before, CLOCKS_PER_SEC / 10);
}

TEST(InternalThread, CloseReturnsOnlyAfterTheRunningHandlerWhichMayStillCallTheEngine)
{
    for (const bool wholeStore : {false, true}) {
        std::promise<void> entered;
        std::atomic<bool> finished = false;
        Engine engine;
        const UdpServer echo(Host::Loopback());
        engine->SetInterfaceAddress(engine.Store(), "127.0.0.1;");
        const int32_t channel = engine.Create("udp");
        ASSERT_TRUE(engine.Connect(channel, ServerEntry("127.0.0.1", echo.Local().port, "udp")));
        engine.OnReceive(channel, [&](int32_t, const Datagram&, uintptr_t) {
            entered.set_value();
            EXPECT_EQ(engine.Select(channel, 0), EQvSelectClosed);
            EXPECT_FALSE(engine->ProcessAnswer(channel, Text("v=0"), true, Text("peer")));
            // Leaves a close that does not wait the time to return.
            engine->Select(0, nullptr, nullptr, nullptr, 200);
            finished = true;
        });

        engine.Send(channel, "ping");
        ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);
        EXPECT_TRUE(wholeStore ? engine->CloseServerStore(engine.Store()) : engine->Close(channel));
        EXPECT_TRUE(finished) << wholeStore;
    }
}

} // namespace
} // namespace test
