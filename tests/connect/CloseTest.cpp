/*
 * Breaks off connects and candidate gatherings by closing their channel or session, and checks
 * that the waiting ends quickly. The two tests that count resources set up their servers first,
 * call NoteResources, do their rounds and then ask ResourcesAreBack whether descriptors and
 * threads fell back to that level. The last test instead reuses the channel of a closed session
 * for a second gathering.
 */
#include "tests/connect/ConnectFixture.h"

namespace test {
namespace {

class Closing : public ConnectTest {
protected:
    /// The waits that a close must end would otherwise last ten seconds or more.
    static constexpr Millis kPromptly = 3s;

    // Call this after the servers are set up and before the first channel is created, because
    // whatever exists by now counts as normal.
    void NoteResources()
    {
        m_descriptors = CountSettledDescriptors();
        m_threads = CountThreads();
    }

    // Polls rather than compares once, so threads and sockets that end shortly after a close still
    // pass. Falling below the noted counts is fine too.
    bool ResourcesAreBack() const
    {
        return WaitUntil([this] { return CountOpenDescriptors() <= m_descriptors && CountThreads() <= m_threads; });
    }

    Engine engine{network.AddHost(), kNonBlocking};

private:
    size_t m_descriptors = 0;
    size_t m_threads = 0;
};

TEST_F(Closing, EndsAConnectWhateverItWaitsFor)
{
    const UdpSocket silentDns(servers, 53, kDnsIp);
    const TcpListener silentPeer(servers, 443, kSpareIp);
    const TcpListener silentProxy(servers, kProxyPort, kProxyIp);
    engine.UseProxy();
    const std::string silentTls = ServerEntry(kSpareIp, 443, "tls");
    const struct {
        const char* type;
        std::string target;
        std::string turn;
        // The log line that shows that the connect has reached the wait of this case.
        const char* waitingAfter;
    } cases[] = {
        {"udp", "public slow.example.test 9 udp;", "", "Connect called with new target"},
        {"tcp", ServerEntry(kSilentIp, 9, "tcp"), "", "Trying direct TCP connection"},
        {"tls", silentTls, "", "Direct TCP connection successful"},
        {"tcp", ServerEntry(kUncertifiedIp, 443, "tcp"), "", "Trying proxy connection"},
        {"udp", ServerEntry(kSpareIp, 9, "udp"), ServerEntry(kSilentIp, 9, "udp"), "Sending Allocation request"},
        {"udp", ServerEntry(kSpareIp, 9, "udp"), silentTls, "TCP Connection successful in TCP TURN server"},
        {"tcp", ServerEntry(kSpareIp, 9, "tcp"), ServerEntry(kSpareIp, 443, "tcp"), "Sending Allocation request"},
    };

    NoteResources();
    for (const auto& wait : cases) {
        SCOPED_TRACE(wait.target + wait.turn);
        engine.UseServers("", wait.turn);
        // The log keeps the lines of earlier cases, and two cases wait for the same text. With one
        // such line already there, the wait below asks for a second.
        const size_t earlier = engine.CountLogLines(wait.waitingAfter);
        const int32_t channel = CreateChannel(engine, wait.type, wait.turn.empty() ? kNeverFallBack : kRelayAtOnce);
        engine.Connect(channel, wait.target);
        ASSERT_TRUE(engine.WaitForLog(wait.waitingAfter, kPatience, earlier + 1));

        const auto start = Clock::now();
        EXPECT_TRUE(engine->Close(channel));
        ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectFailed, channel));
        EXPECT_LT(Since(start), kPromptly);
        // The close has to report the broken-off connect once and add no other event.
        EXPECT_EQ(engine.EventsOf(channel), std::vector<int32_t>{EQvEventConnectFailed});
    }
    EXPECT_TRUE(ResourcesAreBack());
}

TEST_F(Closing, AtAnyMomentOfAGatheringLeavesNothingBehind)
{
    const Coturn turn(network);
    engine.UseServers(turn.Udp() + turn.Tcp(), turn.Udp() + turn.Tcp());
    engine.Detect();

    NoteResources();
    for (int round = 0; round < 30; ++round) {
        const Party party(engine, {{.tcpPort = kQvAnyPort}});
        // Counted before the offer, so round 0 closes without waiting and round 10 waits for 50
        // further lines, or for 300 ms if fewer come.
        const size_t earlier = engine.log.All().size();
        engine->MakeOffer(party.session);
        // Each round lets the gathering get a few log lines further.
        (void)engine.log.WaitFor([](const std::string&) { return true; }, 300ms, earlier + 5 * round);
        engine->Close(party.Main());
        engine->Close(party.Rtcp());
        engine->CloseSession(party.session);
    }
    EXPECT_TRUE(ResourcesAreBack());
}

TEST_F(Closing, ASessionDuringItsGatheringLeavesTheChannelFitForTheNext)
{
    const Coturn turn(network);
    engine.UseServers("", ServerEntry(kSilentIp, 9, "udp"));
    Party party(engine, {{.withRtcp = false}});
    engine->MakeOffer(party.session);
    ASSERT_TRUE(engine.WaitForLog("Sending Allocation request"));
    const auto start = Clock::now();
    ASSERT_TRUE(engine->CloseSession(party.session));

    engine.UseServers("", turn.Udp());
    party.session = engine->CreateSession(engine.Store(), Text("audio " + std::to_string(party.Main()) + ";"), 0);
    const std::string offer = party.Offer();
    // The clock started before the session was closed, so the limit covers both that close and the
    // whole second gathering.
    EXPECT_LT(Since(start), kPromptly);
    // The candidates of a medium's only component keep the foundations that its channel gave them.
    std::multimap<std::string, std::string> foundations;
    for (const auto& [kind, candidate] : CandidatesOf(offer))
        foundations.emplace(kind, candidate.foundation);
    EXPECT_EQ(foundations, (decltype(foundations){{"1 UDP host", "1"}, {"1 UDP relay", "2"}}));
}

} // namespace
} // namespace test
