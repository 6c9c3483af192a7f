/*
 * Has engines gather ICE candidates in different networks and checks the kinds, addresses, ports
 * and priorities in the resulting SDP. A test starts its servers, hands them to the engine, runs
 * the detection if it wants one, creates a Party and calls Offer, which fills the members that
 * Offered and OfferedPriorities read. Other tests go on to send data through the candidates, up to
 * whole calls between two engines. The edge server tests follow the same path with a store in
 * another mode and extra channel options.
 */
#include "tests/connect/ConnectFixture.h"
#include "tests/support/EdgeServer.h"

#include <ctime>

namespace test {
namespace {

class Gathering : public ConnectTest {
protected:
    using Priorities = std::multimap<std::string, uint32_t>;

    // Replaces the results of an earlier offer, so call it before the two readers below.
    void Offer(Party& party)
    {
        sdp = party.Offer();
        candidates = CandidatesOf(sdp);
    }

    // Kinds are sorted, so their order in the offer does not matter. Candidates of the same kind
    // keep the order of the offer, so the expected values must list them that way.
    Priorities OfferedPriorities() const
    {
        Priorities priorities;
        for (const auto& [kind, candidate] : candidates)
            priorities.emplace(kind, candidate.priority);
        return priorities;
    }

    // Expects exactly one candidate of the kind. If there is none, the failure is recorded and an
    // empty candidate returned, so the test runs on without touching a missing entry.
    Candidate Offered(const std::string& kind) const
    {
        // The candidates alone: the offer holds its ICE password.
        EXPECT_EQ(candidates.count(kind), 1u)
            << kind << " in " << testing::PrintToString(SdpValues(sdp, "a=candidate:"));
        return candidates.contains(kind) ? candidates.find(kind)->second : Candidate{};
    }

    std::string sdp;
    std::multimap<std::string, Candidate> candidates;
};

const Medium kRtpOnly{.withRtcp = false};

TEST_F(Gathering, BehindANatEachComponentOffersHostReflexiveAndRelay)
{
    const Coturn turn(network);
    // Both rounds must give the same candidates, whether a detection ran beforehand or the
    // gathering has to find out everything itself.
    for (const bool detect : {true, false}) {
        SCOPED_TRACE(detect ? "after detection" : "without detection");
        Engine engine(network.AddHost(Nat::Cone));
        engine.UseServers(turn.Udp(), turn.Udp());
        if (detect)
            engine.Detect();
        Party party(engine);
        Offer(party);

        // The priority is the type preference times 2^24, plus the local preference times 2^8,
        // plus 256 minus the component. For the first host candidate that is 126 * 16777216 +
        // 65535 * 256 + 255 = 2130706431. Reflexive candidates use 100 and relayed ones 0 as type
        // preference, and component 2 ends up one lower.
        EXPECT_EQ(OfferedPriorities(), (Priorities{{"1 UDP host", 2130706431},
                                                   {"1 UDP srflx", 1694498815},
                                                   {"1 UDP relay", 16777215},
                                                   {"2 UDP host", 2130706430},
                                                   {"2 UDP srflx", 1694498814},
                                                   {"2 UDP relay", 16777214}}));
        EXPECT_EQ(Offered("1 UDP host").address.ip, engine.GetHost().Ip());
        EXPECT_EQ(Offered("1 UDP srflx").address.ip, engine.GetHost().PublicIp());
        EXPECT_EQ(Offered("1 UDP srflx").related.ip, engine.GetHost().Ip());
        EXPECT_EQ(Offered("1 UDP relay").address.ip, kTurnIp);
        // Behind the NAT the TURN server sees the client at its mapped address, and that is what
        // the relay candidate names as related.
        EXPECT_EQ(Offered("1 UDP relay").related, Offered("1 UDP srflx").address);
        // Asking for the offer again must repeat the candidates unchanged.
        EXPECT_EQ(SdpValues(party.Offer(), "a=candidate:"), SdpValues(sdp, "a=candidate:"));
    }
}

TEST_F(Gathering, AnOpenHostOffersNoReflexiveCandidateAndItsOwnPortOnEveryInterface)
{
    const Coturn turn(network);
    Host& host = network.AddHost();
    // Gives the host a second interface with its own address. Both ends of the veth pair have to
    // be up before it has a link.
    host.Shell("ip link add extra type veth peer name extra-end; ip address add 172.20.0.1/24 dev extra;"
               "ip link set extra up; ip link set extra-end up");
    Engine engine(host);
    engine.UseServers(turn.Udp(), "");
    engine.Detect();
    Party party(engine, {{.withRtcp = false, .udpPort = 5000}});
    Offer(party);
    // The two values differ in the local preference alone, 0xFFFF for the first interface and
    // 0xFFFE for the second, so that they stay distinct and ordered.
    EXPECT_EQ(OfferedPriorities(), (Priorities{{"1 UDP host", 0x7EFFFFFF}, {"1 UDP host", 0x7EFFFEFF}}));
    for (const auto& [kind, candidate] : candidates)
        EXPECT_EQ(candidate.address.port, 5000);
}

TEST_F(Gathering, EachStoreRelaysFromTheInterfaceThatItsOwnDetectionChose)
{
    const Coturn turn(network);
    Host& host = network.AddHost();
    const std::string secondIp = "198.51.100.11";
    host.Shell("ip address add " + secondIp + "/24 dev eth0");
    // Each of the TURN server's addresses answers only one of the two interfaces, over UDP and over TCP alike.
    servers.DropIncoming("ip saddr . ip daddr { " + secondIp + " . " + kTurnIp + ", " + host.Ip() + " . " +
                         kTurnOtherIp + " } meta l4proto { udp, tcp } th dport 3478");
    Engine engine(host);
    // Pairs each store with the one TURN address that its interface can still reach under the rule
    // above. A candidate requested from the wrong interface would get no answer.
    const struct {
        int32_t store;
        std::string server;
        std::string interface;
    } stores[] = {
        {engine.Store(), kTurnIp, host.Ip()},
        {engine->CreateServerStore(EQvStoreModeStandard, true), kTurnOtherIp, secondIp},
    };
    // TCP is not probed, yet the TCP relay candidates checked below must follow the detected
    // interface as well.
    const QvFirewallDetectionParams params{.DetectTcp = 0, .DetectProxy = 0, .DetectUPnP = 0};
    // The later detection leaves its choice to the whole process, which the first store must not take for its own.
    for (const auto& each : stores) {
        const std::string udp = ServerEntry(each.server, 3478, "udp", "200 4 8");
        engine->SetTURNUsernamePassword(each.store, Text(kTurnUser), Text(kTurnPassword));
        engine->SetSTUNServer(each.store, Text(udp));
        engine->SetTURNServer(each.store, Text(udp + ServerEntry(each.server, 3478, "tcp", "3000")));
        ASSERT_TRUE(engine->DetectConnectivity(each.store, &params));
        ASSERT_EQ(engine->WaitForDetectConnectivity(each.store, 90000), EQvDetectionFinished);
        // Makes sure that the detection chose as planned, since the offers below would prove
        // nothing otherwise.
        ASSERT_TRUE(engine.Logged("Server Store " + std::to_string(each.store) +
                                  ": TURN server reachable from: " + each.interface));
    }

    // Offers are made after both detections have finished, so the first store is tested when the
    // choice of the second is already in place.
    for (const auto& each : stores) {
        SCOPED_TRACE(each.server);
        const int32_t channel = engine->Create(each.store, Text("rtp"), kQvAnyPort, kQvAnyPort, kQvAnyPort);
        const int32_t session = engine->CreateSession(each.store, Text("audio " + std::to_string(channel)), 0);
        const SdpSessionInfo* offer = engine->MakeOffer(session);
        ASSERT_NE(offer, nullptr);
        // Does by hand what Offer does for a Party, because this session belongs to a store of the
        // test's choosing.
        sdp = offer->sdp;
        candidates = CandidatesOf(sdp);
        for (const std::string& password : SdpValues(sdp, "a=ice-pwd:"))
            engine.KeepSecret(password);
        // No NAT changes the address here, so the related address of a relay candidate is the
        // local one from which it was requested.
        for (const char* kind : {"1 UDP relay", "1 TCP relay active", "1 TCP relay passive"})
            EXPECT_EQ(Offered(kind).related.ip, each.interface) << kind;
    }
}

// No detection runs and no TURN server is given, so the reflexive candidate must come from the
// gathering itself and the call has to do without a relay.
TEST_F(Gathering, WithoutDetectionAStunServerAloneGivesAWorkingReflexiveCandidate)
{
    const Coturn turn(network);
    Engine inside(network.AddHost(Nat::Cone));
    Engine other(network.AddHost(Nat::Cone));
    inside.UseServers(turn.Udp(), "");
    other.UseServers(turn.Udp(), "");
    Party offerer(inside, {kRtpOnly});
    Party answerer(other, {kRtpOnly});
    Offer(offerer);
    EXPECT_EQ(Offered("1 UDP srflx").address.ip, inside.GetHost().PublicIp());
    ASSERT_TRUE(Establish(offerer, answerer));
    EXPECT_TRUE(MediaFlows(offerer, answerer));
}

TEST_F(Gathering, ASymmetricNatGetsThePortAfterAFreshMapping)
{
    // Stands in for a NAT that counts its ports up: each new flow to either of its ports is told the next one.
    std::mutex mutex;
    // Keyed by the client's address and the server port it wrote to. A repeated request finds its
    // old entry, while the first new pair gets 40000 and the next 40001, as the size is read
    // before the insertion.
    std::map<std::pair<Address, uint16_t>, uint16_t> mappings;
    // The port is captured by value because it ends with this call. The mutex and the map are
    // captured by reference and must outlive both servers, which is why they are declared first.
    const auto answerOn = [&](uint16_t port) {
        return [&, port](const Datagram& datagram) {
            // Both servers and the test itself use the map, possibly at the same time.
            const std::lock_guard lock(mutex);
            const uint16_t mapped = mappings.try_emplace({datagram.from, port}, 40000 + mappings.size()).first->second;
            // The other address sends the client on to the second server. A different mapped port
            // there is how it recognises a symmetric NAT.
            return StunPacket::Parse(datagram.data)
                ->Success()
                .AddXorAddress(stun::kXorMappedAddress, {"198.51.100.77", mapped})
                .AddAddress(stun::kOtherAddress, {kTurnOtherIp, 3479})
                .Bytes();
        };
    };
    const UdpServer first(servers, 3478, kTurnIp, answerOn(3478));
    const UdpServer second(servers, 3479, kTurnOtherIp, answerOn(3479));
    // The real NAT is of the cone type; the symmetric one exists in the answers of the two servers
    // alone.
    Engine engine(network.AddHost(Nat::Cone));
    engine.UseServers(ServerEntry(kTurnIp, 3478, "udp"), "");
    engine.Detect();
    Party party(engine);
    Offer(party);

    const std::lock_guard lock(mutex);
    // With five mappings the ports 40000 to 40004 are taken, so the last is 40004. Component 1
    // must then offer 40005 and component 2 must offer 40006, which are the ports that the next
    // two new flows would get.
    const int lastMapped = 40000 + static_cast<int>(mappings.size()) - 1;
    EXPECT_EQ(Offered("1 UDP srflx").address.port, lastMapped + 1);
    EXPECT_EQ(Offered("2 UDP srflx").address.port, lastMapped + 2);
}

TEST_F(Gathering, AUpnpGatewayForwardsTheOfferedPortUntilTheChannelCloses)
{
    const Coturn turn(network);
    Engine engine(network.AddHost(Nat::Upnp));
    engine.UseServers(turn.Udp(), turn.Udp());
    engine.Detect({});
    Party party(engine, {kRtpOnly});
    Offer(party);
    const Address mapped = Offered("1 UDP srflx").address;
    EXPECT_TRUE(engine.Logged("UPnP[UDP] info: " + mapped.ToString()));

    // The host has never sent anything to this socket, so its packet gets in only if the gateway
    // lets strangers through to the mapped port.
    const UdpSocket stranger(servers, 0, kSpareIp);
    stranger.SendTo(RtpPacket(1), mapped);
    EXPECT_EQ(engine.Receive(party.Main()).value_or(Datagram{}).data, RtpPacket(1));

    const auto isForwarded = [&] {
        const std::string rules = engine.GetHost().Router().Shell("nft list ruleset");
        return rules.find("dport " + std::to_string(mapped.port)) != std::string::npos;
    };
    // Checked before the close, because otherwise a rule that was never there would pass for one
    // that was removed.
    EXPECT_TRUE(isForwarded());
    engine->Close(party.Main());
    // The rule may go a little after Close has returned, hence the polling.
    EXPECT_TRUE(WaitUntil([&] { return !isForwarded(); }));
}

TEST_F(Gathering, ADataChannelOffersActiveAndPassiveCandidatesOfEveryType)
{
    const Coturn turn(network);
    for (const int32_t port : {kQvAnyPort, 6000}) {
        SCOPED_TRACE(port);
        Engine engine(network.AddHost(Nat::Cone));
        // Two connections from one fixed port need two different servers.
        engine.UseServers(turn.Udp() + turn.TcpOnTlsPort(), turn.Udp() + turn.Tcp());
        engine.Detect();
        Party party(engine, {{.name = "application", .type = "data", .withRtcp = false, .tcpPort = port}});
        Offer(party);

        // The top byte is the type preference and the low byte 255 stands for component 1. The
        // bytes between rank active above passive within each type, for instance 0x6CFF over
        // 0x68FE for the host candidates.
        EXPECT_EQ(OfferedPriorities(), (Priorities{{"1 TCP host active", 0x7E6CFFFF},
                                                   {"1 TCP host passive", 0x7E68FEFF},
                                                   {"1 TCP srflx active", 0x6468FFFF},
                                                   {"1 TCP srflx passive", 0x6464FFFF},
                                                   {"1 TCP relay active", 0x006CFFFF},
                                                   {"1 TCP relay passive", 0x0068FFFF}}));
        EXPECT_EQ(Offered("1 TCP host active").address, Offered("1 TCP host passive").address);
        EXPECT_EQ(Offered("1 TCP relay active").address, Offered("1 TCP relay passive").address);
        EXPECT_EQ(Offered("1 TCP srflx passive").address.ip, engine.GetHost().PublicIp());

        // This clock counts the processor time of the whole process, and the sleep adds next to
        // nothing to it. A thread that spins on idle sockets would use up far more than the tenth
        // of a second allowed here.
        const std::clock_t before = std::clock();
        std::this_thread::sleep_for(1s);
        EXPECT_LT(std::clock() - before, CLOCKS_PER_SEC / 10) << "idle candidates keep a thread busy";

        // Connects from the host itself to the local address behind the reflexive candidate, so
        // the NAT does not stand in the way.
        auto peer = TcpStream::Connect(engine.GetHost(), Offered("1 TCP srflx passive").related);
        // On a stream each packet follows its length in two bytes. The channel must strip them and
        // deliver the five bytes of text.
        ASSERT_TRUE(peer && peer->Send(BigEndian16(5) + "hello"));
        EXPECT_EQ(engine.Receive(party.Main()).value_or(Datagram{}).data, "hello");
    }
}

TEST_F(Gathering, TcpCandidatesOfDifferentChannelsGetTheirOwnPortsOfTheMediaRange)
{
    const Coturn turn(network);
    Engine engine(network.AddHost());
    engine.UseServers(turn.Udp(), "");
    engine.Detect();
    // Set before the channels exist, so that their listening ports are taken from it.
    ASSERT_TRUE(engine->SetMediaPortRange(6000, 6019, Text("tcp")));
    Party party(engine, {{.tcpPort = kQvAnyPort}});
    Offer(party);
    const uint16_t rtp = Offered("1 TCP host passive").address.port;
    const uint16_t rtcp = Offered("2 TCP host passive").address.port;
    EXPECT_NE(rtp, rtcp);
    // The smaller port is held against the lower end and the larger against the upper, which
    // covers both ports at once.
    EXPECT_TRUE(std::min(rtp, rtcp) >= 6000 && std::max(rtp, rtcp) <= 6019);
}

struct TcpCall {
    const char* name;
    Nat nat;
    // The connection type that the offerer must report, which tells the ways to the relay apart.
    uint32_t connectionType;
};

class TcpCandidates : public ConnectTest, public testing::WithParamInterface<TcpCall> {};

TEST_P(TcpCandidates, CarryADataChannel)
{
    const Nat nat = GetParam().nat;
    const Coturn turn(network);
    const Tinyproxy proxy(network);
    Engine first(network.AddHost(nat));
    Engine second(network.AddHost(nat));
    const std::string tcp = nat == Nat::ProxyOnly ? turn.TcpOnTlsPort() : turn.Tcp();
    for (Engine* engine : {&first, &second}) {
        if (nat == Nat::ProxyOnly)
            engine->UseProxy();
        // The TURN list holds a single way to the server, TLS, TCP or TCP on the TLS port, so that
        // the expected connection type cannot be met by another one.
        engine->UseServers(turn.Udp() + turn.TcpOnTlsPort(), nat == Nat::TlsOnly ? turn.Tls() : tcp);
        // UDP is probed just behind the two kinds of network that are not limited to TCP, TLS or
        // the proxy.
        engine->Detect({.DetectUdp = nat == Nat::Open || nat == Nat::Symmetric, .DetectUPnP = 0});
    }
    const Medium data{.name = "application", .type = "data", .withRtcp = false, .tcpPort = kQvAnyPort};
    Party offerer(first, {data});
    Party answerer(second, {data});
    const std::string answer = answerer.Answer(offerer.Offer());
    // As with real signalling, the answerer knocks at the offerer's relay before the offerer knows whom to let in.
    if (nat != Nat::Open) {
        // 447 is the TURN error for a connection that timed out or failed. Waiting for it makes
        // sure that the first try was turned away, so the call can succeed only if the answerer's
        // side recovers from that.
        ASSERT_TRUE(second.WaitForLog("Connect ERROR response error code: 447"));
    }
    second->MarkSuccessAnswerSent(answerer.session);
    ASSERT_TRUE(offerer.Accept(answer));
    ASSERT_TRUE(offerer.WaitFor(EQvEventConnectionTypeAvailable) && answerer.WaitFor(EQvEventConnectionTypeAvailable));
    EXPECT_EQ(offerer.ConnectionType(), GetParam().connectionType);
    EXPECT_TRUE(MediaFlows(offerer, answerer));
    // Once a connection is chosen, the thread that listens for others has to end even though the
    // channel is still open.
    EXPECT_TRUE(first.WaitForLog("Exiting LocalPassiveSocketListeningThread"));
}

const TcpCall kTcpCalls[] = {
    {"Direct", Nat::Open, EQvConnectionP2P},
    {"RelayedOverTcp", Nat::Symmetric, EQvConnectionTcpRelay},
    {"RelayedOverTls", Nat::TlsOnly, EQvConnectionTlsRelay},
    {"RelayedThroughProxy", Nat::ProxyOnly, EQvConnectionHttpRelay},
};
INSTANTIATE_TEST_SUITE_P(Path, TcpCandidates, testing::ValuesIn(kTcpCalls),
                         [](const auto& each) { return each.param.name; });

class EdgeGathering : public Gathering {
protected:
    // Call this before creating a Party: the options are set on the defaults channel, from which
    // new channels take theirs. The detection comes last because it needs the servers and the
    // credentials.
    void UseEdge(const EdgeServer& edge, const std::string& turn)
    {
        // Credentials for an edge server are Base64-encoded.
        engine->SetTURNUsernamePassword(engine.Store(), Text("YWxpY2U="), Text("dHTqlv1fVMAtWCP="));
        engine->SetSTUNServer(engine.Store(), Text(edge.Udp()));
        engine->SetTURNServer(engine.Store(), Text(turn));
        engine->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsMode, 1);
        engine->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsUdpCandidates, 1);
        engine.Detect();
    }

    // Belongs between creating the Party and the offer, since it needs the channel and has to take
    // effect before the gathering. A failed assertion here leaves this helper but not the test
    // that called it.
    void ReserveBandwidth(int32_t channel)
    {
        ASSERT_TRUE(engine->SetBandwidthManagement(engine.Store(), 1));
        ASSERT_TRUE(engine->SetChannelOption(channel, EQvOptionBandwidthManagement, 100));
    }

    Engine engine{network.AddHost(Nat::Cone), {.mode = EQvStoreModeMsOcs}};
};

TEST_F(EdgeGathering, RtcpSharesTheTcpCandidatesOfRtp)
{
    const EdgeServer edge(servers);
    UseEdge(edge, edge.Udp() + edge.Tcp());
    Party party(engine, {{.tcpPort = kQvAnyPort}});
    Offer(party);

    // Over UDP each component has a relay address of its own, in contrast to the TCP kinds checked
    // below.
    EXPECT_NE(Offered("1 UDP relay").address, Offered("2 UDP relay").address);
    EXPECT_EQ(Offered("1 TCP-ACT relay").priority, 0x006AFFFFu);
    EXPECT_EQ(Offered("1 TCP-PASS relay").priority, 0x0064FFFFu);
    for (const std::string kind : {" TCP-ACT srflx", " TCP-ACT relay", " TCP-PASS relay"}) {
        EXPECT_EQ(Offered("2" + kind).address, Offered("1" + kind).address);
        // The address is shared, so the component is what sets the priorities apart: 0x006AFFFF
        // for RTP becomes 0x006AFFFE for RTCP.
        EXPECT_EQ(Offered("2" + kind).priority, Offered("1" + kind).priority - 1);
    }
}

TEST_F(EdgeGathering, WithoutATcpServerOneTcpCandidateRepeatsTheUdpAddress)
{
    const EdgeServer edge(servers);
    UseEdge(edge, edge.Udp());
    Party party(engine, {{.tcpPort = kQvAnyPort}});
    Offer(party);
    EXPECT_EQ(Offered("1 TCP-ACT srflx").address, Offered("1 UDP srflx").address);
    // Eight makes four for each of the two components, which leaves room for a single TCP
    // candidate beside the UDP host, reflexive and relay ones.
    EXPECT_EQ(candidates.size(), 8u) << sdp;
}

TEST_F(EdgeGathering, GrantedBandwidthReachesTheOptions)
{
    const EdgeServer edge(servers, {.bandwidth = 777});
    UseEdge(edge, edge.Udp());
    Party party(engine, {kRtpOnly});
    ReserveBandwidth(party.Main());
    Offer(party);
    EXPECT_EQ(Offered("1 UDP relay").address.ip, kSpareIp);
    // Nothing sets these options in the test, so the 777 can only have come from the answer of the
    // server during the gathering.
    EXPECT_EQ(engine->GetChannelOption(party.Main(), EQvOptionHostSendBandwidth), 777);
    EXPECT_EQ(engine->GetChannelOption(party.Main(), EQvOptionRelayReceiveBandwidth), 777);
}

TEST_F(EdgeGathering, RefusedBandwidthGivesNoRelayAndAsksForTheTelephoneNetwork)
{
    // The two verdicts differ on purpose: one asks for the failover event, the other refuses the
    // relay, and both effects are checked below.
    const EdgeServer edge(servers, {.localSite = SiteVerdict::PstnFailover, .localRelaySite = SiteVerdict::Refused});
    UseEdge(edge, edge.Udp());
    Party party(engine, {kRtpOnly});
    ReserveBandwidth(party.Main());
    Offer(party);
    EXPECT_FALSE(candidates.contains("1 UDP relay"));
    EXPECT_TRUE(engine.WaitForEvent(EQvEventPstnFailover, party.Main()));
    // A refusal must not leave a granted amount in the options.
    EXPECT_EQ(engine->GetChannelOption(party.Main(), EQvOptionHostSendBandwidth), 0);
}

TEST_F(EdgeGathering, APlainChannelIsRelayedByTheEdgeServer)
{
    const EdgeServer edge(servers);
    // The edge server relays from kSpareIp, so the peer sits on another address and the source of
    // its datagrams tells the two apart.
    const UdpServer peer(servers, 7000, kUncertifiedIp);
    UseEdge(edge, edge.Udp());
    const int32_t channel = CreateChannel(engine, "udp", kRelayAtOnce);
    ASSERT_TRUE(engine.Connect(channel, Target(peer.Local(), "udp")));
    EXPECT_TRUE(EchoesDatagram(engine, channel, peer.Local()));
    // The edge server's address as the source proves that the datagram was relayed and did not
    // come straight from the host.
    EXPECT_EQ(peer.received.All().back().from.ip, kSpareIp);
}

} // namespace
} // namespace test
