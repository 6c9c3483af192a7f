#include "store/QvServerInfo.h"
#include "tests/store/StoreFixture.h"

namespace test {
namespace {

using Settings = StoreFixture;

TEST(PortRanges, InternalAndMediaRangesKeepOutOfEachOther)
{
    constexpr auto kInternal = &CQorvaneInterface::SetPortRange;
    constexpr auto kMedia = &CQorvaneInterface::SetMediaPortRange;
    const struct {
        decltype(&CQorvaneInterface::SetPortRange) set;
        int bottom;
        int top;
        const char* transport;
        bool accepted;
    } steps[] = {
        {kInternal, 1, 65535, "udp", false},     {kMedia, 0, 100, "udp", false},
        {kMedia, 5000, 4000, "tcp", false},      {kInternal, 5000, 6000, "UDP", false},
        {kMedia, 5000, 6000, "tls", false},      {kMedia, 10000, 20000, "udp", true},
        {kInternal, 20000, 30000, "udp", false}, {kInternal, 20000, 20000, "tcp", true},
        {kMedia, 10000, 20000, "tcp", false},    {kInternal, 30000, 40000, "udp", true},
        {kMedia, 35000, 36000, "udp", false},    {kMedia, 25000, 50000, "udp", true},
    };
    Engine engine;
    for (const auto& step : steps)
        EXPECT_EQ((engine.Interface().*step.set)(step.bottom, step.top, Text(step.transport)), step.accepted)
            << step.bottom << ".." << step.top << " " << step.transport;
}

TEST(ServerInfo, OnlyARealChangeMakesDetectionStartOver)
{
    CQvServerInfo info(/*msOcsMode=*/false);
    QvServerEntry entry = {"public a 1 udp;"};
    entry.AddAddress(IpPort(1, 1), EQvServerTransport::Udp, {500, 7, 16});
    const std::function<void()> changes[] = {
        [&] { info.SetStunUsernamePassword("user", "password"); },
        [&] { info.SetTurnAuthenticationToken("token"); },
        [&] { info.SetStunUsernameEnabled(false); },
        [&] {
            entry.listText += "public unresolved 1 udp;";
            info.SetTurnServerEntry(entry);
        },
    };
    EXPECT_TRUE(info.TakeChanged());
    for (const auto& change : changes) {
        change();
        EXPECT_TRUE(info.TakeChanged());
        change();
        EXPECT_FALSE(info.TakeChanged());
    }
}

TEST(ServerInfo, AuthenticationCanBeSwitchedOffExceptInMsOcsMode)
{
    for (const bool msOcs : {false, true}) {
        CQvServerInfo info(msOcs);
        info.SetTurnAuthenticationToken("token");
        info.DisableAllTurnAuthentication();
        EXPECT_EQ(info.HasTurnAuthenticationToken(), !msOcs);
        EXPECT_EQ(info.IsAuthenticationEnforced(), msOcs);
        info.SetStunUsernamePassword("YWxpY2U=", "eA==");
        EXPECT_TRUE(info.IsAuthenticationEnforced());
        EXPECT_EQ(info.GetStunUsername(), msOcs ? "alice" : "YWxpY2U=");
    }
}

TEST_F(Settings, TheSystemProxyIsAdoptedAndAFailedLookupOfItIsRepeated)
{
    const Coturn coturn(network);
    const Tinyproxy proxy(network, {.authenticate = false});
    const std::string entry = ServerEntry("proxy.example.test", kProxyPort, "tcp");
    const auto detect = [&](Engine& engine) {
        engine.UseServers("", coturn.TcpOnTlsPort());
        return engine.Detect(kProbesOnly);
    };
    setenv("https_proxy", "http://proxy.example.test:8888", 1);
    Engine early(network.AddHost());
    const Dnsmasq dns(network, std::string("--host-record=proxy.example.test,") + kProxyIp);
    Engine late(network.AddHost());
    unsetenv("https_proxy");

    EXPECT_EQ(late.Take(late->GetHTTPProxy(late.Store())), entry);
    EXPECT_EQ(detect(late), EQvOverallFirewallProxyOnly);
    EXPECT_EQ(detect(early), EQvOverallFirewallTcpOnly);
    early->SetHTTPProxyServer(early.Store(), Text(entry), Text(""), Text(""), Text(""));
    EXPECT_EQ(detect(early), EQvOverallFirewallProxyOnly);
}

} // namespace
} // namespace test
