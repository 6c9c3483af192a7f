/*
 * Locks, events, callouts, threads, worker groups, abort signals, the clock and the random
 * generator are tested where their timing or lifetime is delicate. A helper thread is usually
 * started on a blocking call, the test then changes the state, and the result must come within a
 * bounded time. Callouts are functions posted under a lock and run once the posting thread has
 * released its last one, so a handler can call back into the engine.
 */
#include "Sources/pal/Callout.h"
#include "Sources/pal/Clock.h"
#include "Sources/pal/Random.h"
#include "Sources/pal/Thread.h"
#include "Sources/pal/WorkerGroup.h"
#include "tests/platform/PlatformTest.h"

#include <latch>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <set>

namespace test {
namespace {

using namespace PAL;

TEST(Lock, IsRecursiveAndFreeOnlyAfterTheLastUnlock)
{
    const auto mutex = std::make_shared<Mutex>();
    std::atomic<bool> entered = false;
    std::future<void> other;
    {
        const ScopedLock outer(mutex);
        {
            // The same thread locks the same mutex a second time. Leaving this block must not let
            // the other thread in, as the outer lock still holds it.
            const Critical_Section inner(mutex.get());
            other = StartBlocking([&] {
                const Critical_Section lock(*mutex);
                entered = true;
            });
        }
        EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout);
    }
    ASSERT_TRUE(Finishes(other));
    EXPECT_TRUE(entered);
}

TEST(Event, StaysSetUntilResetWhateverItsKind)
{
    for (const bool autoReset : {false, true}) {
        Event event(autoReset);
        const auto start = Clock::now();
        EXPECT_FALSE(event.Wait(30));
        EXPECT_GE(Since(start), 30ms);
        event.Set();
        // Setting twice does not count up: one Reset clears both. The waits in between do not
        // clear the event either, even for the kind that asks for it.
        event.Set();
        EXPECT_TRUE(event.Wait(0));
        EXPECT_TRUE(event.Wait(-1));
        event.Reset();
        EXPECT_FALSE(event.Wait(0));
    }
}

TEST(Event, ReleasesItsWaitersEvenWhenResetAtOnce)
{
    Event event;
    auto first = StartBlocking([&] { return event.Wait(kPatienceMs); });
    auto second = StartBlocking([&] { return event.Wait(kPatienceMs); });
    event.Set();
    // The waiters may not have woken yet when the flag is cleared again. Checking nothing but the
    // flag, they would sleep on and miss the Set.
    event.Reset();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
}

TEST(Event, WaitingForSeveralNamesAndResetsTheOneThatWasSet)
{
    Event first;
    Event second;
    Event* const events[] = {&first, &second};
    EXPECT_EQ(WaitForEvents(events, 0), kWaitTimedOut);
    auto index = StartBlocking([&] { return WaitForEvents(events, kPatienceMs); });
    second.Set();
    EXPECT_EQ(index.get(), 1);
    // Unlike Event::Wait, waiting for several events resets the one it reports.
    EXPECT_FALSE(second.IsSet());
    EXPECT_EQ(WaitForEvent(nullptr, 0), kWaitBadArgument);
}

TEST(Callout, WaitsForTheLastUnlockAndKeepsItsOrder)
{
    Mutex outer;
    Mutex inner;
    std::string order;
    // No lock is held, so this runs at once.
    RunWhenUnlocked([&] { order += '0'; });
    {
        const Critical_Section outerLock(outer);
        {
            const Critical_Section innerLock(inner);
            // Posted under both locks, so releasing the inner one does not run it. It runs when
            // the outer one goes, and '2', posted later, comes after it. Locking and unlocking
            // inside the handler does not start '3' on the spot but puts it at the end, which
            // gives "0()23".
            RunWhenUnlocked([&] {
                EXPECT_FALSE(MayWaitForEngineThreads());
                order += '(';
                {
                    // The handler calls the engine, which posts in its turn.
                    const Critical_Section lock(inner);
                    RunWhenUnlocked([&] { order += '3'; });
                }
                net::SetLastNetworkError(EBADF);
                order += ')';
            });
        }
        RunWhenUnlocked([&] { order += '2'; });
        EXPECT_EQ(order, "0");
        // The caller's last error must survive the handlers, although the first one sets another.
        net::SetLastNetworkError(EPIPE);
    }
    EXPECT_EQ(order, "0()23");
    EXPECT_EQ(net::GetLastNetworkError(), EPIPE);
    EXPECT_TRUE(MayWaitForEngineThreads());
}

// As when the destructor of an application's static object releases the engine.
TEST(Callout, StillRunsAfterTheThreadsOwnObjectsAreDestroyed)
{
    static std::string order;
    static const auto postUnderLock = [](char mark) {
        Mutex mutex;
        const Critical_Section lock(mutex);
        RunWhenUnlocked([mark] { order += mark; });
        // Would take the place of a list that was freed.
        const std::vector<std::function<void()>> unrelated(1, [] { order += '?'; });
    };
    struct LateCaller {
        ~LateCaller() { postUnderLock('2'); }
    };
    // The string is static, so it would still hold the text of an earlier run when the test is
    // repeated.
    order.clear();
    std::thread([] {
        // Objects of a thread are destroyed in the reverse order of their making. This one exists
        // before the first callout is posted, so its destructor posts after whatever that first
        // call set up for the thread is gone.
        thread_local const LateCaller madeFirstAndDestroyedLast;
        postUnderLock('1');
    }).join();
    EXPECT_EQ(order, "12");
}

TEST(RunInParallel, RunsTasksSideBySideAndTheirCalloutsOnTheCallerAfterItsUnlock)
{
    Mutex mutex;
    // Each task waits here for the other two. Run one after the other, the first would never
    // return.
    std::latch together(3);
    std::vector<uint32_t> calloutThreads;
    const auto task = [&] {
        EXPECT_FALSE(MayWaitForEngineThreads());
        together.arrive_and_wait();
        // The vector has no lock of its own. The handlers run one by one on the calling thread,
        // once it has released the mutex.
        RunWhenUnlocked([&] { calloutThreads.push_back(GetCurrentThreadId()); });
    };
    {
        const Critical_Section lock(mutex);
        RunInParallel({task, task, task});
        EXPECT_TRUE(calloutThreads.empty());
    }
    EXPECT_EQ(calloutThreads, std::vector(3, GetCurrentThreadId()));
}

TEST(Thread, CanJoinOrDropItself)
{
    Event constructed;
    Event done;
    std::unique_ptr<Thread> thread;
    thread = std::make_unique<Thread>([&] {
        // The new thread can start before make_unique has returned, when the pointer it is about
        // to use is still empty.
        constructed.Wait(-1);
        thread->Join();
        // Destroys the object whose function is running. The next line still uses what the lambda
        // captured, so that must outlive the object.
        thread.reset();
        done.Set();
    });
    // Comes before the Set, as the thread may destroy the object right after it.
    EXPECT_FALSE(thread->IsCurrent());
    constructed.Set();
    EXPECT_TRUE(done.Wait(kPatienceMs));

    int value = 0;
    Thread joined([](void* argument) -> uint32_t { return *static_cast<int*>(argument) = 7; }, &value);
    EXPECT_TRUE(joined.IsValid());
    joined.Join();
    joined.Join();
    EXPECT_FALSE(joined.IsValid());
    EXPECT_EQ(value, 7);
}

TEST(WorkerGroup, JoinAllWaitsForRunningTasksAndRefusesNewOnes)
{
    WorkerGroup group;
    Event release;
    auto captured = std::make_shared<int>();
    const WorkerPtr worker = group.Start([&release, captured] { release.Wait(-1); });
    EXPECT_FALSE(worker->Wait(10));

    auto joined = StartBlocking([&] { group.JoinAll(); });
    EXPECT_EQ(joined.wait_for(0s), std::future_status::timeout);
    // The group refuses new tasks while JoinAll is still waiting, not just once it has returned.
    EXPECT_EQ(group.Start([] {}), nullptr);
    release.Set();
    ASSERT_TRUE(Finishes(joined));
    EXPECT_TRUE(worker->IsFinished());
    // The worker is still held here, but its task and what it captured have been released.
    EXPECT_EQ(captured.use_count(), 1);
}

TEST(WorkerGroup, DoesNotHoardTheStacksOfFinishedTasks)
{
    const auto countMappings = [] {
        const std::string maps = ReadFile("/proc/self/maps");
        return std::count(maps.begin(), maps.end(), '\n');
    };
    WorkerGroup group;
    const auto runTasks = [&] {
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(group.Start([] {})->Wait(kPatienceMs));
    };
    // The first round lets caches and pools grow to their normal size, so the second measures
    // lasting growth. 200 threads left unjoined would add about 400 mappings, twice the limit.
    runTasks();
    const auto before = countMappings();
    runTasks();
    EXPECT_LT(countMappings() - before, 200); // An unjoined thread keeps two.

    EXPECT_TRUE(group.Start([&] { group.JoinAll(); })->Wait(kPatienceMs)) << "a task may close its own group";
    group.JoinAll();
}

TEST(AbortSignal, ReachesDescendantsButNotParents)
{
    const auto root = AbortSignal::Create();
    // An empty parent is accepted. The signal in the middle is held by nobody here, and the raise
    // must still pass through it.
    const auto grandchild = AbortSignal::Create({nullptr, AbortSignal::Create({root})});
    // A raised sibling must not reach the root, or the grandchild would be raised with it.
    AbortSignal::Create({root})->Raise();
    EXPECT_TRUE(grandchild->Sleep(1));
    EXPECT_EQ(net::WaitForRead(grandchild->GetDescriptor(), 0), net::kWaitTimeout);

    auto slept = StartBlocking([&] { return grandchild->Sleep(kLongWaitMs); });
    root->Raise();
    ASSERT_TRUE(Finishes(slept));
    EXPECT_FALSE(slept.get());
    EXPECT_EQ(net::WaitForRead(grandchild->GetDescriptor(), 0), net::kWaitReady);
    // A child made after the parent was raised starts out raised.
    EXPECT_EQ(net::WaitForRead(AbortSignal::Create({root})->GetDescriptor(), 0), net::kWaitReady);
}

TEST(Clock, AMeasuredRtoIsCappedAndForgottenAfterTenMinutes)
{
    // 2^32 ms is about 49.7 days, so the clock must not be a 32-bit counter that starts again at
    // zero.
    EXPECT_GT(GetTimeMs(), int64_t{1} << 32);
    CStunServerAddress server;
    server.UpdateRto(9000);
    EXPECT_EQ(server.GetRto(), 8000);
    server.UpdateRto(7999);
    const Deadline deadline(600000);
    // Nine of the ten minutes. The next step reaches 600000 exactly, where the measured value
    // gives way to 500 and the deadline passes.
    AdvanceClock(540000);
    EXPECT_EQ(server.GetRto(), 7999);
    EXPECT_FALSE(deadline.HasPassed());
    AdvanceClock(60000);
    EXPECT_EQ(server.GetRto(), 500);
    EXPECT_TRUE(deadline.HasPassed());

    // A measurement dated one minute ahead has a negative age and must not pass for a fresh one.
    server.m_i64TimeStamp = GetTimeMs() + 60000;
    EXPECT_EQ(server.GetRto(), 500);
}

TEST(Random, StaysRandomWhenOpenSslHasNoGenerator)
{
    // A new thread needs a new generator, which it cannot get from a provider that does not exist.
    ASSERT_EQ(EVP_set_default_properties(nullptr, "provider=absent"), 1);
    // Equal strings collapse in a set, so 100 entries mean that none was repeated, with or without
    // the generator.
    std::set<std::string> drawn;
    std::thread([&] {
        uint8_t byte = 0;
        EXPECT_NE(RAND_bytes(&byte, 1), 1);
        for (int i = 0; i < 50; ++i)
            drawn.insert(RandomString(11));
    }).join();
    // The setting applies to the whole process and would break the tests that follow.
    EVP_set_default_properties(nullptr, "");
    for (int i = 0; i < 50; ++i)
        drawn.insert(RandomString(11));
    EXPECT_EQ(drawn.size(), 100U);
    EXPECT_EQ(drawn.begin()->size(), 11U);
}

} // namespace
} // namespace test
