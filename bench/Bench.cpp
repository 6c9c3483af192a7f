// Each case prints one row of the README's table. A figure is the median of five runs, and a ratio compares runs that
// follow one another, so that both see the same machine.
#include "bench/BareSockets.h"
#include "tests/support/Call.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <semaphore>

namespace bench {
namespace {

using namespace test;

constexpr int kRuns = 5;
// With one packet in flight the rate is the inverse of the round trip, which RoundTripMicroseconds
// relies on.
constexpr EchoWork kRoundTrips{.size = 172, .count = 20000, .inFlight = 1};
constexpr EchoWork kFlood{.size = 1200, .count = 100000, .inFlight = 32};
const std::vector<Medium> kOneComponent = {{.withRtcp = false}};

// Takes a copy, because it sorts. Five values give the one at index 2; an even count gives the
// upper of the middle two. The vector must not be empty.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Comparison {
    double ratio;
    double measured;
    double yardstick;
};

// The ratio is the median of the runs' ratios, not the ratio of the medians. Runs of 10, 20 and 30
// against 10, 10 and 30 have the ratios 1, 2 and 1, so the result is 1, although the medians are
// 20 and 10.
Comparison Compare(const std::function<double()>& measure, const std::function<double()>& yardstick)
{
    std::vector<double> ratios, measured, yardsticks;
    for (int run = 0; run < kRuns; ++run) {
        yardsticks.push_back(yardstick());
        measured.push_back(measure());
        ratios.push_back(measured.back() / yardsticks.back());
    }
    return {Median(ratios), Median(measured), Median(yardsticks)};
}

/// Counts the packets that arrive, and sends each back while there are packets left to send.
class Bouncer : public IQvRecvHandler {
public:
    void Attach(Engine& engine, int32_t channel)
    {
        // Set before the handler is registered, since OnReceive uses the pointer and may run on
        // another thread as soon as the engine knows the handler.
        m_engine = &engine.Interface();
        m_engine->SetRecvHandler(channel, this);
    }

    void OnReceive(int32_t channel, const uint8_t* data, uint32_t length, const CountedString*, uint16_t,
                   uintptr_t) override
    {
        // The counter goes on falling below zero, where nothing more is sent. The reply goes out
        // before the packet is counted, so the waiting thread wakes only after the last Send has
        // returned.
        if (toSend-- > 0)
            m_engine->Send(channel, data, length, 0);
        if (--toReceive == 0)
            done.release();
    }

    // The starting value makes a bouncer return practically everything, which is what the echo
    // side needs. EchoRate sets a limit for the client side only.
    std::atomic<int> toSend{std::numeric_limits<int>::max()};
    // Starts below zero, so that packets counted before a run sets it do not bring it to zero and
    // release the semaphore.
    std::atomic<int> toReceive{-1};
    std::binary_semaphore done{0};

private:
    CQorvaneInterface* m_engine = nullptr;
};

class Bench : public testing::Test {
protected:
    /// A settled call of one component, whose ICE threads have handed their sockets back.
    struct Call {
        Call(Engine& first, Engine& second) : offerer(first, kOneComponent), answerer(second, kOneComponent)
        {
            if (!Establish(offerer, answerer))
                throw std::runtime_error("no call");
            std::this_thread::sleep_for(200ms);
        }
        Party offerer;
        Party answerer;
    };

    Call StartEchoCall()
    {
        Call call(first, second);
        client.Attach(first, call.offerer.Main());
        echo.Attach(second, call.answerer.Main());
        return call;
    }

    double EchoRate(const Call& call, const EchoWork& work)
    {
        // The first packets are sent from here and the handler sends the rest: for the flood 32
        // and 99968, together 100000. Both counters must be set before the first Send, as replies
        // may arrive while the loop is still running.
        client.toSend = work.count - work.inFlight;
        client.toReceive = work.count;
        const std::string packet = RtpPacket(1, work.size);
        const auto start = Clock::now();
        for (int sent = 0; sent < work.inFlight; ++sent)
            first.Send(call.offerer.Main(), packet);
        // Lost packets are not sent again, so a loss shows as a counter that stays above zero
        // until the wait runs out. Success takes the semaphore back to zero for the next run.
        if (!client.done.try_acquire_for(kPatience))
            throw std::runtime_error(std::to_string(client.toReceive) + " packets were lost");
        return work.count / SecondsSince(start);
    }

    // At 20000 round trips a second, for example, this gives 50 µs.
    double RoundTripMicroseconds(const Call& call) { return 1e6 / EchoRate(call, kRoundTrips); }

    Comparison CompareFlood(const Call& call, const Host& bareTarget)
    {
        return Compare([&] { return EchoRate(call, kFlood); },
                       [&] { return BareEchoRate(first.GetHost(), bareTarget, kFlood); });
    }

    // Members are destroyed in reverse order: the engines go first, while the bouncers they call
    // and the network they run in still exist.
    Network network;
    Bouncer client;
    Bouncer echo;
    Engine first{network.AddHost(), {.captureLog = false}};
    Engine second{network.AddHost(), {.captureLog = false}};
};

TEST_F(Bench, RoundTrip)
{
    const Call call = StartEchoCall();
    const Comparison time = Compare([&] { return RoundTripMicroseconds(call); },
                                    [&] { return 1e6 / BareEchoRate(first.GetHost(), second.GetHost(), kRoundTrips); });
    std::printf("| Round trip of 172 bytes on an ICE path, receive handler | at most 1.25 × bare UDP "
                "| %.2f × (%.0f µs against %.0f) |\n",
                time.ratio, time.measured, time.yardstick);
}

TEST_F(Bench, PacketRate)
{
    const Comparison rate = CompareFlood(StartEchoCall(), second.GetHost());
    std::printf("| Echoed 1200-byte packets a second, 32 in flight | at least 0.85 × bare UDP "
                "| %.2f × (%.0f against %.0f) |\n",
                rate.ratio, rate.measured, rate.yardstick);
}

TEST_F(Bench, PacketRateThroughRelay)
{
    const Coturn coturn(network);
    first.UseServers(coturn.Udp(), coturn.Udp());
    first.Detect();
    // The block is in place before the call is set up, so that ICE cannot settle on the direct
    // path from first to second. The assertion below confirms that the relay was chosen.
    second.GetHost().DropIncoming("ip saddr " + first.GetHost().Ip());
    const Call call = StartEchoCall();
    ASSERT_EQ(call.offerer.ConnectionType(), EQvConnectionUdpRelay);

    // The second host now drops what comes from the first, so the bare echo needs a host without
    // that rule.
    const Comparison rate = CompareFlood(call, network.AddHost());
    std::printf("| The same through a TURN UDP relay | at least 0.6 × bare UDP | %.2f × (%.0f against %.0f) |\n",
                rate.ratio, rate.measured, rate.yardstick);
}

TEST_F(Bench, Burst)
{
    constexpr int kPackets = 200;
    // 1200 bytes are 9600 bits, and one packet every 32 µs makes 300 Mbit/s. All 200 packets leave
    // within about 6.4 ms.
    constexpr std::chrono::microseconds kSpacing(32);
    const Call call(first, second);
    const std::string packet = RtpPacket(1, 1200);

    std::vector<double> losses;
    for (int run = 0; run < kRuns; ++run) {
        const std::jthread sender([&] {
            // Gives the receiving loop below time to be waiting in Select before the burst starts.
            // Each send time is then counted from the start, so one late packet does not delay
            // those after it.
            std::this_thread::sleep_for(50ms);
            const auto start = Clock::now();
            for (int sent = 0; sent < kPackets; ++sent) {
                // No sleep is as short as this.
                while (Clock::now() < start + sent * kSpacing) {
                }
                first.Interface().Send(call.offerer.Main(), packet.data(), static_cast<uint32_t>(packet.size()), 0);
            }
        });
        // Counts down from 200 with each packet read. The loop ends at zero or after 500 ms of
        // silence, and whatever is left was lost.
        int lost = kPackets;
        char buffer[2048];
        while (lost > 0 && second.Select(call.answerer.Main(), EQvSelectReadable, 500ms) == EQvSelectReadable)
            lost -= second.Interface().Recv(call.answerer.Main(), buffer, sizeof buffer, 0) > 0 ? 1 : 0;
        losses.push_back(lost);
    }
    std::printf("| A 240 KB burst at 300 Mbit/s, read with `Select` and `Recv` | no loss "
                "| %.0f of %d lost (worst run %.0f) |\n",
                Median(losses), kPackets, *std::max_element(losses.begin(), losses.end()));
}

TEST_F(Bench, TcpBulk)
{
    const TcpListener listener(second.GetHost());
    const TcpStream bare = TcpStream::Connect(first.GetHost(), listener.Local()).value();
    // Accepted before the channel connects, so that each Accept returns the peer of the connection
    // just made.
    const TcpStream barePeer = listener.Accept().value();
    const int32_t channel = first.Create("tcp");
    // The channel carries nothing while the bare transfers take their turn, which is when a
    // no-data timeout would matter.
    first->SetChannelOption(channel, EQvOptionNoDataTimeoutMs, -1);
    ASSERT_TRUE(first.Connect(channel, ServerEntry(listener.Local().ip, listener.Local().port, "tcp")));
    const TcpStream channelPeer = listener.Accept().value();

    const auto megabytesPerSecond = [](const auto& send, const auto& receive) {
        const auto start = Clock::now();
        const std::jthread sender(send);
        receive();
        // The time is taken when the last byte has been received, before the sender thread is
        // joined. Megabytes are decimal here: 512 MiB count as about 537 MB.
        return kBulkBytes / 1e6 / SecondsSince(start);
    };
    // Runs Send or Recv through a member pointer until all bytes have moved. A call may move less
    // than a whole chunk, so only its result is subtracted. ASSERT_GT returns from the enclosing
    // function, which therefore has to return void.
    const auto throughChannel = [&](auto operation) {
        std::string chunk(kBulkChunk, 'x');
        for (size_t left = kBulkBytes; left > 0;) {
            const auto size = static_cast<int32_t>(std::min(left, chunk.size()));
            const int32_t moved = (first.Interface().*operation)(channel, chunk.data(), size, kPatience.count());
            ASSERT_GT(moved, 0);
            left -= moved;
        }
    };
    const auto bareRate = [&] { return megabytesPerSecond([&] { SendBulk(bare); }, [&] { ReceiveBulk(barePeer); }); };
    const auto sendRate = [&] {
        return megabytesPerSecond([&] { throughChannel(&CQorvaneInterface::Send); }, [&] { ReceiveBulk(channelPeer); });
    };
    const auto receiveRate = [&] {
        return megabytesPerSecond([&] { SendBulk(channelPeer); }, [&] { throughChannel(&CQorvaneInterface::Recv); });
    };

    const Comparison sending = Compare(sendRate, bareRate);
    // The bare transfer is measured again, so that receiving is also compared with runs next to
    // its own.
    const Comparison receiving = Compare(receiveRate, bareRate);
    std::printf("| `tcp` channel, bulk | at least 0.5 × bare TCP | `Send` %.2f ×, `Recv` %.2f × (bare: %.0f MB/s) |\n",
                sending.ratio, receiving.ratio, receiving.yardstick);
}

TEST_F(Bench, RoundTripAmongManyChannels)
{
    constexpr int kOthers = 2000;
    const Call call = StartEchoCall();
    // Opens 2000 idle channels on each engine, times the call among them and closes them again.
    // Closing them inside the measured function leaves the next yardstick run with the call alone.
    // The clock runs only within RoundTripMicroseconds, so opening and closing do not count.
    const auto amongOthers = [&] {
        std::vector<std::pair<Engine*, int32_t>> others;
        for (Engine* engine : {&first, &second})
            for (int count = 0; count < kOthers; ++count) {
                const int32_t channel = others.emplace_back(engine, engine->Create("udp")).second;
                (*engine)->SetChannelOption(channel, EQvOptionNoDataTimeoutMs, -1);
                EXPECT_TRUE(engine->Connect(channel, ServerEntry(kSpareIp, 9, "udp")));
            }
        const double time = RoundTripMicroseconds(call);
        for (const auto& [engine, channel] : others)
            (*engine)->Close(channel);
        return time;
    };
    const Comparison time = Compare(amongOthers, [&] { return RoundTripMicroseconds(call); });
    std::printf("| The first row with %d other channels open | at most 1.2 × its own figure | %.2f × |\n", kOthers,
                time.ratio);
}

TEST_F(Bench, SetUp)
{
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        Party offerer(first, kOneComponent), answerer(second, kOneComponent);
        const std::string answer = answerer.Answer(offerer.Offer());
        // Offer and answer are made before the clock starts, so the figure covers only the
        // processing of the answer and the connectivity checks up to the event.
        const auto start = Clock::now();
        ASSERT_TRUE(offerer.Accept(answer) && offerer.WaitFor(EQvEventICECheckCompleted));
        times.push_back(1e3 * SecondsSince(start));
    }
    std::printf("| From `ProcessAnswer` to event 200, direct, one component | within 20 ms of the timers, which ask "
                "for no wait "
                "| %.1f ms |\n",
                Median(times));
}

double ResidentKilobytes()
{
    // Hands freed heap pages back to the system first, as they would otherwise still count as
    // resident. The second number in statm is resident pages: 2560 pages of 4096 bytes give 10240
    // KB.
    malloc_trim(0);
    double total = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> total >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024;
}

double ProcessorSeconds()
{
    // clock adds up the processor time of all threads in the process, so the engines' threads are
    // included and the result can grow faster than real time.
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

TEST_F(Bench, ManyCalls)
{
    constexpr int kCalls = 200;
    constexpr int kEnds = 2 * kCalls;
    constexpr int kTicks = 100;
    constexpr Millis kInterval = 20ms;
    // One call is made before the baseline is taken, so that what the engines set up once is not
    // charged to the calls measured.
    const Call warmUp(first, second);
    const double memoryBefore = ResidentKilobytes();
    const size_t threadsBefore = CountThreads();

    // A list keeps its elements in place. The offerer reference must stay valid while the answerer
    // is added, which a vector could break by moving its contents.
    std::list<Party> ends;
    for (int call = 0; call < kCalls; ++call) {
        Party& offerer = ends.emplace_back(first);
        ASSERT_TRUE(Negotiate(offerer, ends.emplace_back(second)));
    }
    // Neither side sends packets back here: the loop below sends in both directions, and the
    // handlers only count.
    client.toSend = echo.toSend = 0;
    for (Party& end : ends) {
        ASSERT_TRUE(end.WaitFor(EQvEventConnectionTypeAvailable));
        (&end.engine == &first ? client : echo).Attach(end.engine, end.Main());
    }
    std::this_thread::sleep_for(500ms);

    const std::string packet = RtpPacket(1);
    std::vector<double> loads;
    int lost = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Each of the 200 ends on a side receives one packet a tick, so a run without loss brings
        // 20000 to each side.
        client.toReceive = echo.toReceive = kCalls * kTicks;
        const auto start = Clock::now();
        const double processorBefore = ProcessorSeconds();
        for (int tick = 1; tick <= kTicks; ++tick) {
            for (const Party& end : ends)
                end.engine.Interface().Send(end.Main(), packet.data(), static_cast<uint32_t>(packet.size()), 0);
            // Sleeps until a fixed point rather than for 20 ms, so the time spent sending does not
            // stretch the interval. A run of 100 ticks takes about 2 s.
            std::this_thread::sleep_until(start + tick * kInterval);
        }
        // The share of one core for the whole process, including the sending loop here. For
        // example, 1.2 s of processor time in 2 s is 60 %, which the printout divides by 400 ends
        // to give 0.15 %.
        loads.push_back(100 * (ProcessorSeconds() - processorBefore) / SecondsSince(start));
        for (Bouncer* side : {&client, &echo})
            lost += side->done.try_acquire_for(1s) ? 0 : side->toReceive.load();
    }
    std::printf("| %d calls at 50 packets a second each way | no loss, under 100 KB a call | %d lost; each end of a "
                "call takes %.3f %% of a core and %.0f KB; %zu more threads in all |\n",
                kCalls, lost, Median(loads) / kEnds, (ResidentKilobytes() - memoryBefore) / kEnds,
                CountThreads() - threadsBefore);
}

} // namespace
} // namespace bench
