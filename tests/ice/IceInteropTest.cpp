// Calls with unrelated agents, which catch mistakes that two engines would share: aioice speaks standard ICE, and
// libnice in its OC2007R2 mode speaks MS-ICE2.
#include "tests/ice/ScriptedPeer.h"

#include <map>
#include <set>
#include <sstream>

namespace test {
namespace {

// Writes its SDP, waits for the engine's, connects, and echoes what it receives on each component.
constexpr const char* kAgentScript = R"(
import aioice, asyncio, os, sys

async def echo(agent):
    while True:
        data, component = await agent.recvfrom()
        await agent.sendto(data, component)

async def main(own_path, engine_path, role, stun):
    agent = aioice.Connection(ice_controlling=role == "controlling", components=2, use_ipv6=False,
                              stun_server=(stun, 3478))
    await agent.gather_candidates()
    rtp, rtcp = agent.get_default_candidate(1), agent.get_default_candidate(2)
    lines = ["v=0", f"c=IN IP4 {rtp.host}", f"m=audio {rtp.port} RTP/AVP 0", f"a=rtcp:{rtcp.port}",
             f"a=ice-ufrag:{agent.local_username}", f"a=ice-pwd:{agent.local_password}"]
    lines += [f"a=candidate:{candidate.to_sdp()}" for candidate in agent.local_candidates]
    with open(own_path, "w") as own:
        own.write("\r\n".join(lines) + "\r\n")
    print("gathered", flush=True)

    while not os.path.exists(engine_path):
        await asyncio.sleep(0.01)
    for line in open(engine_path).read().splitlines():
        name, _, value = line.partition(":")
        if name == "a=ice-ufrag":
            agent.remote_username = value
        elif name == "a=ice-pwd":
            agent.remote_password = value
        elif name == "a=candidate":
            await agent.add_remote_candidate(aioice.Candidate.from_sdp(value))
    await agent.add_remote_candidate(None)
    await agent.connect()
    print("connected", flush=True)
    await echo(agent)

asyncio.run(main(*sys.argv[1:]))
)";

/// An agent that trades SDP through two files: it writes its own, prints "gathered", and reads the engine's once
/// that appears. It prints "connected" when its checks are done.
class Agent {
public:
    /// `command` is followed by the two paths and the role.
    Agent(const Host& host, const std::string& command, const std::string& role, const std::string& more = "")
        : m_process(host.Start(command + " " + m_ownSdp + " " + m_engineSdp + " " + role + more))
    {}

    [[nodiscard]] bool WaitUntilGathered() const { return m_process->WaitForOutput("gathered", 40s); }
    [[nodiscard]] bool WaitUntilConnected() const { return m_process->WaitForOutput("connected"); }
    std::string Sdp() const { return ReadFile(m_ownSdp); }
    void Read(const std::string& engineSdp) const
    {
        WriteFile(m_engineSdp + ".new", engineSdp);
        std::rename((m_engineSdp + ".new").c_str(), m_engineSdp.c_str());
    }
    std::string Output() const { return m_process->Output(); }

private:
    const std::string m_ownSdp = NewTempPath("agent.sdp");
    const std::string m_engineSdp = NewTempPath("engine.sdp");
    const std::unique_ptr<Process> m_process;
};

/// Offers or answers, and waits for both sides to finish their checks.
testing::AssertionResult Connect(Party& party, const Agent& agent, bool engineOffers)
{
    if (!agent.WaitUntilGathered())
        return testing::AssertionFailure() << "the agent did not gather:\n" << agent.Output();
    agent.Read(engineOffers ? party.Offer() : party.Answer(agent.Sdp()));
    if (engineOffers && !party.Accept(agent.Sdp()))
        return testing::AssertionFailure() << "the agent's answer was refused:\n" << agent.Sdp();
    if (!party.WaitFor(EQvEventICECheckCompleted) || !agent.WaitUntilConnected())
        return testing::AssertionFailure() << "no connection:\n" << agent.Output();
    return testing::AssertionSuccess();
}

struct InteropCase {
    const char* name;
    bool engineOffers;
    /// As the controlling side the agent nominates aggressively.
    const char* agentRole;
    Nat engineNat;
    Nat agentNat;
    EQvConnectionType type = EQvConnectionP2P;
};

const InteropCase kCases[] = {
    {"EngineOffers", true, "controlled", Nat::Cone, Nat::Cone},
    {"EngineAnswers", false, "controlling", Nat::Cone, Nat::Cone},
    {"EngineOffersFromASymmetricNat", true, "controlled", Nat::Symmetric, Nat::Open},
    {"EngineAnswersASymmetricNat", false, "controlling", Nat::Open, Nat::Symmetric},
    {"EngineOffersItsRelay", true, "controlled", Nat::Symmetric, Nat::Symmetric, EQvConnectionUdpRelay},
    {"EngineAnswersWithItsRelay", false, "controlling", Nat::Symmetric, Nat::Symmetric, EQvConnectionUdpRelay},
    {"BothThinkTheyControl", true, "controlling", Nat::Open, Nat::Open},
    {"NeitherThinksItControls", false, "controlled", Nat::Open, Nat::Open},
};

class IceInterop : public testing::TestWithParam<InteropCase> {};

TEST_P(IceInterop, BothComponentsCarryData)
{
    const InteropCase& call = GetParam();
    Network network;
    const Coturn coturn(network);
    Engine engine(network.AddHost(call.engineNat));
    engine.UseServers(coturn.Udp(), call.type == EQvConnectionP2P ? "" : coturn.Udp());
    engine.Detect();
    Party party(engine);

    const std::string script = TempPath("agent.py");
    WriteFile(script, kAgentScript);
    const Agent agent(network.AddHost(call.agentNat), "/usr/bin/python3 " + script, call.agentRole,
                      std::string(" ") + kTurnIp);
    ASSERT_TRUE(Connect(party, agent, call.engineOffers));
    ASSERT_TRUE(party.WaitFor(EQvEventConnectionTypeAvailable));
    EXPECT_EQ(party.ConnectionType(), call.type);
    EXPECT_TRUE(Delivers(engine, party.Main(), engine, party.Main(), RtpPacket(1)));
    EXPECT_TRUE(Delivers(engine, party.Rtcp(), engine, party.Rtcp(), RtcpPacket()));
    EXPECT_LE(engine.CountLogLines("Role changed to : "), 1u);
}

INSTANTIATE_TEST_SUITE_P(, IceInterop, testing::ValuesIn(kCases), [](const auto& call) { return call.param.name; });

/// Sends `count` packets on the channel and reads the agent's echoes of every one of them.
testing::AssertionResult EchoesEveryPacket(Engine& engine, int32_t channel, bool rtcp, int count = 20)
{
    std::set<std::string> missing;
    for (int sequence = 0; sequence < count; ++sequence) {
        std::string packet = rtcp ? RtcpPacket() + BigEndian16(sequence) : RtpPacket(static_cast<uint16_t>(sequence));
        engine.Send(channel, packet);
        missing.insert(std::move(packet));
        // Paced a little, as media is, so that a queue on the way cannot explain a loss.
        if (const auto echo = engine.Receive(channel, 20ms))
            missing.erase(echo->data);
    }
    while (!missing.empty()) {
        const auto echo = engine.Receive(channel);
        if (!echo)
            return testing::AssertionFailure()
                   << missing.size() << " of " << count << " packets on channel " << channel << " came not back";
        missing.erase(echo->data);
    }
    return testing::AssertionSuccess();
}

// The Microsoft dialect: the store in MS-OCS mode, and MS-ICE2 on the channels.
struct MsIceCase {
    const char* name;
    bool engineOffers;
    const char* agentRole;
    Nat engineNat;
};

const MsIceCase kMsIceCases[] = {
    {"EngineOffers", true, "controlled", Nat::Open},
    {"EngineAnswers", false, "controlling", Nat::Open},
    {"EngineOffersFromBehindAConeNat", true, "controlled", Nat::Cone},
    {"EngineAnswersFromBehindAConeNat", false, "controlling", Nat::Cone},
    {"BothThinkTheyControl", true, "controlling", Nat::Open},
    {"NeitherThinksItControls", false, "controlled", Nat::Open},
};

class MsIceInterop : public testing::TestWithParam<MsIceCase> {};

TEST_P(MsIceInterop, MediaFlowsBothWaysWithoutLoss)
{
    const MsIceCase& call = GetParam();
    Network network;
    const Coturn coturn(network);
    Engine engine(network.AddHost(call.engineNat), {.mode = EQvStoreModeMsOcs});
    engine->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsMode, 1);
    engine->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsUdpCandidates, 1);
    engine.UseServers(coturn.Udp(), "");
    engine.Detect();
    Party party(engine);

    // In this mode the agent's relay would speak MS-TURN, which coturn does not, and it drops its own reflexive
    // candidate, so it sits on an open network without servers.
    const Agent agent(network.AddHost(Nat::Open), BuildDirectory() + "/tests/nice-peer", call.agentRole);
    ASSERT_TRUE(Connect(party, agent, call.engineOffers));
    ASSERT_TRUE(party.WaitFor(EQvEventConnectionTypeAvailable));
    EXPECT_EQ(party.ConnectionType(), EQvConnectionP2P);
    // The agent is connected only once the engine has answered one of its checks, which it does after checking the
    // FINGERPRINT. When both sides claim the same role, the engine may finish on the agent's checks alone; otherwise
    // its own versioned checks are answered too.
    EXPECT_TRUE(engine.WaitForLog("Valid FINGERPRINT value found."));
    const bool rolesAgree = call.engineOffers == (std::string_view(call.agentRole) == "controlled");
    EXPECT_TRUE(!rolesAgree || engine.Logged("@ProcessResponse : valid FINGERPRINT value"));
    EXPECT_TRUE(EchoesEveryPacket(engine, party.Main(), false));
    EXPECT_TRUE(EchoesEveryPacket(engine, party.Rtcp(), true));
}

INSTANTIATE_TEST_SUITE_P(, MsIceInterop, testing::ValuesIn(kMsIceCases),
                         [](const auto& call) { return call.param.name; });

constexpr uint16_t kImplementationVersion = 0x8070;

/// The SDP with its candidates replaced by one of component 1 at `address`.
std::string WithOnlyCandidate(const std::string& sdp, const Address& address)
{
    std::istringstream lines(sdp);
    std::string result;
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("a=candidate:"))
            result += line + "\n";
    return result + CandidateLine(address);
}

TEST(MsIceChecks, ABrokenOrForgedCheckGetsNoSuccessAndChangesNothing)
{
    Network network;
    Engine engine(network.AddHost(), {.mode = EQvStoreModeMsOcs});
    engine->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsMode, 1);
    engine->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsUdpCandidates, 1);
    Party party(engine);

    // The agent's checks go to a socket of the test instead of the engine. The test passes one on unchanged, and
    // sends altered copies from a second socket, whose address the engine would check in turn if it took them.
    const Host& agentHost = network.AddHost(Nat::Open);
    agentHost.DropIncoming("ip saddr " + engine.GetHost().Ip());
    const UdpSocket tap(network.Servers(), 0, kSpareIp);
    const UdpSocket forger(network.Servers(), 0, kSpareIp);
    const Agent agent(agentHost, BuildDirectory() + "/tests/nice-peer", "controlled");
    ASSERT_TRUE(agent.WaitUntilGathered()) << agent.Output();
    const std::string offer = party.Offer();
    const Address engineAddress = DefaultAddress(offer);
    agent.Read(WithOnlyCandidate(offer, tap.Local()));
    ASSERT_TRUE(party.Accept(agent.Sdp()));

    std::optional<StunPacket> genuine;
    while (!genuine || !genuine->Has(kImplementationVersion)) {
        const auto datagram = tap.Receive();
        ASSERT_TRUE(datagram) << "no check from the agent:\n" << agent.Output();
        genuine = StunPacket::Parse(datagram->data);
    }
    ASSERT_TRUE(genuine->HasValidFingerprint());
    // The broken copy keeps the genuine check's id: its answer, had it one, would come before the forged one's.
    StunPacket broken = *genuine;
    broken.attributes.back().second[3] ^= 1;
    // Signed with a wrong password, and claiming control with the highest tie-breaker, which would take the role.
    StunPacket forged = genuine->Before(stun::kMessageIntegrity);
    std::erase_if(forged.attributes, [](const auto& attribute) { return attribute.first == stun::kIceControlled; });
    forged.Add(stun::kIceControlling, std::string(8, '\xff'));
    forged.id[15] ^= 1;
    forged.SignForMsIce2("not the password");

    struct Seen {
        std::map<std::string, int> answers;
        bool checkedBack = false;
    };
    // Takes in one datagram from the engine; false when none comes in time.
    const auto readOne = [&](const UdpSocket& socket, Seen& seen, Millis timeout = kPatience) {
        for (;;) {
            const auto datagram = socket.Receive(timeout);
            if (!datagram)
                return false;
            const auto packet = StunPacket::Parse(datagram->data);
            if (datagram->from != engineAddress || !packet)
                continue;
            if (packet->type == stun::kBinding)
                seen.checkedBack = true;
            else
                seen.answers[packet->id] = packet->type == stun::Success(stun::kBinding) ? 200 : packet->ErrorCode();
            return true;
        }
    };
    Seen atForger, atTap;
    forger.SendTo(broken.Bytes(), engineAddress);
    forger.SendTo(forged.Bytes(), engineAddress);
    while (!atForger.answers.contains(forged.id))
        ASSERT_TRUE(readOne(forger, atForger)) << "no answer to the forged check";
    EXPECT_EQ(atForger.answers[forged.id], 431);
    EXPECT_FALSE(atForger.answers.contains(genuine->id)) << "the broken check was answered";

    tap.SendTo(genuine->Bytes(), engineAddress);
    while (!atTap.answers.contains(genuine->id))
        ASSERT_TRUE(readOne(tap, atTap)) << "no answer to the agent's own check";
    EXPECT_EQ(atTap.answers[genuine->id], 200);
    // Triggered checks leave in turn: once the genuine check's own has come, one for the forger would have too.
    while (!atTap.checkedBack)
        ASSERT_TRUE(readOne(tap, atTap)) << "no triggered check after the genuine one";
    while (readOne(forger, atForger, 0ms)) {
    }
    EXPECT_FALSE(atForger.checkedBack) << "the engine learned an address from a check it refused";
    EXPECT_EQ(engine.CountLogLines("Role changed to : "), 0u);
}

} // namespace
} // namespace test
