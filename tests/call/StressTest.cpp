// Several threads, and the handlers, use and close each other's channels, sessions and stores at random, while the TURN
// server and a local address come and go. QV_TEST_SEED picks another run.
#include "tests/support/Call.h"

#include <random>

namespace test {
namespace {

// Puts two engines under random load and then checks that they still work and leave nothing open.
// Each Side has an engine and pools of the channel, session and store numbers that threads share.
// Threads call Stress::Step, which either creates something and adds it to a pool or draws numbers
// and hands them to Disturb; handlers reach Disturb through React. An entry pushed out of a full
// pool is closed by whoever pushed it out. ComeAndGo runs on the test's own thread meanwhile. At
// the end the handlers are silenced, a new call must succeed, and thread and descriptor counts
// must return to where they began.
constexpr int kThreads = 5;
// A thread stops at this count or at the end of kDuration, whichever comes first.
constexpr int kMaxStepsPerThread = 4000;
constexpr Millis kDuration = 20s;
constexpr uint16_t kEchoPort = 7000;

/// The most recent entries, for any thread to draw from.
template <typename Entry>
class Pool {
public:
    /// Returns the entry that had to make room.
    std::optional<Entry> Add(Entry entry)
    {
        const std::lock_guard lock(m_mutex);
        // The entry goes in first, so the size may reach 25 for a moment; then the front one
        // leaves and is returned. The caller closes it after the lock is released, so no engine
        // call runs under a pool's mutex.
        m_entries.push_back(std::move(entry));
        if (m_entries.size() <= kCapacity)
            return std::nullopt;
        Entry oldest = std::move(m_entries.front());
        m_entries.erase(m_entries.begin());
        return oldest;
    }

    // Returns a copy and leaves the entry in place, so several threads can draw the same number,
    // and it may be closed before they use it. An empty pool gives 0 or an empty string. With 24
    // entries a dice of 30 picks index 6.
    Entry Draw(size_t dice) const
    {
        const std::lock_guard lock(m_mutex);
        return m_entries.empty() ? Entry{} : m_entries[dice % m_entries.size()];
    }

private:
    static constexpr size_t kCapacity = 24;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// The engine is the last member and so is destroyed first, while the pools that its handlers use
// still exist.
struct Side {
    explicit Side(const Host& host) : engine(host, {.captureLog = false}) {}

    Pool<int32_t> channels;
    Pool<int32_t> sessions;
    Pool<int32_t> spareStores;
    Engine engine;
};

class Stress {
public:
    // A Side holds mutexes and cannot be moved; the temporaries in the list are built directly as
    // the array elements.
    Stress(const Host& first, const Host& second, const Coturn& coturn, unsigned seed)
        : m_servers(coturn.Udp() + coturn.Tcp()), m_handlerSeed(seed), m_sides{Side(first), Side(second)}
    {
        for (Side& side : m_sides) {
            side.engine.UseServers(m_servers, m_servers);
            side.engine.Detect();
            side.engine->SetChannelOption(kQvDefaultsChannel, EQvOptionNoDataTimeoutMs, 100);
            // Capturing the side by reference is fine because the array never moves while the
            // Stress object lives.
            side.engine.OnEvent([this, &side](const QvEventRecord& record) { React(side, record.channel); });
        }
    }

    /// Releases the engines with whatever is still open, before anything that their handlers use goes.
    ~Stress()
    {
        // Handlers that start from here on return at once, so little new work begins during the
        // release.
        StopReacting();
        for (Side& side : m_sides)
            side.engine->Release();
    }

    // The generator belongs to the calling thread and needs no lock. Out of 16 throws, two place a
    // call, one connects a channel, one uses a spare store and twelve disturb what exists.
    void Step(std::minstd_rand& random)
    {
        const size_t index = random() % 2;
        Side& side = m_sides[index];
        switch (random() % 16) {
        case 0:
        case 1: return PlaceCall(side, m_sides[1 - index], random);
        case 2: return ConnectChannel(side, side.engine.Store(), random);
        case 3: return UseSpareStore(side, random);
        default:
            Disturb(side, side.channels.Draw(random()), side.sessions.Draw(random()), random);
            // A pause of 0 to 19 ms, taken after a disturbance but not after the other steps,
            // which have returned by then.
            std::this_thread::sleep_for(Millis(random() % 20));
        }
    }

    void StopReacting() { m_reacting = false; }
    Engine& EngineOf(size_t side) { return m_sides[side].engine; }
    size_t Reactions() const { return m_reactions; }

private:
    void Share(Side& side, int32_t channel)
    {
        // The pool thus limits how many shared channels stay open: the 25th closes the first.
        if (const auto oldest = side.channels.Add(channel))
            side.engine->Close(*oldest);
    }

    void ShareSession(Side& side, int32_t session)
    {
        if (const auto oldest = side.sessions.Add(session))
            side.engine->CloseSession(*oldest);
    }

    // An SDP record dies with its session, so the others get at a call only once its texts have been copied.
    void PlaceCall(Side& caller, Side& callee, std::minstd_rand& random)
    {
        // Both parties are built from the same row, so the media of offer and answer match.
        const std::vector<Medium> kinds[] = {{Medium{}},
                                             {Medium{.withRtcp = false}, Medium{.name = "video"}},
                                             {Medium{.tcpPort = kQvAnyPort}},
                                             {Medium{"application", "data", false, kQvAnyPort}}};
        const std::vector<Medium>& media = kinds[random() % std::size(kinds)];
        // Optionals let the parties be built inside the try block and still be used after it.
        std::optional<Party> offerer, answerer;
        try {
            offerer.emplace(caller.engine, media);
            answerer.emplace(callee.engine, media);
        } catch (const std::runtime_error&) {
            return; // The address that it was to be bound to has just gone.
        }
        const std::string offer = offerer->Offer();
        const std::string answer = answerer->Answer(offer);
        m_texts.Add(offer);
        m_texts.Add(answer);

        // Shared before the offerer accepts the answer, so that other threads can close or change
        // the session and its channels while they are still connecting.
        for (const auto& [side, party] : {std::pair{&caller, &*offerer}, {&callee, &*answerer}}) {
            ShareSession(*side, party->session);
            for (const auto& medium : party->channels)
                for (const int32_t channel : medium)
                    Share(*side, channel);
        }
        offerer->Accept(answer, random() % 4 != 0);
    }

    void ConnectChannel(Side& side, int32_t store, std::minstd_rand& random)
    {
        const char* type = random() % 2 ? "udp" : "tcp";
        const int32_t channel = side.engine->Create(store, Text(type), kQvAnyPort, kQvAnyPort, kQvAnyPort);
        // Shared even if the creation failed, so the pools also hand out numbers that name no
        // channel.
        Share(side, channel);
        if (channel <= 0)
            return;
        // Half of the channels get a handler; data on the others wait for a Receive in Disturb.
        if (random() % 2)
            side.engine.OnReceive(channel, [this, &side](int32_t number, auto&, auto) { React(side, number); });
        if (random() % 3 == 0)
            side.engine->SetChannelOption(channel, EQvOptionNoDataTimeoutMs, 0);
        // The UDP and the TCP echo server share this address and port, so the type alone decides
        // which one answers. Another thread may have closed the channel by now.
        side.engine.Connect(channel, ServerEntry(kSpareIp, kEchoPort, type, *type == 't' ? "2000" : ""));
    }

    /// A non-blocking store, with work of every kind in flight when somebody closes it.
    void UseSpareStore(Side& side, std::minstd_rand& random)
    {
        Engine& engine = side.engine;
        // Once in the pool, the store can be closed by another thread between any two of the calls
        // below. They are made regardless, and their failures are not reported.
        const int32_t store = engine->CreateServerStore(EQvStoreModeStandard, false);
        if (const auto oldest = side.spareStores.Add(store))
            engine->CloseServerStore(*oldest);
        if (const int32_t events = engine->Create(store, Text("event"), 0, 0, 0); events > 0)
            engine.OnReceive(events, [this, &side](int32_t, auto&, auto) { React(side, 0); });
        engine->SetTURNUsernamePassword(store, Text(kTurnUser), Text(kTurnPassword));
        engine->SetTURNServer(store, Text(m_servers));
        engine->DetectConnectivity(store, nullptr);
        ConnectChannel(side, store, random);

        const int32_t rtp = engine->Create(store, Text("rtp"), kQvAnyPort, kQvAnyPort, 0);
        // The text names a medium and its channel, for example "audio 17" for channel 17.
        const int32_t session = engine->CreateSession(store, Text("audio " + std::to_string(rtp)), 0);
        Share(side, rtp);
        ShareSession(side, session);
        if (session > 0)
            engine.OnReceive(session, [this, &side](int32_t number, auto&, auto) { React(side, number); });
        // The returned record is not read, because the session is already shared and a close would
        // take the record with it.
        engine->MakeOffer(session);
    }

    // Does one random thing with numbers that may be 0, stale or in use elsewhere. Half of the
    // throws, 10 to 19, send a packet; three in twenty close something. The waits are zero, so a
    // handler can call it too.
    void Disturb(Side& side, int32_t channel, int32_t session, std::minstd_rand& random)
    {
        Engine& engine = side.engine;
        const std::string packet = RtpPacket(static_cast<uint16_t>(random()));
        // Any offer or answer of any earlier call, from either side, so it need not fit the
        // session.
        const std::string sdp = m_texts.Draw(random());
        const std::string peer = std::to_string(random() % 2);
        switch (random() % 20) {
        case 0: return void(engine->Close(channel));
        case 1: return void(engine->CloseSession(session));
        case 2: return void(engine->CloseServerStore(side.spareStores.Draw(random())));
        case 3: return void(engine->MakeOffer(session));
        case 4: return void(engine->MakeAnswer(session, Text(sdp), Text(peer)));
        case 5: return void(engine->ProcessAnswer(session, Text(sdp), random() % 2, Text(peer)));
        case 6: {
            const std::string media = engine.Take(engine->GetSessionDescription(session));
            // From "audio 5;video 7" this makes either "audio 5" or, with channel 9, "audio
            // 5;video 7;slides 9". Without a semicolon, find returns npos and the first form keeps
            // the whole text.
            const std::string changed =
                random() % 2 ? media.substr(0, media.find(';')) : media + ";slides " + std::to_string(channel);
            return void(engine->ModifySession(session, Text(changed)));
        }
        case 7:
            engine.Take(engine->GetLocalAddress(channel));
            engine.Take(engine->GetRemoteAddress(channel));
            return void(engine->GetSessionProperty(session, EQvSessionPropertyConnectionType));
        case 8:
        case 9: return void(engine.Receive(channel, 0ms));
        default: engine->Send(channel, packet.data(), static_cast<uint32_t>(packet.size()), 0);
        }
    }

    void React(Side& side, int32_t subject)
    {
        thread_local bool inHandler = false;
        // An engine call in Disturb may run a handler on this same thread; the flag ends that
        // recursion at one level. If reactions are off, the exchange is not evaluated, so the flag
        // does not get stuck.
        if (!m_reacting || std::exchange(inHandler, true))
            return;
        // Handlers have no generator of their own, so each reaction seeds one from its number:
        // with seed 1, the first gets 7920. Neighbouring seeds give related first values in this
        // kind of generator, hence the discard.
        std::minstd_rand random(m_handlerSeed + 7919 * static_cast<unsigned>(++m_reactions));
        random.discard(3);
        // A session that has not been shared yet may still be having its record read.
        const int32_t channel = side.engine->IsSession(subject) ? side.channels.Draw(random()) : subject;
        Disturb(side, channel, side.sessions.Draw(random()), random);
        inHandler = false;
    }

    const std::string m_servers;
    const unsigned m_handlerSeed;
    std::atomic<bool> m_reacting{true};
    std::atomic<size_t> m_reactions{0};
    Pool<std::string> m_texts;
    // Last, so that the engines are destroyed before the texts and flags that their handlers use.
    Side m_sides[2];
};

void ComeAndGo(Coturn& coturn, const Host& host, Clock::time_point start)
{
    // The time is checked before a round of at least 3.5 seconds, so the last round may end after
    // kDuration. It is always completed, which leaves the server running and the address removed.
    while (Since(start) < kDuration) {
        std::this_thread::sleep_for(2500ms);
        host.Shell("ip address add 10.1.0.99/24 dev eth0");
        coturn.Stop();
        std::this_thread::sleep_for(500ms);
        coturn.Restart();
        std::this_thread::sleep_for(500ms);
        host.Shell("ip address delete 10.1.0.99/24 dev eth0");
    }
}

TEST(Stress, AnyOrderOfOperationsLeavesAWorkingEngineAndNothingBehind)
{
    const char* chosen = std::getenv("QV_TEST_SEED");
    // A fixed default repeats the random choices, though not the timing of the threads.
    const unsigned seed = chosen ? std::stoul(chosen) : 1;
    SCOPED_TRACE("seed " + std::to_string(seed));

    Network network;
    const Host& first = network.AddHost(Nat::Cone);
    const Host& second = network.AddHost(Nat::Cone);
    Coturn coturn(network);
    const UdpServer udpEcho(network.Servers(), kEchoPort, kSpareIp);
    // Taken with the network, TURN server and UDP echo already running, since these outlive the
    // second count. The TCP echo starts later and ends with the inner block, so its connections do
    // not distort the result.
    const size_t descriptors = CountOpenDescriptors();
    const size_t threads = CountThreads();
    {
        const TcpEcho tcpEcho(network.Servers(), kEchoPort, kSpareIp);
        Stress stress(first, second, coturn, seed);
        const auto start = Clock::now();
        {
            std::vector<std::jthread> users;
            for (unsigned user = 0; user < kThreads; ++user)
                users.emplace_back([&, user] {
                    // Seed 1 gives the threads 100 to 104 and seed 2 gives 200 to 204, so the runs
                    // do not overlap.
                    std::minstd_rand random(seed * 100 + user);
                    for (int step = 0; step < kMaxStepsPerThread && Since(start) < kDuration; ++step)
                        stress.Step(random);
                });
            // When this returns, leaving the block joins the threads, so nobody calls Step during
            // the final checks.
            ComeAndGo(coturn, first, start);
        }
        stress.StopReacting();
        EXPECT_GT(stress.Reactions(), 0U);

        // The server and the addresses have changed since the first detection.
        stress.EngineOf(0).Detect();
        stress.EngineOf(1).Detect();
        Party offerer(stress.EngineOf(0)), answerer(stress.EngineOf(1));
        ASSERT_TRUE(Establish(offerer, answerer));
        EXPECT_TRUE(MediaFlows(offerer, answerer));
    }
    EXPECT_TRUE(WaitUntil([&] { return CountThreads() == threads; })) << CountThreads() << " of " << threads;
    EXPECT_EQ(CountOpenDescriptors(), descriptors);
}

} // namespace
} // namespace test
