#include "tests/support/Engine.h"

#include <gmock/gmock.h>

namespace test {
namespace {

using testing::ElementsAre;

constexpr QvFirewallDetectionParams kWithoutUPnP{.DetectUPnP = 0};

class LocalInterfaces : public testing::Test {
protected:
    bool WaitForList(const std::string& list)
    {
        return WaitUntil([&] { return engine.Take(engine->GetLocalInterfaceIPs()) == list; });
    }

    Network network;
    const Host& host = network.AddHost();
    Engine engine{host};
};

TEST_F(LocalInterfaces, ANewAddressIsReportedOnceAndEveryStoreDetectsAgain)
{
    const int32_t second = engine->CreateServerStore(EQvStoreModeStandard, true);
    const int32_t secondEvents = engine->Create(second, Text("event"), -1, -1, -1);
    const auto nextOfSecond = [&] {
        QvEventRecord record{};
        engine->Recv(secondEvents, &record, sizeof record, kPatience.count());
        return record;
    };
    const QvEventRecord firstDetected{EQvEventFirewallDetected, 0, 101},
        secondDetected{EQvEventFirewallDetected, 0, 102};
    engine->DetectConnectivity(engine.Store(), &kWithoutUPnP);
    engine->DetectConnectivity(second, &kWithoutUPnP);
    ASSERT_TRUE(engine.WaitForEvent(EQvEventFirewallDetected));
    ASSERT_EQ(nextOfSecond(), secondDetected);

    // In host order it sorts first; in network order, or as text, it would not.
    host.Shell("ip address add 9.0.0.200/24 dev eth0");
    EXPECT_EQ(nextOfSecond(), secondDetected);
    ASSERT_TRUE(engine.WaitForEvent(EQvEventFirewallDetected, 0, kPatience, 2));
    EXPECT_TRUE(WaitForList("9.0.0.200 " + host.Ip()));

    host.Shell("ip address del 9.0.0.200/24 dev eth0");
    EXPECT_TRUE(WaitForList(host.Ip()));
    engine->Release();
    EXPECT_THAT(engine.events.All(),
                ElementsAre(firstDetected, QvEventRecord{EQvEventNetworkInterfacesChanged, 0, 0}, firstDetected));
}

TEST_F(LocalInterfaces, ChannelsStillBindAfterTheTurnInterfaceHasVanished)
{
    const Coturn coturn(network);
    engine.UseServers(coturn.Udp(), coturn.Udp());
    ASSERT_EQ(engine.Detect(), EQvOverallFirewallNone);
    host.Shell("ip address add 203.0.114.1/24 dev eth0");
    ASSERT_TRUE(engine.WaitForEvent(EQvEventFirewallDetected, 0, 40s, 2));

    host.Shell("ip address del " + host.Ip() + " dev eth0");
    ASSERT_TRUE(WaitForList("203.0.114.1"));
    EXPECT_TRUE(WaitUntil([&] { return engine->Create(engine.Store(), Text("udp"), -1, -1, -1) > 0; }));
}

TEST_F(LocalInterfaces, ChannelsStillBindAfterTheTurnInterfaceHasVanishedWhileNoStoreWasOpen)
{
    const Coturn coturn(network);
    engine.UseServers(coturn.Udp(), coturn.Udp());
    ASSERT_EQ(engine.Detect(), EQvOverallFirewallNone);
    ASSERT_TRUE(engine->CloseServerStore(engine.Store()));
    host.Shell("ip address flush dev eth0 && ip address add 203.0.114.1/24 dev eth0");
    ASSERT_TRUE(WaitForList("203.0.114.1"));

    const int32_t store = engine->CreateServerStore(EQvStoreModeStandard, true);
    EXPECT_GT(engine->Create(store, Text("udp"), -1, -1, -1), 0);
}

TEST_F(LocalInterfaces, AnEmptyScanKeepsTheList)
{
    host.Shell("ip address flush dev eth0");
    ASSERT_TRUE(engine.WaitForLog("Check for changes failed while looking up local addresses with return value 0"));
    EXPECT_TRUE(WaitForList(host.Ip()));
}

TEST_F(LocalInterfaces, TheApplicationCanFixTheList)
{
    const struct {
        int32_t store;
        const char* given;
        std::string list;
    } kSteps[] = {
        {999, "10.0.0.1;", host.Ip()},
        {101, "10.0.0.1", host.Ip()},
        {101, ";bad; 10.0.0.1;", host.Ip()},
        {101, "10.0.0.5;bad;192.168.1.7", "10.0.0.5"},
        {101, "10.0.0.9;10.0.0.2;", "10.0.0.9 10.0.0.2"},
    };
    for (const auto& step : kSteps) {
        engine->SetInterfaceAddress(step.store, step.given);
        EXPECT_EQ(engine.Take(engine->GetLocalInterfaceIPs()), step.list) << step.given;
    }

    // A renewed lease is no change; a new address restarts detection, but leaves the list alone.
    host.Shell(
        "ip address change $(ip -o -4 address show eth0 | awk '{print $4}') dev eth0 valid_lft 999 preferred_lft 999");
    ASSERT_TRUE(engine.WaitForLog("Using fixed interface address"));
    host.Shell("ip address add 9.0.0.200/24 dev eth0");
    ASSERT_TRUE(engine.WaitForLog("Interface changed.2"));
    EXPECT_TRUE(WaitForList("10.0.0.9 10.0.0.2"));
    engine->Release();
    EXPECT_EQ(engine.CountLogLines("QvManager: Network Interfaces changed"), 1u);
    EXPECT_EQ(engine.CountEvents(EQvEventNetworkInterfacesChanged), 0u);
}

} // namespace
} // namespace test
