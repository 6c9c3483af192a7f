// The example programs, run as a user would run them.
#include "tests/call/CallNetwork.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

// Runs the built programs as child processes and judges them by their exit code and what they
// print. Start composes the shell command, Call runs an answerer and an offerer that must connect,
// and ExpectFailure runs one program that must end with code 1 and a one-line reason. The two ends
// of a call exchange their descriptions through a.sdp and b.sdp in the temporary directory, one
// side writing what the other reads.
constexpr auto kCallTime = 45s;

class QvCall : public testing::Test {
protected:
    static std::unique_ptr<Process> Start(const Host& host, const std::string& arguments)
    {
        // The file names in the arguments are relative, hence the cd. With exec the program
        // replaces the shell, so the exit code that Wait returns is its own.
        return host.Start("cd " + TempPath("") + "; export QV_TURN_PASSWORD=" + kTurnPassword + " QV_PROXY_PASSWORD=" +
                          kProxyPassword + "; exec " + BuildDirectory() + "/qv-call " + arguments);
    }

    /// Between a host behind `nat` and an answerer behind a cone NAT. Returns what the offerer printed.
    std::string Call(Nat nat, const std::string& bothOptions, const std::string& offererOptions = "")
    {
        // Declared before the programs, so that it is destroyed after them.
        const Coturn coturn(network);
        const std::string list = "'" + coturn.Udp() + coturn.TcpOnTlsPort() + "'";
        const std::string options = " --stun " + list + " --turn " + list + " --user " + kTurnUser + " " + bothOptions;
        // The first file is the one a program writes, the second the one it reads, so the two
        // sides name them in opposite order.
        const auto answerer = Start(network.AddHost(Nat::Cone), "answer b.sdp a.sdp" + options);
        const auto offerer = Start(network.AddHost(nat), "offer a.sdp b.sdp" + options + " " + offererOptions);
        EXPECT_EQ(offerer->Wait(kCallTime), 0) << offerer->Output() << answerer->Output();
        // A wait of zero just polls: the answerer must still be running when the offerer is done.
        EXPECT_EQ(answerer->Wait(0ms), std::nullopt) << answerer->Output();
        return offerer->Output();
    }

    static void ExpectFailure(const Host& host, const std::string& arguments, const std::string& reason)
    {
        SCOPED_TRACE(arguments);
        const auto program = Start(host, arguments);
        EXPECT_EQ(program->Wait(kCallTime), 1);
        // The pattern has to match the whole output, so a second line would fail it. The reason
        // becomes part of the pattern, where a dot matches any character.
        EXPECT_THAT(program->Output(), MatchesRegex("qv-call: [^\n]*" + reason + "[^\n]*\n"));
    }

    Network network;
};

TEST_F(QvCall, MeasuresADirectCallBetweenTwoNats)
{
    EXPECT_THAT(Call(Nat::Cone, ""),
                MatchesRegex("connection: P2P\nloss: 0 of 50 packets\nmedian round trip: [0-9.]+ ms\n"));
    // In a candidate line the component number comes before the transport, and component 2 is
    // RTCP.
    EXPECT_THAT(ReadFile(TempPath("a.sdp")), HasSubstr(" 2 UDP "));
}

TEST_F(QvCall, IsRelayedFromBehindASymmetricNatWithoutRtcp)
{
    EXPECT_THAT(Call(Nat::Symmetric, "--no-rtcp"), HasSubstr("connection: UDP Relay\n"));
    EXPECT_THAT(ReadFile(TempPath("a.sdp")), testing::Not(HasSubstr(" 2 UDP ")));
}

TEST_F(QvCall, GoesThroughAWebProxy)
{
    const Tinyproxy proxy(network);
    // The proxy options go to the offerer alone; the answerer keeps its cone NAT.
    EXPECT_THAT(Call(Nat::ProxyOnly, "", "--proxy '" + Tinyproxy::Entry() + "' --proxy-user " + kProxyUser),
                HasSubstr("connection: HTTP Relay\n"));
}

TEST_F(QvCall, SaysInOneLineWhatIsWrongWithItsInput)
{
    const Host& host = network.AddHost();
    WriteFile(TempPath("junk.sdp"), "no session description");
    const std::pair<const char*, const char*> cases[] = {
        {"", "usage"},
        {"dial a.sdp b.sdp", "usage"},
        {"offer a.sdp b.sdp --loud", "unknown option --loud"},
        {"offer a.sdp b.sdp --turn", "--turn needs a value"},
        {"offer a.sdp b.sdp --stun example.test:3478", "--stun takes entries"},
        {"offer missing/a.sdp b.sdp", "cannot write missing/a.sdp"},
        {"offer a.sdp junk.sdp", "the answer is not usable"},
        {"answer b.sdp junk.sdp", "the offer is not usable"},
    };
    for (const auto& [arguments, reason] : cases)
        ExpectFailure(host, arguments, reason);
}

TEST_F(QvCall, FailsBetweenTwoNatsWithoutServers)
{
    const auto answerer = Start(network.AddHost(Nat::Cone), "answer b.sdp a.sdp");
    ExpectFailure(network.AddHost(Nat::Cone), "offer a.sdp b.sdp", "no path to the peer");
    EXPECT_EQ(answerer->Wait(kCallTime), 1) << answerer->Output();
}

TEST_F(QvCall, FailsWhenThePeerDoesNotEcho)
{
    const auto offerer = Start(network.AddHost(), "offer a.sdp b.sdp");
    Engine engine(network.AddHost());
    Party mute(engine);
    ASSERT_TRUE(WaitUntil([] { return !ReadFile(TempPath("a.sdp")).empty(); }));
    // Written under another name and then renamed, so that the offerer cannot read a half-written
    // b.sdp.
    WriteFile(TempPath("b.part"), mute.Answer(ReadFile(TempPath("a.sdp"))));
    std::rename(TempPath("b.part").c_str(), TempPath("b.sdp").c_str());
    EXPECT_EQ(offerer->Wait(kCallTime), 1);
    EXPECT_THAT(offerer->Output(), HasSubstr("qv-call: no media came back\n"));
}

TEST(Demo, MakesACallWithNothingButTheLoopbackInterface)
{
    Process demo("exec " + BuildDirectory() + "/qv-demo");
    EXPECT_EQ(demo.Wait(kCallTime), 0);
    // Each text is looked for on its own, so their order is not checked.
    for (const char* text : {"alice offers:\nv=0", "bob answers:\nv=0", "bob: EQvEventICECheckCompleted", "path: P2P",
                             "median round trip: "})
        EXPECT_THAT(demo.Output(), HasSubstr(text));
}

} // namespace
} // namespace test
