/*
 * Tests the client in m_bMsOcsMode against a scripted server on loopback, over UDP and over TCP.
 * Start puts up the server and a matching client; the server records the requests and raw data
 * that reach it, and tests compare these with what the client reports. A bandwidth check travels
 * with the allocation, then come commit and update, whose answers pass through a Receiver, and at
 * last the release. The final test feeds the parser directly, without a server.
 */
#include "tests/stun/RelayClient.h"
#include "tests/support/EdgeServer.h"

namespace test {
namespace {

using namespace stun;

constexpr TurnSendOptions kSettle{.throughRelay = true, .mayChangeDestination = true};
const Address kLocalSite{"10.0.0.1", 1000};
const Address kRemoteSite{"10.0.0.2", 2000};

BwAllocateOptions Check()
{
    return {.bandwidth = 100,
            .reservation = {.amount = {1, 2, 3, 4},
                            .localSite = ToPair(kLocalSite),
                            .remoteSite = ToPair(kRemoteSite),
                            .serviceQuality = 2,
                            .location = {1, 2, 3},
                            .sipIdentifier = "call"}};
}

// Hands each response back to the socket that asked and adds the result to a count, so a response
// that yields false leaves the count unchanged. The socket must outlive it.
struct Receiver : BwReservationCommitResponseReceiver, BwReservationUpdateResponseReceiver {
    explicit Receiver(ESocket& owner) : socket(owner) {}
    void ReceiveBwReservationCommitResponse(const CBaseStunMessage& response) override
    {
        commits += socket.ProcessBwReservationCommitResponse(response, lifetime);
    }
    void ReceiveBwReservationUpdateResponse(const CBaseStunMessage& response) override
    {
        updates += socket.ProcessBwReservationUpdateResponse(response, lifetime, false);
    }

    ESocket& socket;
    uint32_t lifetime = 0;
    int commits = 0;
    int updates = 0;
};

class Edge : public testing::TestWithParam<Transport> {
protected:
    bool IsTcp() const { return GetParam() == Transport::Tcp; }

    // Port 0 lets the system choose free ports, which are then read back for the client. A further
    // call destroys the previous server first, so a client from an earlier call has lost its
    // server.
    RelayClient Start(EdgeSettings settings = {})
    {
        settings.ip = "127.0.0.1";
        settings.udpPort = settings.tcpPort = 0;
        server.emplace(Host::Loopback(), settings);
        RelayClient client(Host::Loopback(), GetParam(), IsTcp() ? server->TcpAddress() : server->UdpAddress());
        client->m_bMsOcsMode = true;
        return client;
    }

    static std::shared_ptr<Receiver> AddReceiver(const RelayClient& client)
    {
        auto pReceiver = std::make_shared<Receiver>(*client.socket);
        client->SetBwCommitResponseReceiver(pReceiver);
        client->SetBwUpdateResponseReceiver(pReceiver);
        return pReceiver;
    }

    size_t CountRequests(uint16_t type) const
    {
        return server->requests.Count([=](const StunPacket& request) { return request.type == type; });
    }

    std::optional<EdgeServer> server;
};

TEST_P(Edge, SendsRawOnlyToTheConfirmedDestination)
{
    RelayClient client = Start();
    ASSERT_EQ(client->TurnAllocate(TurnAllocateOptions{.bandwidth = 100}), ETurnAllocateSuccess);
    EXPECT_EQ(ToAddress(client->GetMappedAddrPort()), client.Local());
    EXPECT_EQ(client->GetTurnCredentials().realm, kTurnRealm);
    EXPECT_FALSE(client->AddTurnPermission(1));

    TurnSendOptions options = kSettle;
    options.frame = true;
    // Over TCP a frame starts with a two-byte big-endian length, so "three" becomes 00 05 and five
    // letters. A datagram needs no length.
    const auto onWire = [&](const std::string& data) { return IsTcp() ? BigEndian16(data.size()) + data : data; };
    // The second peer must be confirmed afresh. The counts run on between passes: Send requests 2
    // then 4, destination requests 1 then 2, raw packets 1 then 2. So "two" does not ask for the
    // destination again while the first request is pending.
    for (size_t peers = 1; peers <= 2; ++peers) {
        const UdpServer peer(Host::Loopback());
        // The answer is not read between these two, so neither may go raw.
        EXPECT_EQ(client.Relay("one", peer.Local(), options), 3);
        EXPECT_EQ(client.Relay("two", peer.Local(), options), 3);
        client.NextMessage(EStunSetActiveDestinationResponse);
        EXPECT_EQ(client.Relay("three", peer.Local(), options), 5);
        for (const char* expected : {"one", "two", "three"})
            EXPECT_EQ(client.NextDelivery(), (Delivery{expected, peer.Local()}));
        EXPECT_EQ(CountRequests(kMsSend), 2 * peers);
        EXPECT_EQ(CountRequests(kMsSetActiveDestination), peers);
        EXPECT_EQ(server->rawData.Count([&](const std::string& raw) { return raw == onWire("three"); }), peers);

        // The peer sends this STUN message back, so it must be handed over with the peer as its
        // source, not the server.
        client.Relay(StunPacket(kBinding).Bytes(), peer.Local(), options);
        EXPECT_EQ(ToAddress(client.NextMessage(EStunBindingRequest)->GetSourceAddrPort()), peer.Local());
    }

    EXPECT_EQ(client.Relay(std::string(65500, 'x'), kRemoteSite), -1) << "does not fit a Send request";
    EXPECT_EQ(client->TurnSetActiveDestRequest(ToPair(kRemoteSite), true, true), 0);
    // The call does not wait for the end of the allocation; that comes when the pump has read the
    // answer.
    EXPECT_EQ(client->TurnRefresh(0), 0);
    EXPECT_TRUE(client.PumpUntil([&] { return !client->IsTurnAllocated(); }));
}

TEST_P(Edge, ChecksCommitsUpdatesAndReleasesBandwidth)
{
    RelayClient client = Start();
    const auto pReceiver = AddReceiver(client);
    ASSERT_EQ(client->TurnAllocate(Check()), ETurnAllocateSuccess);
    EXPECT_EQ(client->GetBwReservationState().host.send, 500U);
    const StunPacket check = server->requests.All().back();
    // The amounts travel as four big-endian 32-bit numbers. Further down, the quality 2 takes two
    // bytes and the location three, and zeros fill both up to four.
    EXPECT_EQ(check.Get(kMsReservationAmount), FromHex("00000001 00000002 00000003 00000004"));
    EXPECT_EQ(check.GetXorAddress(0x805B), kLocalSite);
    EXPECT_EQ(check.GetXorAddress(0x8059), kRemoteSite);
    EXPECT_EQ(check.Get(0x8055), FromHex("00020000"));
    EXPECT_EQ(check.Get(0x8068), FromHex("01020300"));
    EXPECT_EQ(check.Get(0x8062), "call");
    EXPECT_FALSE(check.Has(kLifetime) || check.Has(0x805A));

    // The relayed address exists only after the allocation, so the commit adds it to the
    // reservation that was checked.
    BwReservationRequest commit = Check().reservation;
    commit.localRelaySite = client->GetRelayedAddrPort();
    ASSERT_TRUE(client->SendBwReservationCommitRequest(commit));
    ASSERT_TRUE(client.PumpUntil([&] { return pReceiver->commits == 1; }));
    EXPECT_EQ(server->requests.All().back().GetXorAddress(0x805C), client.Relayed());
    EXPECT_EQ(pReceiver->lifetime, 600U);

    ASSERT_TRUE(client->SendBwReservationUpdateRequest(600, {10, 20, 30, 40}, 0, "dialog"));
    ASSERT_TRUE(client.PumpUntil([&] { return pReceiver->updates == 1; }));
    EXPECT_EQ(server->requests.All().back().Get(kMsReservationId), EdgeServer::kReservationId);
    // Of the amounts 10, 20, 30 and 40, the second and fourth come back as the limits for sending
    // and receiving.
    const BwLimits granted = client->GetBwReservationState().relay;
    EXPECT_EQ(std::pair(granted.send, granted.receive), std::pair(20U, 40U));

    // With a reservation in place the release returns 1, not 0, and the bandwidth is given back by
    // an update whose four amounts are zero.
    EXPECT_EQ(client->TurnRefresh(0), 1);
    EXPECT_TRUE(server->requests.WaitFor([](const StunPacket& request) {
        return ReservationStepOf(request) == ReservationStep::Update &&
               request.Get(kMsReservationAmount) == std::string(16, '\0');
    }));
}

TEST_P(Edge, TheSitesVerdictsDecideTheResult)
{
    using enum SiteVerdict;
    // A side fails when both its site and its relay site are turned down; one allowed path is
    // enough for 0. Failover is reported just where it decides the outcome, not where the direct
    // site was allowed anyway. Edgeless clients get no relay, so even a passing check returns -1,
    // while a failing one still gives 406.
    const struct {
        EdgeSettings settings;
        bool edgeless;
        int result;
        bool failOver = false;
    } kCases[] = {
        {{.localSite = Refused}, false, 0},
        {{.localSite = Refused, .localRelaySite = Refused}, false, 406},
        {{.remoteSite = PstnFailover, .remoteRelaySite = Refused}, false, 406, true},
        {{.localRelaySite = PstnFailover}, false, 0},
        {{}, true, -1},
        {{.localSite = Refused, .localRelaySite = Refused}, true, 406},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(&c - kCases);
        const RelayClient client = Start(c.settings);
        client->m_bEdgeLess = c.edgeless;
        EXPECT_EQ(client->TurnAllocate(Check()), c.result);
        const BwReservationState state = client->GetBwReservationState();
        EXPECT_EQ(state.pstnFailOver, c.failOver);
        // A refused site is reported even when the relay site saves the result, as in the first
        // case, which ends with 0.
        EXPECT_EQ(state.forbiddenLocalSite, c.settings.localSite == Allowed ? 0 : ToPair(kLocalSite).m_u32Ip);
        EXPECT_EQ(state.forbiddenRemoteSite, c.settings.remoteSite == Allowed ? 0 : ToPair(kRemoteSite).m_u32Ip);
        EXPECT_EQ(client->GetRelayedAddrPort().IsValid(), !c.edgeless);
    }
}

TEST_P(Edge, RefusalsOfABandwidthCheckHaveTheirResults)
{
    // 442 is passed on as it is over TCP but counts as a general failure over UDP. The alternate
    // server is in each answer, though it matters for 300 alone.
    for (const auto& [code, result] :
         {std::pair{436, -4}, {453, -6}, {442, IsTcp() ? 442 : -1}, {300, -300}, {500, -1}}) {
        const RelayClient client = Start({.intercept = [code = code](const StunPacket& request) {
            return request.Error(code).AddAddress(kMsAlternateServer, {"127.0.0.9", 9}).Bytes();
        }});
        EXPECT_EQ(client->TurnAllocate(Check()), result) << code;
    }
    const RelayClient client = Start();
    client->SetTurnCredentials(kTurnUser, "wrong", "", "");
    EXPECT_EQ(client->TurnAllocate(Check()), ETurnAllocateAuthenticationError);
}

TEST_P(Edge, ALostCommitIsRepeatedOverUdpOnly)
{
    // An empty string swallows the request, while nullopt lets the server answer as usual. Commits
    // one and three are lost, two and four get through.
    RelayClient client = Start({.intercept = [commits = 0](const StunPacket& request) mutable {
        const bool lose = ReservationStepOf(request) == ReservationStep::Commit && ++commits % 2 == 1;
        return lose ? std::optional(std::string()) : std::nullopt;
    }});
    const auto pReceiver = AddReceiver(client);
    ASSERT_EQ(client->TurnAllocate(Check()), ETurnAllocateSuccess);
    // In this mode the send returns without waiting, and repeating is up to the caller. TCP
    // delivers by itself, so there the repeat is refused.
    client->m_bReadByPoller = true;
    ASSERT_TRUE(client->SendBwReservationCommitRequest(Check().reservation));
    ASSERT_EQ(client->RetransmitBwReservationRequest(), !IsTcp());
    if (IsTcp())
        return;
    ASSERT_TRUE(client.PumpUntil([&] { return pReceiver->commits == 1; }));
    EXPECT_FALSE(client->RetransmitBwReservationRequest());

    // Without a poller the call itself waits and repeats: the third commit is lost, the fourth
    // answered, and the count is 2 on return without any pumping.
    client->m_bReadByPoller = false;
    EXPECT_TRUE(client->SendBwReservationCommitRequest(Check().reservation));
    EXPECT_EQ(pReceiver->commits, 2);
}

INSTANTIATE_TEST_SUITE_P(MsTurn, Edge, testing::Values(Transport::Udp, Transport::Tcp),
                         [](const auto& transport) { return transport.param == Transport::Udp ? "Udp" : "Tcp"; });

TEST(EdgeAnswers, ShortValuesCountAsAbsent)
{
    CTurnClient client;
    CBaseStunMessage message;
    const StunPacket request =
        Decode(client.GenerateAllocateRequest(message, {.msOcs = true}, Check().reservation, true, std::nullopt));
    // Eleven bytes are fewer than the sixteen that four amounts take. The bytes are all ones, so a
    // value read in spite of its length would not look like an absent one.
    const std::string tooShort(11, '\xFF');
    StunPacket answer = request.Success().AddNumber(kLifetime, 600);
    for (const auto attribute : {kMsLocalSiteAnswer, kMsReservationId, kMsReservationAmount, kMsSequenceNumber})
        answer.Add(attribute, tooShort);
    ASSERT_GT(message.Parse(AsBytes(answer.Bytes())), 0);

    TurnAllocation allocation;
    BwCheckResult check;
    BwReservationId id;
    BwLimits limits;
    ASSERT_TRUE(client.ParseBwReservationCheckResponse(message, allocation, check));
    // The check still parses, but a missing verdict counts as not allowed. Commit and update fail
    // outright, since they depend on the missing values.
    EXPECT_FALSE(check.local.allowed);
    EXPECT_EQ(allocation.sequence.connectionId, "");
    EXPECT_FALSE(client.ParseAllocateCommitResponse(message, allocation, id));
    EXPECT_FALSE(client.ParseAllocateUpdateResponse(message, allocation, limits));
}

} // namespace
} // namespace test
