// Calls with aioice, an unrelated standard agent, which catches mistakes that two engines would share.
#include "tests/support/Call.h"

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
    const std::string agentSdp = TempPath("agent.sdp");
    const std::string engineSdp = TempPath("engine.sdp");
    WriteFile(script, kAgentScript);
    const auto agent = network.AddHost(call.agentNat)
                           .Start("/usr/bin/python3 " + script + " " + agentSdp + " " + engineSdp + " " +
                                  call.agentRole + " " + kTurnIp);
    ASSERT_TRUE(agent->WaitForOutput("gathered", 40s)) << agent->Output();

    WriteFile(engineSdp + ".new", call.engineOffers ? party.Offer() : party.Answer(ReadFile(agentSdp)));
    std::rename((engineSdp + ".new").c_str(), engineSdp.c_str());
    ASSERT_TRUE(!call.engineOffers || party.Accept(ReadFile(agentSdp)));

    ASSERT_TRUE(party.WaitFor(EQvEventICECheckCompleted)) << agent->Output();
    ASSERT_TRUE(agent->WaitForOutput("connected")) << agent->Output();
    ASSERT_TRUE(party.WaitFor(EQvEventConnectionTypeAvailable));
    EXPECT_EQ(party.ConnectionType(), call.type);
    EXPECT_TRUE(Delivers(engine, party.Main(), engine, party.Main(), RtpPacket(1)));
    EXPECT_TRUE(Delivers(engine, party.Rtcp(), engine, party.Rtcp(), RtcpPacket()));
    EXPECT_LE(engine.CountLogLines("Role changed to : "), 1u);
}

INSTANTIATE_TEST_SUITE_P(, IceInterop, testing::ValuesIn(kCases), [](const auto& call) { return call.param.name; });

} // namespace
} // namespace test
