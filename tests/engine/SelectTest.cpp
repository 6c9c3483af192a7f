#include "engine/VNSelect.h"
#include "tests/engine/Blocked.h"
#include "tests/support/Engine.h"

#include <gmock/gmock.h>

namespace test {
namespace {

using testing::ElementsAre;

constexpr uint32_t kBoth = EQvSelectReadable | EQvSelectWritable;

TEST(Select, ReportsEachEntryAndRefusesMissingArrays)
{
    Engine engine;
    const int32_t idle = engine.Create("loopback"), filled = engine.Create("loopback"), closed = engine.Create("udp");
    engine.Send(filled, "x");
    engine->Close(closed);

    const int32_t channels[] = {idle, idle, filled, filled, -1, closed, 6000};
    const uint32_t requested[] = {EQvSelectReadable, kBoth, EQvSelectReadable, kBoth, kBoth, 0, kBoth};
    uint32_t returned[] = {9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(engine->Select(7, channels, requested, returned, -1), 5);
    EXPECT_THAT(returned,
                ElementsAre(0, EQvSelectWritable, EQvSelectReadable, kBoth, 0, EQvSelectClosed, EQvSelectClosed));

    EXPECT_EQ(engine->Select(1, nullptr, requested, returned, 0), -1);
    EXPECT_EQ(engine->Select(1, channels, nullptr, returned, 0), -1);
    EXPECT_EQ(engine->Select(1, channels, requested, nullptr, 0), -1);
}

TEST(Select, WaitsOutItsTimeButNeverEndlesslyForNothing)
{
    const struct {
        bool validChannel;
        int32_t timeoutMs;
        Millis atLeast;
    } kCases[] = {{true, 0, 0ms}, {true, 150, 149ms}, {false, 150, 149ms}, {false, -1, 99ms}, {false, 60001, 99ms}};

    Engine engine;
    for (const auto& wait : kCases) {
        const int32_t channel = wait.validChannel ? engine.Create("loopback") : -1;
        uint32_t requested = EQvSelectReadable, returned = 0;
        const auto start = Clock::now();
        EXPECT_EQ(engine->Select(1, &channel, &requested, &returned, wait.timeoutMs), 0);
        EXPECT_GE(Since(start), wait.atLeast) << wait.timeoutMs;
        EXPECT_LT(Since(start), kPatience) << wait.timeoutMs;
    }
}

TEST(Select, WakesEveryThreadOfTheChannelAndNoOther)
{
    Engine engine;
    const int32_t sentOn = engine.Create("loopback"), closed = engine.Create("loopback");
    const auto wait = [&](int32_t channel) {
        return StartBlocked([&engine, channel] { return engine.Select(channel, EQvSelectReadable, -1ms); });
    };
    auto first = wait(sentOn), second = wait(sentOn), third = wait(closed);

    engine.Send(sentOn, "x");
    EXPECT_EQ(first.get(), EQvSelectReadable);
    EXPECT_EQ(second.get(), EQvSelectReadable);
    engine->Close(closed);
    EXPECT_EQ(third.get(), EQvSelectClosed);

    EXPECT_TRUE(engine->ClearLoopbackRecvBuffer(sentOn));
    EXPECT_EQ(engine.Select(sentOn, EQvSelectReadable, 0ms), 0u);
    EXPECT_FALSE(engine->ClearLoopbackRecvBuffer(engine.Create("udp")));
}

TEST(Select, LateBitsDoNotReviveARemovedChannel)
{
    VNSelect select;
    select.SetEvents(3, EQvSelectWritable);
    select.AddEvents(3, EQvSelectReadable);
    EXPECT_EQ(select.GetEvents(3), kBoth);
    EXPECT_EQ(select.GetEvents(2), EQvSelectClosed);

    select.RemoveFd(3);
    select.AddEvents(3, EQvSelectReadable);
    EXPECT_EQ(select.GetEvents(3), EQvSelectClosed);
    select.SetEvents(3, 0);
    EXPECT_EQ(select.GetEvents(3), 0u);
}

TEST(Select, NoWakeUpIsLostBetweenTwoThreads)
{
    Engine engine(Host::Loopback(), {.captureLog = false});
    CQorvaneInterface& api = engine.Interface();
    const int32_t there = engine.Create("loopback"), back = engine.Create("loopback");
    const auto relay = [&api](int32_t from, int32_t to) {
        int count = 0;
        for (char byte = 0; count < 3000 && api.Recv(from, &byte, 1, kPatience.count()) == 1; ++count)
            api.Send(to, &byte, 1, 0);
        return count;
    };

    auto other = std::async(std::launch::async, relay, there, back);
    engine.Send(there, "x");
    EXPECT_EQ(relay(back, there), 3000);
    EXPECT_EQ(other.get(), 3000);
}

} // namespace
} // namespace test
