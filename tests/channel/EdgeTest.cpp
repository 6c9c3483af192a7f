// Channels in MS-OCS mode, against a scripted edge server.
#include "tests/channel/ChannelSupport.h"
#include "tests/support/EdgeServer.h"

namespace test {
namespace {

// EdgeServer::kReservationId as GetReservationId spells it.
constexpr const char* kReservationIdBytes = "72 65 73 65 72 76 61 74 69 6f 6e 2d 30 30 30 31 ";

// Makes a predicate for one reservation step, used both to wait for requests and to pick them out
// in a server script. The step is captured by value because the predicate outlives this call.
auto IsStep(ReservationStep step)
{
    return [step](const StunPacket& request) { return ReservationStepOf(request) == step; };
}

// Sets two engines in MS-OCS mode against an edge server that each test creates with its own
// script. An intercept sees each request first: nullopt leaves it to the server, an empty string
// leaves it unanswered, and other text is sent as the reply. The caller is declared last, so it
// goes before the engine it uses.
class EdgeCall : public testing::Test {
protected:
    // Call it before creating channels: the mode is set on the defaults channel and is meant for
    // those created later.
    void UseEdge(Engine& engine, const std::string& servers)
    {
        // The credentials are kTurnUser and kTurnPassword in Base64, as this mode takes them.
        engine->SetTURNUsernamePassword(engine.Store(), Text("YWxpY2U="), Text("dHTqlv1fVMAtWCP="));
        engine->SetSTUNServer(engine.Store(), Text(servers));
        engine->SetTURNServer(engine.Store(), Text(servers));
        engine.Detect();
        engine->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsMode, 1);
    }

    // The answerer reserves, on a relay socket that is apart from the host socket of its pair. Returns its channel.
    int32_t CallWithReservation(const EdgeServer& edge)
    {
        for (Engine* engine : {&first, &second}) {
            UseEdge(*engine, edge.Udp());
            (*engine)->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsUdpCandidates, 1);
        }
        caller.emplace(first, std::vector<Medium>{{.withRtcp = false}});
        second->SetBandwidthManagement(second.Store(), 1);
        // Built by hand and not as a Party, because the bandwidth option has to be set between
        // creating the channel and creating its session. The two different ports keep the relay
        // socket apart from the host socket.
        const int32_t channel = second.Create("rtp", 20000, 20002, 0);
        EXPECT_TRUE(second->SetChannelOption(channel, EQvOptionBandwidthManagement, 64));
        const int32_t session = second->CreateSession(second.Store(), Text("audio " + std::to_string(channel)), 0);
        const SdpSessionInfo* answer = second->MakeAnswer(session, Text(caller->Offer()), Text("peer"));
        // The null check comes first, so a refused offer fails the test without reading through a
        // null pointer.
        EXPECT_TRUE(answer != nullptr && caller->Accept(answer->sdp));
        second->MarkSuccessAnswerSent(session);
        return channel;
    }

    Network network;
    Engine first{network.AddHost(), {.mode = EQvStoreModeMsOcs}};
    Engine second{network.AddHost(), {.mode = EQvStoreModeMsOcs}};
    // Optional, because a Party can be built only after UseEdge has set up its engine.
    std::optional<Party> caller;
};

TEST_F(EdgeCall, CommitsItsBandwidthDespiteALostRequestAndKeepsItUpToDate)
{
    bool lost = false;
    const EdgeServer edge(network.Servers(), {.lifetime = 3, .intercept = [&](const StunPacket& request) {
                                                  // The exchange runs for Commit requests only. The
                                                  // first finds false and is left unanswered; the
                                                  // second finds true and goes to the server.
                                                  return IsStep(ReservationStep::Commit)(request) &&
                                                                 !std::exchange(lost, true)
                                                             ? std::optional<std::string>("")
                                                             : std::nullopt;
                                              }});
    const int32_t channel = CallWithReservation(edge);
    ASSERT_TRUE(second.WaitForEvent(EQvEventBandwidthCommitted, channel));
    EXPECT_EQ(second.Take(second->GetReservationId(channel)), kReservationIdBytes);
    EXPECT_EQ(second->GetAllocatedBandwidth(channel), 500);

    // Setting the limit is one step and asking for the update another; the new value of 300 shows
    // once the server has answered.
    second->SetChannelOption(channel, EQvOptionMaxSendBandwidth, 300);
    EXPECT_TRUE(second->SetChannelOption(channel, EQvOptionUpdateBandwidth, 1));
    EXPECT_TRUE(WaitUntil([&] { return second->GetAllocatedBandwidth(channel) == 300; }));
    // The change above accounts for one Update. Waiting for three shows that the engine also
    // renews a reservation with such a short lifetime by itself.
    EXPECT_TRUE(edge.requests.WaitFor(IsStep(ReservationStep::Update), kPatience, 3));
    // Updates must not be reported as further commits.
    EXPECT_EQ(second.CountEvents(EQvEventBandwidthCommitted), 1U);
    EXPECT_EQ(second.CountEvents(EQvEventBandwidthCommitFailed), 0U);
}

TEST_F(EdgeCall, AnAnswerOverUdpCountsForItsRequestWhateverKindItNames)
{
    // The server names an Update when it answers a Commit, and the reverse. The engine must go by
    // the request that the answer belongs to, or the commit would never count as done.
    const EdgeServer edge(network.Servers(), {.swapsCommitAndUpdate = true});
    const int32_t channel = CallWithReservation(edge);
    ASSERT_TRUE(second.WaitForEvent(EQvEventBandwidthCommitted, channel));
    EXPECT_EQ(second.Take(second->GetReservationId(channel)), kReservationIdBytes);

    second->SetChannelOption(channel, EQvOptionMaxSendBandwidth, 300);
    EXPECT_TRUE(second->SetChannelOption(channel, EQvOptionUpdateBandwidth, 1));
    EXPECT_TRUE(WaitUntil([&] { return second->GetAllocatedBandwidth(channel) == 300; }));
    EXPECT_EQ(second.CountEvents(EQvEventBandwidthCommitFailed), 0U);
}

TEST_F(EdgeCall, ReportsAnUnansweredCommitWhileItsMediaFlow)
{
    const EdgeServer edge(network.Servers(), {.intercept = [](const StunPacket& request) {
                              return IsStep(ReservationStep::Commit)(request) ? std::optional<std::string>("")
                                                                              : std::nullopt;
                          }});
    const int32_t channel = CallWithReservation(edge);
    // Once the first Commit has been seen, and while it stays unanswered, media must already flow;
    // the failure is reported without stopping them.
    ASSERT_TRUE(edge.requests.WaitFor(IsStep(ReservationStep::Commit)));
    EXPECT_TRUE(Delivers(first, caller->Main(), second, channel, RtpPacket(1)));
    EXPECT_TRUE(second.WaitForEvent(EQvEventBandwidthCommitFailed, channel));
    EXPECT_EQ(second.CountEvents(EQvEventBandwidthCommitted), 0U);
}

TEST_F(EdgeCall, SortsRtpFromRtcpOnTheirSharedTcpConnection)
{
    const EdgeServer edge(network.Servers());
    UseEdge(first, edge.Tcp());
    UseEdge(second, edge.Tcp());
    const std::vector<Medium> media = {{.tcpPort = kQvAnyPort}};
    caller.emplace(first, media);
    Party callee(second, media);
    ASSERT_TRUE(Establish(*caller, callee));
    // Makes sure that the call really runs over TCP, without which the media check below would not
    // test the sorting.
    EXPECT_THAT(first.Take(first->GetLocalAddress(caller->Main())), testing::EndsWith(" tcp;"));
    EXPECT_TRUE(MediaFlows(*caller, callee));
}

TEST_F(EdgeCall, ARelayedTcpConnectionThatTheServerClosesStaysReadableToItsEnd)
{
    constexpr uint16_t kConnect = 0x0007;
    constexpr uint16_t kConnectStatusIndication = 0x0019;
    constexpr uint16_t kConnectStatus = 0x0023;
    constexpr uint32_t kEstablished = 1;
    constexpr uint32_t kClosed = 2;
    const Address peer{kSilentIp, 5000};
    const auto status = [&](uint32_t value) {
        return StunPacket(kConnectStatusIndication)
            .AddXorAddress(stun::kXorPeerAddress, peer)
            .AddNumber(kConnectStatus, value)
            .Bytes();
    };
    // Plays the far end of the relayed connection: a connect request is confirmed, data of "bye"
    // reports the connection closed, and any other data are answered with "tail". Further request
    // types go to the server.
    const auto script = [&](const StunPacket& request) -> std::optional<std::string> {
        if (request.type == kConnect)
            return status(kEstablished);
        if (request.type != stun::kMsSend)
            return std::nullopt;
        if (request.Get(stun::kData) == "bye")
            return status(kClosed);
        StunPacket reply(stun::kMsDataIndication);
        // The reply repeats the cookie of the request; a request without one would make value
        // throw.
        reply.Add(stun::kMsMagicCookie, request.Get(stun::kMsMagicCookie).value());
        return reply.AddAddress(stun::kMsRemoteAddress, peer).Add(stun::kData, "tail").Bytes();
    };
    // Holds the script by reference, so the script has to be declared before the server.
    const EdgeServer edge(network.Servers(), {.intercept = [&](const StunPacket& request) {
                              // Left unanswered, so that all data travel in Send requests.
                              return request.type == stun::kMsSetActiveDestination ? "" : script(request);
                          }});
    UseEdge(first, edge.Tcp());
    const int32_t channel = ConnectTo(first, "tcp", peer, 0);
    first.Send(channel, "hello");
    // Nothing is read between the two sends, so "tail" is still waiting in the channel when the
    // close arrives.
    first.Send(channel, "bye");

    ASSERT_TRUE(first.WaitForEvent(EQvEventConnectionClosed, channel));
    EXPECT_EQ(first->GetLastError(channel), EQvErrorConnectionLost);
    // The error is already set, yet the bytes that came before the close must still be readable.
    // Only after them does Select report the channel as closed.
    EXPECT_EQ(first.ReceiveExactly(channel, 4), "tail");
    EXPECT_EQ(first.Select(channel, EQvSelectReadable), EQvSelectClosed);
    EXPECT_EQ(first.CountEvents(EQvEventConnectionClosed, channel), 2U);
}

} // namespace
} // namespace test
