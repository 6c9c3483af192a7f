/*
 * Real sockets on loopback are put into a PollArray, which waits on them while other threads may
 * change the set. An entry is a descriptor, an event mask and two words of the caller's; Poll
 * returns how many entries are ready, and NextReady then hands them over until it returns false.
 * The WakeUp tests add a LocalhostUdpEvent, a socket in the set through which another thread ends
 * a wait, and the last two tests also wait without a set, on a plain array or a single socket.
 */
#include "Sources/pal/LocalhostUdpEvent.h"
#include "Sources/pal/PollArray.h"
#include "tests/platform/PlatformTest.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>

namespace test {
namespace {

using namespace PAL;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;

struct Ready {
    int socket;
    uint32_t events;
    int32_t word1;
    uintptr_t word2;
};

std::vector<Ready> TakeReady(PollArray& set)
{
    std::vector<Ready> all;
    for (Ready ready{}; set.NextReady(ready.socket, ready.events, ready.word1, ready.word2);)
        all.push_back(ready);
    return all;
}

// Expects exactly one ready entry. A timeout gives 0, and so does a count of two or more, in which
// case the results are left untaken.
uint32_t PollEvents(PollArray& set, int timeoutMs = kPatienceMs)
{
    return set.Poll(timeoutMs) == 1 ? TakeReady(set).at(0).events : 0;
}

/// Silent, and asleep rather than spinning.
bool StaysQuiet(PollArray& set)
{
    // clock() counts the CPU time of the process, not the time that passes. The wait of 200 ms may
    // cost less than 50 ms of it, which a loop that kept waking for nothing would exceed.
    const std::clock_t start = std::clock();
    return set.Poll(200) == 0 && std::clock() - start < CLOCKS_PER_SEC / 20;
}

std::unique_ptr<PALSocket> NewReadable()
{
    auto socket = NewUdp();
    // The socket sends to itself and the datagram is left unread, so it stays readable. Waiting
    // for the arrival here lets a test call Poll(0) without a race.
    socket->SendTo(AsBytes("x"), kLocalhost, socket->GetLocalPort());
    EXPECT_EQ(socket->WaitForRead(kPatienceMs), net::kWaitReady);
    return socket;
}

TEST(PollArray, HandsOutWordsAndEventsHighestDescriptorFirst)
{
    const auto low = NewReadable();
    const auto idle = NewUdp();
    const auto high = NewUdp();
    // F_DUPFD_CLOEXEC takes the lowest free number from 2000 up, which puts this descriptor above
    // the others. The temporary socket closes at the end of the statement, but the duplicate keeps
    // its unread datagram alive.
    high->AttachSocket(fcntl(NewReadable()->GetSocket(), F_DUPFD_CLOEXEC, 2000));
    // Needs more than 32 bits, so a second word stored too narrowly would come back changed.
    constexpr uintptr_t kPointerSized = 0x7F12'3456'789A;
    PollArray set;
    set.Add(low->GetSocket(), kPollIn | kPollOut, -10, kPointerSized);
    set.Add(high->GetSocket(), kPollIn, 7, 1);
    set.Add(idle->GetSocket(), kPollIn, 8, 2);
    set.Add(net::kInvalidSocket, kPollIn, 9, 3);

    ASSERT_EQ(set.Poll(0), 2);
    ASSERT_EQ(set.Poll(-1), 2) << "results not taken do not pile up";
    uint32_t events = 0;
    // Looking up one descriptor does not take its result: TakeReady below still gets both.
    EXPECT_TRUE(set.GetRevents(high->GetSocket(), events));
    EXPECT_EQ(events, 0x300U);
    EXPECT_THAT(TakeReady(set),
                ElementsAre(FieldsAre(2000, 0x300, 7, 1), FieldsAre(low->GetSocket(), 0x310, -10, kPointerSized)));

    set.RemoveAll(7);
    // The events to add come before those to remove. Dropping kPollIn leaves kPollOut, although
    // the datagram is still unread.
    EXPECT_TRUE(set.ChangeEvents(low->GetSocket(), 0, kPollIn));
    EXPECT_EQ(PollEvents(set), kPollOut);
}

// The system reuses descriptor numbers, so a number alone does not identify an entry. The two
// words do: the calls ending in If act only when both match what is stored now.
TEST(PollArray, ALateCallerCannotTouchTheNextOwnerOfANumber)
{
    PollArray set;
    auto socket = NewReadable();
    const int number = socket->GetSocket();
    set.Add(number, kPollIn, 1, 100);
    ASSERT_EQ(set.Poll(0), 1);
    set.Remove(number);
    // Closing before the next socket is made is what frees the number, as a new descriptor gets
    // the lowest one available.
    socket.reset();

    socket = NewReadable();
    ASSERT_EQ(socket->GetSocket(), number);
    set.Add(number, kPollIn, 2, 200);
    EXPECT_THAT(TakeReady(set), IsEmpty());
    EXPECT_FALSE(set.RemoveIf(number, 1, 100));
    // Had this been accepted, the next poll would report kPollOut as well, since an idle UDP
    // socket is writable.
    EXPECT_FALSE(set.ChangeEventsIf(number, 1, 100, kPollOut, 0));
    EXPECT_EQ(PollEvents(set), kPollIn);

    EXPECT_TRUE(set.RemoveIf(number, 2, 200));
    Ready entry{};
    EXPECT_FALSE(set.Get(number, entry.events, entry.word1, entry.word2));
    EXPECT_EQ(set.Poll(0), 0);
}

TEST(PollArray, ChangesReachAPollUnderWay)
{
    PollArray set;
    auto leaving = NewUdp(5000);
    set.Add(leaving->GetSocket(), kPollIn, 1, 0);
    auto events = StartBlocking([&] { return PollEvents(set, kLongWaitMs); });
    // The entry leaves the set before its socket is closed, while the other thread is still
    // waiting. Nothing else is in the set, so the wait can end only through the socket added
    // further down.
    set.Remove(leaving->GetSocket());
    leaving.reset();
    EXPECT_NE(NewUdp(5000), nullptr) << "the poll does not hold on to the port";

    const auto arriving = NewReadable();
    set.Add(arriving->GetSocket(), kPollIn, 2, 0);
    ASSERT_TRUE(Finishes(events));
    EXPECT_EQ(events.get(), kPollIn);
}

TEST(PollArray, FollowsAStreamFromIdleToReset)
{
    const TcpListener listener(Host::Loopback());
    const auto socket = NewTcp();
    PollArray set;
    set.Add(socket->GetSocket(), kPollIn | kPollOut, 1, 0);
    // Linux reports a hang-up for a TCP socket that was never connected, whatever events were
    // asked for. The set has to keep that to itself without waking over and over.
    EXPECT_TRUE(StaysQuiet(set));

    ASSERT_EQ(Connect(*socket, listener.Local()), net::kWaitReady);
    EXPECT_EQ(PollEvents(set), kPollOut);
    EXPECT_EQ(PollEvents(set), kPollOut) << "for as long as it is so";

    set.ChangeEvents(socket->GetSocket(), 0, kPollOut);
    listener.Accept().value().Reset();
    // A reset arrives as kPollIn, so the owner learns of it by reading. With kPollIn switched off
    // it must not wake the poll, and it must still be there once the event is switched on again.
    EXPECT_EQ(PollEvents(set), kPollIn);
    set.ChangeEvents(socket->GetSocket(), 0, kPollIn);
    EXPECT_TRUE(StaysQuiet(set));
    set.ChangeEvents(socket->GetSocket(), kPollIn, 0);
    EXPECT_EQ(PollEvents(set), kPollIn);
}

TEST(PollArray, ARefusedConnectIsAnErrorAndALateListenerIsHeard)
{
    const auto refused = NewTcp();
    // Bound but not listening yet. It is in the set before Listen is called, and must be heard
    // afterwards without being added again.
    const auto listener = NewTcp(5000);
    PollArray set;
    set.Add(refused->GetSocket(), kPollIn | kPollOut, 1, 0);
    set.Add(listener->GetSocket(), kPollIn, 2, 0);
    EXPECT_TRUE(StaysQuiet(set));

    ASSERT_EQ(refused->Connect(kLocalhost, HostToNetwork16(5001)), 0);
    EXPECT_EQ(PollEvents(set), kPollError);
    // Reading the pending error also clears it, after which the failed socket is quiet again.
    EXPECT_EQ(net::TakePendingError(refused->GetSocket()), ECONNREFUSED);
    EXPECT_TRUE(StaysQuiet(set));

    ASSERT_EQ(listener->Listen(), 0);
    const auto client = TcpStream::Connect(Host::Loopback(), {"127.0.0.1", 5000});
    EXPECT_EQ(PollEvents(set), kPollIn);
}

TEST(WakeUp, StrayDatagramsDoNotKeepThePollAwake)
{
    EXPECT_TRUE(CheckLocalhostUdp());
    LocalhostUdpEvent wake;
    PollArray set;
    set.Add(wake.GetSocket(), kPollIn, -10, 0);
    const UdpSocket stranger(Host::Loopback());
    // An empty datagram makes the socket readable too and reads as length 0. Reset must not take
    // that for an empty queue, or "longer" would remain and keep the poll awake.
    for (const char* data : {"x", "", "longer"})
        stranger.SendTo(data, {"127.0.0.1", NetworkToHost16(net::GetSocketName(wake.GetSocket()).m_u16Port)});
    EXPECT_EQ(PollEvents(set), kPollIn);
    wake.Reset();
    EXPECT_TRUE(StaysQuiet(set));

    // unshare moves only the calling thread into a new network namespace, so a thread of its own
    // keeps the rest of the process on the old network.
    std::thread([] {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        EXPECT_FALSE(CheckLocalhostUdp()) << "loopback is down here";
    }).join();
}

TEST(WakeUp, WorksAgainAfterOneCouldNotBeSent)
{
    Network network;
    const Host& host = network.AddHost();
    const auto scope = host.Enter();
    LocalhostUdpEvent wake;
    host.Shell("ip addr del 127.0.0.1/8 dev lo");
    // Without the address nothing can be sent. If the event counted as set all the same, the
    // second Set could think a datagram was already on its way and send none.
    wake.Set();
    host.Shell("ip addr add 127.0.0.1/8 dev lo");
    ASSERT_EQ(net::WaitForRead(wake.GetSocket(), 0), net::kWaitTimeout);
    wake.Set();
    EXPECT_EQ(net::WaitForRead(wake.GetSocket(), kPatienceMs), net::kWaitReady);
}

TEST(WakeUp, IsNeverLostWhileOthersChangeTheSet)
{
    LocalhostUdpEvent wake;
    PollArray set;
    set.Add(wake.GetSocket(), kPollIn, -10, 0);
    constexpr int kEach = 1000;
    std::atomic<int> work = 0;
    const auto produce = [&] {
        for (int i = 0; i < kEach; ++i) {
            const auto socket = NewUdp();
            set.Add(socket->GetSocket(), kPollOut, 1, 0);
            // The work is counted before the wake-up is sent, and the reader resets before it
            // looks at the count. In the opposite order a Set falling between the two would be
            // wiped out with its work unseen, and the last of the 2000 items could be missed.
            ++work;
            wake.Set();
            set.Remove(socket->GetSocket());
        }
    };
    // Declared after the set and the event, so both threads are joined before those are destroyed,
    // even when an assertion leaves early.
    const std::jthread first(produce);
    const std::jthread second(produce);
    for (int seen = 0; seen < 2 * kEach;) {
        // A socket that became ready but was removed meanwhile must not make Poll return 0 before
        // its time is up.
        ASSERT_GT(set.Poll(kPatienceMs), 0);
        for (const Ready& ready : TakeReady(set)) {
            if (ready.word1 == -10) {
                wake.Reset();
                seen = work;
            }
        }
    }
}

TEST(Poll, ReportsBareDescriptorsAndEndsOnAbort)
{
    const auto readable = NewReadable();
    const auto idle = NewUdp();
    net::PollEntry entries[] = {{idle->GetSocket(), kPollIn}, {readable->GetSocket(), kPollIn | kPollOut}, {999, 0}};
    // The descriptor that is not open counts as ready because of its error, which makes two with
    // the readable one.
    EXPECT_EQ(net::Poll(entries, kPatienceMs), 2);
    EXPECT_THAT(entries, ElementsAre(FieldsAre(idle->GetSocket(), kPollIn, 0), FieldsAre(testing::_, 0x310, 0x310),
                                     FieldsAre(999, 0, kPollError)));

    const auto abort = AbortSignal::Create();
    auto result = StartBlocking([&] { return net::Poll({entries, 1}, kLongWaitMs, abort); });
    abort->Raise();
    ASSERT_TRUE(Finishes(result));
    EXPECT_EQ(result.get(), -1);
}

TEST(Poll, TheHostsSignalsNeitherEndNorProlongAWait)
{
    // Without a handler SIGUSR1 would end the process. With one, a system call that waits in poll
    // fails with EINTR.
    const auto previous = std::signal(SIGUSR1, [](int) {});
    const auto socket = NewUdp();
    PollArray set;
    set.Add(socket->GetSocket(), kPollIn, 1, 0);
    {
        const Loop interrupter([thread = pthread_self()] {
            std::this_thread::sleep_for(2ms);
            return pthread_kill(thread, SIGUSR1) == 0;
        });
        const auto start = Clock::now();
        EXPECT_EQ(set.Poll(100), 0);
        EXPECT_EQ(socket->WaitForRead(100), net::kWaitTimeout);
        // Two waits of 100 ms, less 5 ms of tolerance. Starting again with the full time after
        // each signal would never finish, as the signals come every few milliseconds.
        EXPECT_GE(Since(start), 195ms);
    }
    std::this_thread::sleep_for(1ms); // Takes delivery of the last one.
    std::signal(SIGUSR1, previous);
}

} // namespace
} // namespace test
