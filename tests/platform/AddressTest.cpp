#include "Sources/pal/SystemSettings.h"
#include "tests/platform/PlatformTest.h"
#include "tests/support/Servers.h"

#include <set>

namespace test {
namespace {

using namespace testing;
using PAL::MakeIpv4;

std::vector<std::string> ListInterfaces()
{
    std::vector<QvInterfaceInfo> interfaces;
    net::GetInterfaceList(interfaces);
    std::vector<std::string> texts;
    for (const QvInterfaceInfo& info : interfaces)
        texts.push_back(JoinText(info.m_sName, ' ', net::IpToString(info.m_u32Address), ' ', info.m_eType));
    return texts;
}

TEST(Address, DottedTextIsDecimalAndStrict)
{
    struct Case {
        const char* text;
        bool looksDotted;
        uint32_t ip;
    };
    const Case kCases[] = {
        {"1.2.3.4", true, MakeIpv4(1, 2, 3, 4)},
        {"010.0.0.255", true, MakeIpv4(10, 0, 0, 255)},
        {"1..2.3", true, 0},
        {".1.2.3", true, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.", false, 0},
        {"256.1.1.1", false, 0},
        {"1.2.3.a", false, 0},
        {"0001.002.003.004", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        uint32_t ip = 1;
        EXPECT_EQ(net::IsDottedQuad(c.text), c.looksDotted);
        EXPECT_EQ(net::ParseDottedQuad(c.text, ip), c.ip != 0);
        EXPECT_EQ(ip, c.ip);
        EXPECT_EQ(c.looksDotted ? net::ResolveHost(c.text) : 0, c.ip);
    }
    EXPECT_TRUE(net::IsPrivateAddress(MakeIpv4(10, 9, 8, 7)));
    EXPECT_TRUE(net::IsPrivateAddress(MakeIpv4(192, 168, 1, 1)));
    EXPECT_FALSE(net::IsPrivateAddress(MakeIpv4(172, 16, 0, 1)));
}

TEST(Address, TheHostTextIsShownButNotCompared)
{
    IpPortPair pair;
    EXPECT_FALSE(net::ParseAddrPort("192.0.2.200:65979", pair));
    ASSERT_TRUE(net::ParseAddrPort("192.0.2.200:443", pair));
    IpPort named(pair);
    EXPECT_EQ(named.ToString(), "192.0.2.200:443");
    named.m_sHost = "example.test";
    EXPECT_EQ(named.ToString(), "example.test:443");
    EXPECT_EQ(named, IpPort(pair));
    EXPECT_TRUE(named.IsHostOnPort443());
    named.m_u32Ip = 0;
    EXPECT_FALSE(named.IsValid());
    named.Clear();
    EXPECT_EQ(named.ToString(), ":0");

    char cut[6];
    net::IpToText(pair.m_u32Ip, cut);
    EXPECT_STREQ(cut, "192.0");
}

TEST(Address, ResolvingPassesOverUnusableAnswers)
{
    Network network;
    const Dnsmasq dns(network,
                      "--host-record=link.example.test,169.254.1.1 "
                      "--host-record=mixed.example.test,127.0.0.5 --host-record=mixed.example.test,10.0.0.5 "
                      "--host-record=mixed.example.test,169.254.1.1 --host-record=self.example.test,127.0.0.7");
    const auto scope = network.AddHost().Enter();
    EXPECT_EQ(net::ResolveHost("link.example.test"), 0U);
    EXPECT_EQ(net::ResolveHost("absent.example.test"), 0U);
    EXPECT_EQ(net::ResolveHost("mixed.example.test"), MakeIpv4(10, 0, 0, 5));
    EXPECT_EQ(net::ResolveHost("self.example.test"), MakeIpv4(127, 0, 0, 7));

    std::set<uint32_t> firsts;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint32_t> addresses;
        ASSERT_TRUE(net::ResolveHostAll("mixed.example.test", addresses));
        ASSERT_THAT(addresses, UnorderedElementsAre(MakeIpv4(127, 0, 0, 5), MakeIpv4(10, 0, 0, 5)));
        firsts.insert(addresses.front());
    }
    EXPECT_EQ(firsts.size(), 2U) << "the order is random";
}

TEST(Interfaces, AreWatchedAndListedWhileTheyRun)
{
    Network network;
    const Host& host = network.AddHost(Nat::Cone);
    const auto scope = host.Enter();
    ASSERT_TRUE(WaitUntil([] { return net::GetLocalIpCount() == 1; }));
    EXPECT_THAT(ListInterfaces(), ElementsAre("eth0 10.1.0.2 0"));
    EXPECT_TRUE(net::IsOnSameSubnet(MakeIpv4(10, 1, 0, 2), MakeIpv4(10, 1, 0, 77)));
    EXPECT_FALSE(net::IsOnSameSubnet(MakeIpv4(10, 1, 0, 2), MakeIpv4(10, 2, 0, 2)));
    EXPECT_EQ(net::ProbeLocalAddressUdp(net::ResolveHost(kTurnIp), 9), MakeIpv4(10, 1, 0, 2));

    const auto stop = PAL::AbortSignal::Create();
    Recorder<std::vector<std::string>> seen;
    auto watch = StartBlocking([&] { return net::WatchAddressChanges([&] { seen.Add(ListInterfaces()); }, stop); });

    host.Shell(
        "ip link add spare type veth peer name cable; ip link set spare up\n"
        "ip addr add 192.0.2.1/24 dev spare; ip addr add 169.254.3.3/16 dev eth0; ip addr add 127.0.1.1/32 dev eth0");
    EXPECT_TRUE(seen.WaitFor([](const auto& list) { return list.size() == 2; }));
    EXPECT_THAT(ListInterfaces(), UnorderedElementsAre("eth0 10.1.0.2 0", "eth0 127.0.1.1 0"));

    host.Shell("ip link set cable up");
    EXPECT_TRUE(seen.WaitFor([](const auto& list) { return list.size() == 3; })) << "the carrier brings the address";
    EXPECT_TRUE(net::IsLocalAddress(MakeIpv4(192, 0, 2, 1)));

    stop->Raise();
    EXPECT_EQ(watch.get(), 0);
}

TEST(SystemProxy, ComesFromTheEnvironmentWithoutItsCredentials)
{
    struct Case {
        const char* lower;
        const char* upper;
        const char* http;
        const char* expected;
    };
    const Case kCases[] = {
        {nullptr, nullptr, nullptr, ":0"},
        {"http://a:1/", "b:2", "c:3", "a:1"},
        {"", "b:2", "c:3", "b:2"},
        {nullptr, nullptr, "http://user:p@ss/w:rd@c:3/", "c:3"},
        {"http=p1:80;https=p2:443", nullptr, nullptr, "p2:443"},
        {"p3", nullptr, nullptr, "p3:0"},
        {"p4:65616", nullptr, nullptr, "p4:0"},
    };
    for (const Case& c : kCases) {
        const Variable lower("https_proxy", c.lower);
        const Variable upper("HTTPS_PROXY", c.upper);
        const Variable http("http_proxy", c.http);
        std::string host = "stale";
        uint16_t port = 1;
        GetInternetSettingsProxy(host, port);
        EXPECT_EQ(JoinText(host, ':', port), c.expected);
    }
}

} // namespace
} // namespace test
