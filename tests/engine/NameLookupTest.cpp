#include "engine/QorvaneManager.h"
#include "tests/engine/Blocked.h"
#include "tests/support/Engine.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>

namespace test {
namespace {

constexpr const char* kRecords = "--host-record=two.example.test,192.0.2.1 --host-record=two.example.test,192.0.2.2 "
                                 "--host-record=a.example.test,192.0.2.3 --host-record=b.example.test,192.0.2.4 "
                                 "--srv-host=_x._udp.example.test,b.example.test,5062,20 "
                                 "--srv-host=_x._udp.example.test,a.example.test,5060,10";

std::vector<std::string> LookUpAll(Engine& engine, int32_t channel, const std::string& host)
{
    int32_t count = -1;
    CountedString* const texts = engine->DNS_LookupIPv4Addresses(channel, Text(host), &count);
    EXPECT_EQ(texts == nullptr, count == 0);
    std::vector<std::string> addresses;
    for (int32_t index = 0; index < count; ++index)
        addresses.push_back(texts[index].ToString());
    engine->FreeStringArray(texts);
    return addresses;
}

TEST(NameLookup, AnswersOnADnsChannelOnly)
{
    Network network;
    const Dnsmasq dnsmasq(network, kRecords);
    Engine engine(network.AddHost());
    const int32_t dns = engine.Create("dns"), udp = engine.Create("udp");
    const Text service("_x._udp.example.test"), transport("udp");

    EXPECT_THAT(LookUpAll(engine, dns, "two.example.test"), testing::UnorderedElementsAre("192.0.2.1", "192.0.2.2"));
    EXPECT_EQ(engine->DNS_LookupIPv4Address(dns, Text("a.example.test")), inet_addr("192.0.2.3"));
    EXPECT_EQ(engine.Take(engine->DNS_SRV_Lookup(dns, service, transport)),
              "public 192.0.2.3 5060 udp;public 192.0.2.4 5062 udp;");
    EXPECT_THAT(LookUpAll(engine, dns, "none.example.test"), testing::IsEmpty());

    EXPECT_THAT(LookUpAll(engine, udp, "two.example.test"), testing::IsEmpty());
    EXPECT_EQ(engine->DNS_LookupIPv4Address(udp, Text("a.example.test")), 0u);
    EXPECT_EQ(engine.Take(engine->DNS_SRV_Lookup(udp, service, transport)), "");
}

TEST(NameLookup, ClosingTheChannelEndsItAndTheDetectionThatItBegan)
{
    Network network;
    const UdpServer silent(network.Servers(), 3478, kTurnIp, [](const Datagram&) { return ""; });
    Engine engine(network.AddHost());
    engine.UseServers(ServerEntry(kTurnIp, 3478, "udp"), "");
    const int32_t dns = engine.Create("dns");

    auto lookup = StartBlocked([&] { return LookUpAll(engine, dns, "two.example.test"); });
    EXPECT_TRUE(silent.received.WaitFor([](const Datagram&) { return true; }));
    engine->Close(dns);
    EXPECT_TRUE(Ends(lookup, 3s));
    EXPECT_THAT(lookup.get(), testing::IsEmpty());
}

TEST(NameLookup, InTheBackgroundReportsByEvent)
{
    Network network;
    const Dnsmasq dnsmasq(network, kRecords);
    const auto scope = network.AddHost().Enter();
    CQorvaneManager manager;
    const int32_t store = manager.CreateServerStore(EQvStoreModeStandard, false);
    EXPECT_EQ(manager.SendEvent(EQvEventPstnFailover, 0, store), -1);
    const int32_t events = manager.Create(store, "event", -1, -1, -1), dns = manager.Create(store, "dns", -1, -1, -1);

    for (const auto& [host, event] : {std::pair{"a.example.test", EQvEventDnsLookupCompleted},
                                      std::pair{"none.example.test", EQvEventDnsLookupFailed}}) {
        ASSERT_TRUE(manager.LookupIPv4AddressAsync(dns, host));
        QvEventRecord record{};
        manager.Recv(events, {reinterpret_cast<uint8_t*>(&record), sizeof record}, kPatience.count());
        EXPECT_EQ(record, (QvEventRecord{event, dns, store}));
    }
}

} // namespace
} // namespace test
