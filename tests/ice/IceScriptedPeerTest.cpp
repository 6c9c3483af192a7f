// One engine against a peer that is silent, slow, forged or unusual.
#include "tests/ice/ScriptedPeer.h"

#include <gmock/gmock.h>

#include <future>

namespace test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The engine's checks carry this attribute with the medium's name and channel, as in "MCID:audio
// 1"; a signed check that names another medium is discarded.
constexpr uint16_t kMcid = 0x8052;
constexpr uint16_t kCandidateIdentifier = 0x8054;
constexpr uint16_t kImplementationVersion = 0x8070;
// The new role follows this prefix in the log, so counting the prefix alone counts changes in both
// directions.
constexpr const char* kRoleChanged = "Role changed to : ";

/// An engine with an audio medium of one channel, and a peer on an open host.
struct Scene {
    explicit Scene(Nat nat = Nat::Open, const EngineSettings& settings = {})
        : engine(network.AddHost(nat), settings), party(engine, {{.withRtcp = false}})
    {
        // `peer` is the last member, but it is already built when the constructor's body runs.
        engine.KeepSecret(peer.password);
    }

    /// The engine offers, and is given `answer`.
    void Call(const std::string& answer, bool isFinal = true)
    {
        // The peer must read the offer first: it needs the engine's user fragment and password for
        // its own checks, and the engine may start checking as soon as it has the answer.
        peer.Read(party.Offer());
        EXPECT_TRUE(party.Accept(answer, isFinal));
    }

    // The mirror of `Call`: the peer offers, so the engine starts as the controlled side. The peer
    // reads the answer before the engine is told that it was sent.
    void BeCalled(const std::string& offer)
    {
        peer.Read(party.Answer(offer));
        engine->MarkSuccessAnswerSent(party.session);
    }

    // This looks only at events that have already come and does not wait, so a false result means
    // something only after the engine has handled what was sent to it.
    bool Completed() const { return engine.CountEvents(EQvEventICECheckCompleted) > 0; }

    // The order of the members matters: the engine takes a host from the network and the party
    // takes the engine. Destruction runs the other way, so the network goes last.
    Network network;
    Engine engine;
    Party party;
    ScriptedPeer peer{network.Servers()};
};

TEST(IceScriptedPeer, ASilentPeerGetsSevenChecksAndThenTheCallFails)
{
    Scene scene;
    scene.peer.Read(scene.party.Offer());
    // The clock starts before the answer is accepted, so the time that `Accept` takes can only
    // lengthen the measured delays and cannot break the lower bounds.
    const auto start = Clock::now();
    ASSERT_TRUE(scene.party.Accept(scene.peer.Sdp()));

    const auto opener = scene.peer.socket.Receive();
    ASSERT_TRUE(opener);
    // The first packet is no check but a STUN message of type 0 with a body of 0x14 = 20 bytes.
    // Behind the 20-byte header stands one attribute of type 0: 4 bytes of type and length, then
    // the 16 characters of its text.
    EXPECT_EQ(opener->data.substr(0, 4), FromHex("0000 0014"));
    EXPECT_EQ(opener->data.substr(20), FromHex("0000 0010") + "InvalidAttribute");

    std::optional<ScriptedPeer::Check> first;
    // The gap between transmissions doubles from 100 ms to 3200 ms, which gives these sums. A
    // check may come 10 ms early for rounding of the clock, and up to 3 s late on a busy machine.
    for (const Millis due : {0ms, 100ms, 300ms, 700ms, 1500ms, 3100ms, 6300ms}) {
        const auto check = scene.peer.NextCheck();
        ASSERT_TRUE(check) << due.count();
        EXPECT_GE(Since(start), due - 10ms);
        EXPECT_LT(Since(start), due + 3s);
        first = first ? first : check;
        // A retransmission repeats the same bytes, transaction ID included, so an answer to one
        // copy answers them all.
        EXPECT_EQ(check->Bytes(), first->Bytes());
    }
    // The receiver's user fragment comes first and the sender's second. Likewise the check is
    // signed with the password of the peer that receives it.
    EXPECT_EQ(first->Get(stun::kUsername), "peer:" + scene.peer.engineUserFrag);
    // The top byte of an ICE priority is the type preference. 110 is the usual one for a
    // peer-reflexive candidate, which is what the peer would make of an unknown source address.
    EXPECT_EQ(first->GetNumber(stun::kPriority).value_or(0) >> 24, 110u);
    EXPECT_EQ(first->Get(stun::kIceControlling).value_or("").size(), 8u);
    EXPECT_EQ(first->Get(kMcid), "MCID:audio 1");
    EXPECT_FALSE(first->Has(stun::kUseCandidate));
    EXPECT_TRUE(first->IsSignedWith(scene.peer.password));
    EXPECT_TRUE(first->HasValidFingerprint());

    ASSERT_TRUE(scene.party.WaitFor(EQvEventConnectionTypeAvailable, 40s));
    // The last transmission is due at 6.3 s, but the pair is given up only about 30 s after the
    // start, so a late answer still has a chance.
    EXPECT_GE(Since(start), 29900ms);
    EXPECT_THAT(scene.engine.EventsOf(scene.party.session),
                ElementsAre(EQvEventICECheckStarted, EQvEventICECheckFailed, EQvEventConnectionTypeAvailable));
    EXPECT_EQ(scene.party.ConnectionType(), EQvConnectionFailed);
    // Nothing is left in the socket after the failure, so the seven transmissions above were all
    // of them.
    EXPECT_FALSE(scene.peer.NextCheck(0ms));
}

TEST(IceScriptedPeer, NominationAwaitsTheFinalAnswerAndItsFailureIsReported)
{
    Scene scene;
    scene.Call(scene.peer.Sdp(), false);
    scene.peer.Answer(scene.peer.NextCheck().value());
    // The check has succeeded, but the answer was not final, so the engine must hold its
    // nomination back. The final answer below releases it.
    ASSERT_TRUE(scene.engine.WaitForLog("so USE-CANDIDATE could NOT be sent"));

    ASSERT_TRUE(scene.party.Accept(scene.peer.Sdp()));
    ASSERT_TRUE(scene.peer.NextNomination());
    // The peer reads the nomination and leaves it unanswered. The earlier successful check does
    // not count as completion, so the result must be a failure.
    EXPECT_TRUE(scene.party.WaitFor(EQvEventICECheckFailed, 45s));
    EXPECT_FALSE(scene.Completed());
}

TEST(IceScriptedPeer, BadChecksAreRefusedAndTeachTheEngineNothing)
{
    Scene scene;
    scene.BeCalled(scene.peer.Sdp());
    // The stranger has its own socket but reads the same answer, so it knows the engine's address
    // and credentials. Only what each case spoils can lead to its refusal.
    ScriptedPeer stranger(scene.network.Servers());
    stranger.Read(scene.engine->GetSessionSDP(scene.party.session)->sdp);
    const auto nomination = [&] { return stranger.NewCheck(stun::kIceControlling).Add(stun::kUseCandidate); };
    // The signature is judged before the contents. The engine is the controlled side here, so a
    // check that also claims that role would be a conflict, yet with a wrong password it gets 401
    // and not 487. In the same way a forged version attribute is not believed.
    const struct {
        const char* story;
        StunPacket request;
        int error;
    } cases[] = {
        {"wrong password", nomination().Sign("wrong").AddFingerprint(), 401},
        {"unsigned", nomination().AddFingerprint(), 400},
        {"wrong user", stranger.Signed(StunPacket(stun::kBinding).Add(stun::kUsername, "other:peer")), 401},
        {"unknown attribute", stranger.Signed(nomination().Add(0x7777)), 420},
        {"forged role conflict", stranger.NewCheck(stun::kIceControlled).Sign("wrong").AddFingerprint(), 401},
        {"forged version", nomination().AddNumber(kImplementationVersion, 2).Sign("wrong").AddFingerprint(), 401},
    };
    for (const auto& entry : cases) {
        const auto response = stranger.Ask(entry.request);
        ASSERT_TRUE(response) << entry.story;
        EXPECT_EQ(response->ErrorCode(), entry.error) << entry.story;
    }
    // This check is signed correctly but names a medium the call does not have. It gets no
    // response at all, so it is sent without waiting for one and the log is read instead.
    stranger.socket.SendTo(stranger.Signed(nomination().Add(kMcid, "MCID:video 1")).Bytes(), stranger.engineAddress);
    EXPECT_TRUE(scene.engine.WaitForLog("Discarding Binding Request"));

    const auto response = scene.peer.Ask(scene.peer.Signed(scene.peer.NewCheck(stun::kIceControlling)));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetXorAddress(stun::kXorMappedAddress), scene.peer.socket.Local());
    EXPECT_TRUE(response->IsSignedWith(scene.peer.enginePassword));
    EXPECT_TRUE(response->HasValidFingerprint());
    ASSERT_TRUE(scene.peer.Nominate());
    ASSERT_TRUE(scene.peer.AnswerUntilComplete(scene.party));
    EXPECT_TRUE(scene.peer.GetsMediaFrom(scene.party));
    // The real call has completed by now, so a triggered check towards the stranger would have had
    // time to arrive.
    EXPECT_FALSE(stranger.socket.Receive(0ms));
    EXPECT_FALSE(scene.engine.Logged("New Triggered Check"));
    EXPECT_FALSE(scene.engine.Logged(kRoleChanged));
}

TEST(IceScriptedPeer, ForgedResponsesChangeNothing)
{
    Scene scene;
    scene.Call(scene.peer.Sdp());
    const ScriptedPeer& peer = scene.peer;
    const UdpSocket elsewhere(scene.network.Servers());
    const auto forge = [&](const ScriptedPeer::Check& check) {
        // Both kinds of response are tried unsigned, with a wrong password, and with the right
        // password from another address. The wrong signature goes on a copy, because the last line
        // signs `response` itself. None may count, though the transaction ID is right each time.
        for (StunPacket response : {check.Error(487), ScriptedPeer::SuccessFor(check)}) {
            peer.Reply(check, response);
            peer.Reply(check, StunPacket(response).Sign("wrong"));
            elsewhere.SendTo(response.Sign(peer.password).Bytes(), check.from);
        }
        // Even a signed error from the right address must not end the check: the genuine answer
        // that follows has to succeed still.
        peer.Reply(check, check.Error(400).Sign(peer.password));
        return peer.Synchronise();
    };

    const auto check = peer.NextCheck().value();
    ASSERT_TRUE(forge(check));
    EXPECT_FALSE(scene.engine.Logged("SendUseCandidate"));
    peer.Answer(check);
    // Only the genuine answer lets the engine go on to nominate, and the nomination then faces the
    // same forgeries.
    const auto nomination = peer.NextNomination().value();
    ASSERT_TRUE(forge(nomination));
    // A late answer to the first check is no answer to the nomination.
    peer.Answer(check);
    ASSERT_TRUE(peer.Synchronise());
    EXPECT_FALSE(scene.Completed());
    EXPECT_FALSE(scene.engine.Logged(kRoleChanged));

    peer.Answer(nomination);
    EXPECT_TRUE(scene.party.WaitFor(EQvEventICECheckCompleted));
}

TEST(IceScriptedPeer, ARoleGivenUpAfterAConflictStaysGivenUp)
{
    Scene scene;
    scene.Call(scene.peer.Sdp(), false);
    const ScriptedPeer& peer = scene.peer;
    auto check = peer.NextCheck().value();
    peer.Reply(check, check.Error(487).Sign(peer.password));
    // Copies of the first check may still be waiting in the socket with the old role, so these are
    // skipped until a check with the new one arrives.
    while (check.Has(stun::kIceControlling))
        check = peer.NextCheck().value();
    EXPECT_TRUE(check.Has(stun::kIceControlled));

    // Neither the peer's checks nor the final answer make it the controller again: with this tie-breaker it would
    // object.
    ASSERT_TRUE(peer.Nominate());
    ASSERT_TRUE(scene.party.Accept(peer.Sdp()));
    ASSERT_TRUE(peer.Nominate());
    ASSERT_TRUE(peer.AnswerUntilComplete(scene.party));
    // One change is the one forced by the 487. A second would mean that the role had flipped back,
    // and the peer's nominations before and after the final answer would then conflict with it.
    EXPECT_EQ(scene.engine.CountLogLines(kRoleChanged), 1u);
}

TEST(IceScriptedPeer, TheTieBreakerSettlesAConflictInThePeersCheck)
{
    Scene scene;
    scene.BeCalled(scene.peer.Sdp());
    const ScriptedPeer& peer = scene.peer;
    // The engine is controlled because it was called, and the peer claims the same role. With the
    // higher tie-breaker the peer keeps it, and the 487 tells the peer to switch. With the lower
    // one the engine switches itself and answers normally, for which `ErrorCode` gives 0.
    EXPECT_EQ(peer.Ask(peer.Signed(peer.NewCheck(stun::kIceControlled, kHighTieBreaker))).value().ErrorCode(), 487);
    EXPECT_FALSE(scene.engine.Logged(kRoleChanged));
    EXPECT_EQ(peer.Ask(peer.Signed(peer.NewCheck(stun::kIceControlled, kLowTieBreaker))).value().ErrorCode(), 0);
    EXPECT_TRUE(peer.AnswerUntilComplete(scene.party));
    EXPECT_TRUE(scene.engine.Logged(std::string(kRoleChanged) + "Controller"));
}

TEST(IceScriptedPeer, TheAnswererNominatesForALitePeer)
{
    Scene scene;
    scene.BeCalled("a=ice-lite\r\n" + scene.peer.Sdp());
    // The peer only answers and does not nominate, so completion shows that the engine took the
    // controlling role although it was called.
    EXPECT_TRUE(scene.peer.AnswerUntilComplete(scene.party));
    EXPECT_TRUE(scene.peer.GetsMediaFrom(scene.party));
}

TEST(IceScriptedPeer, ALostNominationIsRepeatedFromBehindANat)
{
    Scene scene(Nat::Symmetric);
    scene.Call(scene.peer.Sdp());
    // The first nomination is read and dropped, so the call can complete only through a repeated
    // one. `lost.from` is the source the peer saw, which is the NAT's outer address.
    const auto lost = scene.peer.NextNomination().value();
    ASSERT_TRUE(scene.peer.AnswerUntilComplete(scene.party));
    EXPECT_THAT(scene.engine.Take(scene.engine->GetLocalAddress(scene.party.Main())),
                HasSubstr("firewall " + lost.from.ip + " " + std::to_string(lost.from.port)));
    EXPECT_TRUE(scene.peer.GetsMediaFrom(scene.party));
}

TEST(IceScriptedPeer, BehindANatTheNominationMayComeBeforeOrAfterTheResponse)
{
    for (const bool nominateFirst : {true, false}) {
        SCOPED_TRACE(nominateFirst);
        Scene scene(Nat::Cone);
        scene.BeCalled(scene.peer.Sdp());
        const auto check = scene.peer.NextCheck().value();
        // Behind the NAT the peer has to send to the mapping that the engine's check came from.
        scene.peer.engineAddress = check.from;
        // If the nomination comes second, the check is answered here and again below, so a
        // repeated response must do no harm either.
        if (!nominateFirst)
            scene.peer.Answer(check);
        ASSERT_TRUE(scene.peer.Nominate());
        scene.peer.Answer(check);
        EXPECT_TRUE(scene.party.WaitFor(EQvEventICECheckCompleted));
    }
}

TEST(IceScriptedPeer, OneNominationFromAnAddressThatWasNotOfferedIsEnough)
{
    Scene scene;
    scene.BeCalled(scene.peer.Sdp());
    ScriptedPeer mapped(scene.network.Servers());
    mapped.Read(scene.engine->GetSessionSDP(scene.party.session)->sdp);
    // The offered peer stays silent, so completion can come only over the address learnt from this
    // request. It is sent once, so the engine must remember it while it checks the new pair.
    ASSERT_TRUE(mapped.Nominate());
    ASSERT_TRUE(mapped.AnswerUntilComplete(scene.party));
    EXPECT_TRUE(mapped.GetsMediaFrom(scene.party));
}

TEST(IceScriptedPeer, NominationWaitsHalfASecondForABetterPair)
{
    Scene scene;
    const ScriptedPeer silent(scene.network.Servers());
    scene.Call(scene.peer.Sdp(CandidateLine(silent.socket.Local()), 1000));
    // The check to the better pair is out and stays unanswered, so the engine has a reason to wait
    // when the lesser pair succeeds.
    ASSERT_TRUE(silent.NextCheck());
    const auto check = scene.peer.NextCheck().value();
    // The time is taken before the answer is sent, so the wait measured cannot come out too short.
    // The bound of 490 ms is half a second less 10 ms of slack.
    const auto answered = Clock::now();
    scene.peer.Answer(check);
    ASSERT_TRUE(scene.peer.NextNomination());
    EXPECT_GE(Since(answered), 490ms);
}

TEST(IceScriptedPeer, OnlyTheBest25PairsAreCheckedOneToATick)
{
    Scene scene;
    // A list does not move its elements as it grows, so each peer keeps its place and its socket.
    std::list<ScriptedPeer> better;
    std::string lines;
    for (uint32_t i = 0; i < 25; ++i)
        lines += CandidateLine(better.emplace_back(scene.network.Servers()).socket.Local(), 900 - i);
    const auto start = Clock::now();
    scene.Call(scene.peer.Sdp(lines, 1));
    ASSERT_TRUE(better.back().NextCheck());
    // The 25th pair starts 24 ticks after the first, so 2300 ms means that the ticks are about 96
    // ms apart or more. The scene's own peer, with priority 1, is the 26th pair and gets nothing.
    EXPECT_GE(Since(start), 2300ms);
    // By the last pair's third transmission there have been further ticks.
    ASSERT_TRUE(better.back().NextCheck() && better.back().NextCheck());
    EXPECT_FALSE(scene.peer.NextCheck(0ms));
}

TEST(IceScriptedPeer, ARestartByThePeerIsPacedPastADeadPairAndMovesTheMedia)
{
    Scene scene;
    scene.BeCalled(scene.peer.Sdp());
    ASSERT_TRUE(scene.peer.Nominate());
    ASSERT_TRUE(scene.peer.AnswerUntilComplete(scene.party));
    // The first round must be over, thread included, before the restart; the later waits therefore
    // ask for the second occurrence.
    ASSERT_TRUE(scene.engine.WaitForLog("Stopped ICE processing thread"));

    // The new name and socket give the restart other credentials and another address. Its offer
    // also lists a silent address, which must not keep the working pair from its turn.
    ScriptedPeer moved(scene.network.Servers(), "moved");
    moved.Read(scene.party.Answer(moved.Sdp(CandidateLine({kSilentIp, 9}), 1000)));
    const auto check = moved.NextCheck().value();
    EXPECT_TRUE(check.IsSignedWith(moved.password));
    moved.Answer(check);
    ASSERT_TRUE(moved.Nominate());
    ASSERT_TRUE(scene.party.WaitFor(EQvEventConnectionTypeAvailable, kPatience, 2));
    EXPECT_TRUE(moved.GetsMediaFrom(scene.party));
    EXPECT_TRUE(scene.engine.WaitForLog("Stopped ICE processing thread", kPatience, 2));
}

TEST(IceScriptedPeer, ChecksThatKeepAnEstablishedPathAliveDoNotPileUp)
{
    Scene scene;
    scene.Call(scene.peer.Sdp());
    ASSERT_TRUE(scene.peer.AnswerUntilComplete(scene.party));
    scene.Call(scene.peer.Sdp());

    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(scene.peer.Ask(scene.peer.Signed(scene.peer.NewCheck(stun::kIceControlled))));
    EXPECT_TRUE(scene.peer.GetsMediaFrom(scene.party));
    // Each of the five checks was answered before this count. One may be kept as an early check,
    // but the repeats must not each add another.
    EXPECT_LE(scene.engine.CountLogLines("Early check is added"), 1u);
}

TEST(IceScriptedPeer, AnOfferThatNamesARunningCheckWaitsForItButNotForEver)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        Scene scene;
        scene.BeCalled(scene.peer.Sdp());
        const auto check = scene.peer.NextCheck().value();
        // In the peer's offer this attribute names the engine's own address, as seen on the check
        // that is still unanswered.
        const std::string offer =
            scene.peer.Sdp("a=remote-candidates:1 " + check.from.ip + " " + std::to_string(check.from.port) + "\r\n");
        // `Answer` blocks, so it runs on its own thread. The future is declared after all that the
        // lambda refers to, and its destructor waits for the thread, so an early return from the
        // test leaves no dangling reference.
        auto answer = std::async(std::launch::async, [&] { return scene.party.Answer(offer); });
        ASSERT_TRUE(scene.engine.WaitForLog("SDP indicates ICE support", kPatience, 2));
        // The answer is still held back after 200 ms. With the check answered it is released by
        // the result; otherwise it must come by itself, and the log line about the highest
        // priority check stays absent.
        EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
        if (answered)
            scene.peer.Answer(check);
        EXPECT_THAT(answer.get(), HasSubstr("a=candidate:"));
        EXPECT_EQ(scene.engine.Logged("Highest priority check is set to"), answered);
        ASSERT_TRUE(scene.peer.Nominate());
        EXPECT_TRUE(scene.peer.AnswerUntilComplete(scene.party));
    }
}

TEST(IceScriptedPeer, OfForkedAnswersTheFinalOneGetsTheMedia)
{
    Scene scene;
    ScriptedPeer other(scene.network.Servers(), "other");
    const std::string offer = scene.party.Offer();
    scene.peer.Read(offer);
    other.Read(offer);
    ASSERT_TRUE(scene.party.Accept(other.Sdp(), false, "other"));
    ASSERT_TRUE(scene.party.Accept(scene.peer.Sdp(), false, "peer"));
    // Both forks read one offer, but each has its own password. The engine must therefore sign
    // each check for the right fork and accept checks from both before either answer is final.
    for (const ScriptedPeer* fork : {&other, &scene.peer}) {
        const auto check = fork->NextCheck().value();
        EXPECT_TRUE(check.IsSignedWith(fork->password));
        fork->Answer(check);
        EXPECT_EQ(fork->Ask(fork->Signed(fork->NewCheck(stun::kIceControlled))).value().ErrorCode(), 0);
    }
    // One success for each fork, and neither may be nominated yet.
    EXPECT_EQ(scene.engine.CountLogLines("so USE-CANDIDATE could NOT be sent"), 2u);

    // The other fork's checks keep arriving while its ICE objects are dropped.
    const Loop pester([&] {
        other.Ask(other.Signed(other.NewCheck(stun::kIceControlled)), 1ms);
        return true;
    });
    ASSERT_TRUE(scene.party.Accept(scene.peer.Sdp(), true, "peer"));
    ASSERT_TRUE(scene.peer.AnswerUntilComplete(scene.party));
    EXPECT_TRUE(scene.peer.GetsMediaFrom(scene.party));
}

TEST(IceScriptedPeer, AChannelCanCloseWhileChecksRunBothWays)
{
    Scene scene;
    scene.Call(scene.peer.Sdp());
    const ScriptedPeer& peer = scene.peer;
    {
        const Loop pester([&] {
            peer.Ask(peer.Signed(peer.NewCheck(stun::kIceControlled)), 1ms);
            return true;
        });
        // Five responses show that the peer's checks are being served, so the close falls in the
        // middle of traffic both ways. The loop ends with the block, after the close.
        ASSERT_TRUE(scene.engine.WaitForLog("Sending ICE check response", kPatience, 5));
        EXPECT_TRUE(scene.engine->Close(scene.party.Main()));
    }
    EXPECT_TRUE(scene.engine.WaitForLog("Stopped ICE processing thread"));
    EXPECT_TRUE(scene.engine->CloseSession(scene.party.session));
}

TEST(IceScriptedPeer, BadLinesAndUnknownNamesSpoilNothingElse)
{
    Scene scene;
    const Dnsmasq dns(scene.network, "--host-record=peer.example.test," + scene.peer.socket.Local().ip);
    const UdpSocket local(scene.engine.GetHost(), 0, "0.0.0.0");
    const ScriptedPeer video(scene.network.Servers(), "video");
    ScriptedPeer named(scene.network.Servers());
    // The unusable candidates have higher priorities than the named one, so the engine has to get
    // past them. The video section brings its own password and candidate, which must not leak into
    // the audio medium.
    scene.Call(scene.peer.Sdp(CandidateLine({"missing.example.test", local.Local().port}, 900) +
                                  CandidateLine({"0.0.0.0", local.Local().port}, 800) + "a=candidate:1 1 UDP\r\n" +
                                  CandidateLine({"peer.example.test", named.socket.Local().port}, 700) +
                                  "m=video 49170/2 RTP/AVP 31\r\nc=IN IP4 203.0.113.9\r\na=ice-pwd:" + video.password +
                                  "\r\n" + CandidateLine(video.socket.Local()),
                              1));
    // Only `named` answers, so the call completes through the candidate whose host name was looked
    // up.
    ASSERT_TRUE(named.AnswerUntilComplete(scene.party));
    EXPECT_TRUE(named.GetsMediaFrom(scene.party));
    EXPECT_FALSE(local.Receive(0ms));
    EXPECT_FALSE(video.socket.Receive(0ms));
}

TEST(IceScriptedPeer, WithoutIceRtcpGoesToTheMediumsOwnAddress)
{
    Network network;
    Engine engine(network.AddHost());
    Party party(engine);
    const UdpSocket rtcp(network.Servers(), 5001, kSpareIp);
    ASSERT_NE(party.Offer(), "");
    // The address of the medium overrides that of the session, which is silent here. RTCP goes to
    // the port after the audio port, 5000 + 1 = 5001, where the socket listens.
    ASSERT_TRUE(party.Accept(std::string("c=IN IP4 ") + kSilentIp + "\r\nm=audio 5000 RTP/AVP 0\r\nc=IN IP4 " +
                             kSpareIp + "\r\n"));
    engine.Send(party.Rtcp(), RtcpPacket());
    EXPECT_TRUE(rtcp.Receive());
    EXPECT_EQ(engine->GetSessionProperty(party.session, EQvSessionPropertyIceInUse), 0u);
    EXPECT_EQ(engine.CountEvents(EQvEventICECheckStarted), 0u);
}

TEST(IceScriptedPeer, AnMsPeerGetsBothFormsUntilItShowsItsVersion)
{
    Network network;
    Engine engine(network.AddHost(), {.mode = EQvStoreModeMsOcs});
    engine->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsMode, 1);
    engine->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsUdpCandidates, 1);
    Party party(engine, {{.withRtcp = false}});
    ScriptedPeer peer(network.Servers(), "abc");
    peer.Read(party.Answer(peer.Sdp()));

    // Each check goes out in two forms, the MS one first. They have different transaction IDs, so
    // an answer to one is no answer to the other.
    const auto ms = peer.NextCheck().value();
    const auto plain = peer.NextCheck().value();
    EXPECT_EQ(ms.GetNumber(kImplementationVersion), 2u);
    EXPECT_TRUE(ms.Has(kCandidateIdentifier));
    EXPECT_FALSE(plain.Has(kImplementationVersion));
    EXPECT_NE(ms.id, plain.id);
    EXPECT_TRUE(ms.HasValidFingerprint() && ms.IsSignedForMsIce2(peer.password));
    EXPECT_FALSE(plain.Has(stun::kFingerprint));

    // The second request is a marker: replies are read until the one with its ID, and those before
    // it with the ID of `request` are counted. This relies on replies in the order of the
    // requests. The 16 bytes from offset 4 are the magic cookie and the transaction ID.
    const auto countResponses = [&](const StunPacket& request) {
        peer.socket.SendTo(request.Bytes(), peer.engineAddress);
        const StunPacket last = StunPacket(stun::kBinding);
        peer.socket.SendTo(last.Bytes(), peer.engineAddress);
        int count = 0;
        for (std::string id; id != last.id; count += id == request.id)
            id = peer.socket.Receive().value().data.substr(4, 16);
        return count;
    };
    const auto versioned = [&] { return peer.NewCheck(stun::kIceControlling).AddNumber(kImplementationVersion, 2); };
    const auto unversioned = [&] { return peer.NewCheck(stun::kIceControlling).SignForMsIce2(peer.enginePassword); };
    // A version under a forged signature must teach the engine nothing, so the plain check after
    // it still gets both forms of response. A properly signed version brings the count to 1, and
    // it stays 1 for later checks without a version.
    countResponses(versioned().SignForMsIce2("forged"));
    EXPECT_EQ(countResponses(unversioned()), 2);
    EXPECT_EQ(countResponses(versioned().SignForMsIce2(peer.enginePassword)), 1);
    EXPECT_EQ(countResponses(unversioned()), 1);
    const StunPacket answer = peer.Ask(versioned().SignForMsIce2(peer.enginePassword)).value();
    EXPECT_EQ(answer.GetNumber(kImplementationVersion), 2u);
    EXPECT_TRUE(answer.HasValidFingerprint() && answer.IsSignedForMsIce2(peer.enginePassword));
}

TEST(IceScriptedPeer, PairsThatWaitForATcpConnectionHoldNoOthersUp)
{
    Network network;
    const Coturn coturn(network);
    Engine engine(network.AddHost());
    engine.UseServers(coturn.Udp(), coturn.Tcp());
    engine.Detect();
    Party party(engine, {{.withRtcp = false, .tcpPort = kQvAnyPort}});
    ScriptedPeer peer(network.Servers());
    const TcpListener listener(network.Servers(), 0, kSpareIp);
    // The remote candidates are passive, so the engine has to open each connection itself.
    const auto passive = [](const Address& address, uint32_t priority, const std::string& type) {
        return CandidateLine(address, priority, "TCP", type + " tcptype passive");
    };
    const std::string offer = party.Offer();
    // Without an active relay candidate in the offer there would be no relay pair to wait for, and
    // the end of the test would prove nothing.
    ASSERT_THAT(offer, testing::ContainsRegex("typ relay[ a-z0-9.]*tcptype active"));
    peer.Read(offer);
    ASSERT_TRUE(party.Accept(peer.Sdp(passive({kSilentIp, 9}, 900, "host") + passive({kSpareIp, 9}, 800, "host") +
                                          passive(listener.Local(), 700, "host") + passive({kSpareIp, 7}, 600, "relay"),
                                      1)));

    // One socket dials a silent address, then a closed port, then this one.
    auto stream = listener.Accept();
    ASSERT_TRUE(stream);
    // On TCP a two-byte length comes before each STUN message, so the length is read first and
    // then exactly that many bytes.
    const auto check = StunPacket::Parse(stream->ReceiveExactly(ReadNumber(stream->ReceiveExactly(2), 0, 2)));
    EXPECT_TRUE(check && check->IsSignedWith(peer.password));
    // The offerer's relay pair waits for a connection that never comes, ahead of the UDP pair.
    ASSERT_TRUE(peer.AnswerUntilComplete(party));
    EXPECT_TRUE(engine.Logged("as QVE is caller aborting this request"));
}

} // namespace
} // namespace test
