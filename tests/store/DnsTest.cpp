#include "dnslookuplib/DnsSrv.h"
#include "store/DnsCache.h"
#include "tests/store/ScriptedStunServer.h"
#include "tests/store/StoreFixture.h"

#include <future>
#include <set>

namespace test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

class Dns : public StoreFixture {
protected:
    static std::vector<std::string> Lookup(Engine& engine, const std::string& host, int32_t channel = 0)
    {
        int32_t count = 0;
        CountedString* texts =
            engine->DNS_LookupIPv4Addresses(channel ? channel : engine.Create("dns"), Text(host), &count);
        std::vector<std::string> addresses;
        for (int32_t i = 0; i < count; ++i)
            addresses.push_back(texts[i].ToString());
        engine->FreeStringArray(texts);
        return addresses;
    }

    static std::string LookupSrv(Engine& engine, const std::string& name, int32_t channel = 0)
    {
        return engine.Take(engine->DNS_SRV_Lookup(channel ? channel : engine.Create("dns"), Text(name), Text("udp")));
    }

    static std::string SetStun(Engine& engine, const std::string& list)
    {
        engine->SetSTUNServer(engine.Store(), Text(list));
        return engine.Take(engine->GetSTUNServer(engine.Store()));
    }
};

TEST_F(Dns, ABadNameHidesNoGoodOneAndAnswersAreCached)
{
    Dnsmasq dns(network,
                "--host-record=good.test,192.0.2.1 --host-record=two.test,192.0.2.2 --host-record=two.test,192.0.2.3");
    network.Servers().DropFirstIncoming("udp dport 53");
    Engine engine(network.AddHost(Nat::Cone));
    EXPECT_THAT(Lookup(engine, "two.test"), UnorderedElementsAre("192.0.2.2", "192.0.2.3"));
    EXPECT_EQ(SetStun(engine, "public bad.test 3478 udp; public good.test 3478 udp; public 192.0.2.1 3478 udp;"
                              "local good.test 1 udp; public bad.test 443 tcp;"),
              "public 192.0.2.1 3478 udp 500 7 16;public bad.test 443 tcp 39500;");

    dns.Stop();
    EXPECT_EQ(SetStun(engine, "public good.test 5349 tls 900"), "public 192.0.2.1 5349 tls 900;");
}

TEST_F(Dns, SrvTargetsComeInPriorityOrderPastDeadOnes)
{
    // Only the address of c.test comes with the SRV answer.
    std::string records = std::string("--server=/silent.test/") + kSilentIp +
                          " --address=/a.test/192.0.2.1 --address=/b.test/192.0.2.2 --host-record=c.test,192.0.2.3";
    for (const char* target :
         {"b.test,2,40", "gone.test,9,10", "c.test,3,50", "silent.test,9,20", "a.test,1,30", "a.test,0,35"})
        records += std::string(" --srv-host=_stun._udp.example.test,") + target;
    Dnsmasq dns(network, records);
    Engine engine(network.AddHost());
    EXPECT_EQ(LookupSrv(engine, "_none._udp.example.test"), "");
    EXPECT_EQ(LookupSrv(engine, "_stun._udp.example.test"),
              "public 192.0.2.1 1 udp;public 192.0.2.2 2 udp;public 192.0.2.3 3 udp;");
    EXPECT_TRUE(dns.WaitForLog("query[A] b.test"));
    EXPECT_THAT(dns.Log(), testing::Not(testing::HasSubstr("query[A] c.test")));

    dns.Stop();
    EXPECT_EQ(SetStun(engine, "dns-srv _stun._udp.example.test 0 tcp 7;"),
              "public 192.0.2.1 1 tcp 7;public 192.0.2.2 2 tcp 7;public 192.0.2.3 3 tcp 7;");
}

TEST_F(Dns, AnSrvAnswerTooLargeForUdpArrivesWhole)
{
    constexpr int kTargets = 40;
    std::string records = "--address=/pool.test/192.0.2.1";
    for (int i = 1; i <= kTargets; ++i)
        records += " --srv-host=_x._udp.test,host" + std::to_string(i) + ".pool.test," + std::to_string(i);
    const Dnsmasq dns(network, records);
    Engine engine(network.AddHost());
    EXPECT_EQ(engine->GetServerCount(Text(LookupSrv(engine, "_x._udp.test"))), kTargets);
}

TEST_F(Dns, ANameThatAppearsLateIsPickedUpByTheSameDetection)
{
    const Coturn coturn(network);
    Engine engine(network.AddHost(Nat::Cone));
    engine.UseServers(coturn.Udp(), ServerEntry("turn.test", 3478, "udp") + ServerEntry("turn.test", 3478, "tcp"));
    const Dnsmasq dns(network, std::string("--host-record=turn.test,") + kTurnIp);

    EXPECT_EQ(engine.Detect(), EQvOverallFirewallNat);
    EXPECT_EQ(Types(engine), "nat1 tcp1");
    EXPECT_THAT(engine.EventsOf(0), ElementsAre(EQvEventFirewallDetected));
}

TEST_F(Dns, ResolvingAgainFollowsTheNewestList)
{
    const std::string literal = ServerEntry("192.0.2.9", 1, "tls", "5");
    Engine engine(network.AddHost());
    engine.UseServers(literal + ServerEntry("removed.test", 1, "tls"), literal);
    engine.UseServers(literal, literal + ServerEntry("added.test", 1, "tls", "5"));
    const Dnsmasq dns(network, "--host-record=removed.test,192.0.2.1 --host-record=added.test,192.0.2.2");

    engine.Detect(kProbesOnly);
    EXPECT_EQ(engine.Take(engine->GetSTUNServer(engine.Store())), literal);
    EXPECT_EQ(engine.Take(engine->GetTURNServer(engine.Store())), literal + "public 192.0.2.2 1 tls 5;");
}

TEST_F(Dns, AListSetWhileAnOlderOneIsBeingResolvedAgainStays)
{
    const std::string newer = ServerEntry("192.0.2.9", 1, "tls", "5");
    Engine engine(network.AddHost());
    engine.UseServers(ServerEntry("older.test", 1, "tls"), "");
    const UdpServer silentDns(network.Servers(), 53, kDnsIp, [](const Datagram&) { return ""; });
    engine->DetectConnectivity(engine.Store(), &kProbesOnly);
    ASSERT_TRUE(silentDns.received.WaitFor([](const Datagram&) { return true; }));

    engine.UseServers(newer, "");
    ASSERT_TRUE(engine.WaitForEvent(EQvEventFirewallDetected));
    EXPECT_EQ(engine.Take(engine->GetSTUNServer(engine.Store())), newer);
}

TEST_F(Dns, TheStunServerResolvesNamesOnEveryPathAndForgeriesAreIgnored)
{
    const ScriptedStunServer server(
        network, {.names = {{"inside.test", {{"192.0.2.1"}}}, {"_x._udp.test", {{"192.0.2.3", 3}, {"192.0.2.2", 2}}}},
                  .forgeFirst = true});
    const Tinyproxy proxy(network);
    const Dnsmasq dns(network, "--host-record=outside.test,192.0.2.4");
    for (const Nat nat : {Nat::Open, Nat::TcpOnly, Nat::ProxyOnly}) {
        SCOPED_TRACE(ToString(nat));
        Engine engine(network.AddHost(nat));
        engine.UseServers(ScriptedStunServer::Udp() + ScriptedStunServer::Tcp(), "");
        if (nat == Nat::ProxyOnly)
            engine.UseProxy();
        engine.Detect(kProbesOnly);

        EXPECT_THAT(Lookup(engine, "inside.test"), ElementsAre("192.0.2.1"));
        EXPECT_TRUE(engine.Logged("STUN DNS lookup success for: inside.test"));
        EXPECT_EQ(LookupSrv(engine, "_x._udp.test"), "public 192.0.2.3 3 udp;public 192.0.2.2 2 udp;");
        // STUN-DNS now goes first, and ordinary DNS must still get its turn.
        EXPECT_THAT(Lookup(engine, "outside.test"), ElementsAre("192.0.2.4"));
        EXPECT_THAT(Lookup(engine, "nowhere.test"), IsEmpty());
    }
}

TEST_F(Dns, ASlowLookupDelaysNoOtherAndEndsWithItsChannel)
{
    const UdpServer silentDns(network.Servers(), 53, kDnsIp, [](const Datagram&) { return ""; });
    Engine engine(network.AddHost());
    const int32_t channel = engine.Create("dns");
    auto slow = std::async(std::launch::async, [&] { return LookupSrv(engine, "_x._udp.test", channel); });
    ASSERT_TRUE(silentDns.received.WaitFor([](const Datagram&) { return true; }));

    EXPECT_THAT(Lookup(engine, "192.0.2.1"), ElementsAre("192.0.2.1"));
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
    engine->Close(channel);
    // Left alone, its four attempts would take 12 s.
    ASSERT_EQ(slow.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(slow.get(), "");
}

TEST_F(Dns, QueriesLeaveFromPortsThatCannotBeForetold)
{
    // Every name is unknown, so each lookup ends at its first answer.
    const UdpServer nameServer(network.Servers(), 53, kDnsIp, [](const Datagram& query) {
        std::string answer = query.data;
        if (answer.size() >= 4) {
            answer[2] = '\x81'; // a response, recursion desired
            answer[3] = '\x83'; // recursion available, no such name
        }
        return answer;
    });
    constexpr uint16_t kLowest = 20000;
    constexpr uint16_t kHighest = 29999;
    Engine engine(network.AddHost());
    ASSERT_TRUE(engine->SetPortRange(kLowest, kHighest, Text("udp")));
    for (int i = 0; i < 6; ++i)
        EXPECT_THAT(Lookup(engine, "unknown" + std::to_string(i) + ".test"), IsEmpty());

    std::set<uint16_t> ports;
    for (const Datagram& query : nameServer.received.All()) {
        EXPECT_GE(query.from.port, kLowest);
        EXPECT_LE(query.from.port, kHighest);
        ports.insert(query.from.port);
    }
    EXPECT_GT(ports.size(), 1u) << "every lookup took the same port";
}

TEST_F(Dns, ClosingTheChannelAlsoEndsTheWaitForTheFirstDetection)
{
    Engine engine(network.AddHost());
    engine.UseServers(ServerEntry(kSilentIp, 3478, "udp"), "");
    const int32_t channel = engine.Create("dns");
    auto lookup = std::async(std::launch::async, [&] { return Lookup(engine, "a.test", channel); });
    ASSERT_TRUE(engine.WaitForLog("Selection UDP interface IP"));
    engine->Close(channel);
    EXPECT_EQ(lookup.wait_for(kPatience), std::future_status::ready);
}

TEST(DnsSrv, OnlyWellFormedNamesAreQueried)
{
    EXPECT_EQ(SplitSrvName("_a._b.c").value().domain, "c");
    EXPECT_EQ(SplitSrvName("_sip._udp.example.test").value().prefix, "_sip._udp");
    for (const char* name :
         {"", "sip._udp.test", "_._udp.test", "_sip.example.test", "_sip._.test", "_sip._udp", "_sip._udp."})
        EXPECT_FALSE(SplitSrvName(name)) << name;
}

TEST(DnsSrv, AReplyCutAnywhereYieldsOnlyItsWholeRecords)
{
    const std::string question = FromHex("0000 8180 0001 0001 0000 0001 025f78 045f756470 0174 00 0021 0001");
    const std::string answer = FromHex("c00c 0021 0001 00000000 000a 0001 0002 0d96 0168 c014");
    const std::string reply = question + answer + FromHex("0168 c014 0001 0001 00000000 0004 c0000201");
    for (size_t size = 0; size <= reply.size(); ++size) {
        const std::vector<uint8_t> bytes(reply.begin(), reply.begin() + size);
        const DnsSrvReply parsed = ParseSrvReply(bytes, "_x._udp");
        if (size < question.size() + answer.size())
            EXPECT_THAT(parsed.records, IsEmpty()) << size;
        else
            EXPECT_THAT(parsed.records, ElementsAre(DnsSrvRecord{1, 2, "h.t", 3478})) << size;
        EXPECT_EQ(parsed.extraAddresses.contains("h.t"), size == reply.size());
    }
}

TEST(DnsSrv, EachRecordOutsideTheAnswerIsCountedAsStray)
{
    const std::string question = FromHex("0000 8180 0001 0001 0001 0002 025f78 045f756470 0174 00 0021 0001");
    const std::string srv = FromHex("c00c 0021 0001 00000000 000a 0001 0002 0d96 0168 c014");
    const std::string address = FromHex("0168 c014 0001 0001 00000000 0004 c0000201");
    const std::string reply = question + srv + srv + address + srv;
    const DnsSrvReply parsed = ParseSrvReply(std::vector<uint8_t>(reply.begin(), reply.end()), "_x._udp");
    EXPECT_EQ(parsed.straySrvRecords, 2u);
    EXPECT_THAT(parsed.records, ElementsAre(DnsSrvRecord{1, 2, "h.t", 3478}));
}

TEST(DnsSrv, WeightsShareTheLoadWithinOnePriority)
{
    int heavyFirst = 0;
    for (int i = 0; i < 2000; ++i) {
        std::vector<DnsSrvRecord> records = {{20, 60000, "backup"}, {10, 300, "heavy"}, {10, 100, "light"}};
        OrderSrvRecords(records);
        ASSERT_EQ(records.back().target, "backup");
        heavyFirst += records.front().target == "heavy";
    }
    EXPECT_NEAR(heavyFirst, 1500, 150);
}

TEST(DnsCacheSize, StaysBounded)
{
    DnsCache cache;
    for (uint32_t i = 1000; i < 2002; ++i)
        cache.Add(std::to_string(i), {IpPortPair{i}});
    EXPECT_THAT(cache.Get("1000"), IsEmpty());
    EXPECT_THAT(cache.Get("1001"), ElementsAre(IpPortPair{1001}));
}

} // namespace
} // namespace test
