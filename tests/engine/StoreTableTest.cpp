#include "tests/support/Call.h"
#include "tests/support/StunPacket.h"

#include <gmock/gmock.h>

#include <future>

namespace test {
namespace {

constexpr int32_t kNoStore = 999;
constexpr QvFirewallDetectionParams kWithoutUPnP{.DetectUPnP = 0};

TEST(StoreTable, ClosingAStoreClosesOnlyItsOwnChannelsAndSessions)
{
    Engine engine;
    ASSERT_EQ(engine.Store(), 101);
    const Party doomed(engine);
    const int32_t other = engine->CreateServerStore(EQvStoreModeMsOcs, false);
    EXPECT_EQ(other, 102);
    const int32_t kept = engine->Create(other, Text("rtp"), -1, -1, 0);
    const int32_t keptSession = engine->CreateSession(other, Text("audio " + std::to_string(kept)), 0);
    EXPECT_FALSE(engine->Close(keptSession));

    EXPECT_TRUE(engine->CloseServerStore(101));
    EXPECT_TRUE(engine.Logged("Server store 101 deleted. 1 sessions will be closed."));
    EXPECT_TRUE(engine->IsChannelClosed(doomed.Main()));
    EXPECT_TRUE(engine->IsChannelClosed(doomed.session));
    EXPECT_TRUE(engine->ChannelExists(kept));
    EXPECT_TRUE(engine->IsSession(keptSession));

    EXPECT_FALSE(engine->CloseServerStore(101));
    EXPECT_EQ(engine->Create(101, Text("udp"), -1, -1, -1), -1);
    EXPECT_EQ(engine->CreateServerStore(EQvStoreModeStandard, true), 103);
}

TEST(StoreTable, SettingsReadBackFromTheirOwnStore)
{
    Engine engine;
    const int32_t store = engine.Store(), other = engine->CreateServerStore(EQvStoreModeStandard, true);
    const std::string user("al\0ce", 5);
    engine.KeepSecret("token-secret");
    EXPECT_TRUE(engine->SetTURNUsernamePassword(store, Text(user), Text(kTurnPassword)));
    engine->SetRealm(store, "realm");
    EXPECT_TRUE(engine->SetSTUNServer(store, Text("public 127.0.0.2 1 udp;")));
    EXPECT_TRUE(engine->SetTURNServer(store, Text("public 127.0.0.3 2 udp;")));
    EXPECT_TRUE(engine->SetHTTPProxyServer(store, Text("public 127.0.0.4 3 tcp;"), Text("bob"), Text(kProxyPassword),
                                           Text("domain")));
    EXPECT_TRUE(engine->SetTurnAuthenticationToken(store, Text("token-secret")));

    const std::pair<CountedString* (CQorvaneInterface::*)(int32_t), std::string> kGetters[] = {
        {&CQorvaneInterface::GetTURNUsername, user},
        {&CQorvaneInterface::GetTURNPassword, kTurnPassword},
        {&CQorvaneInterface::GetRealm, "realm"},
        {&CQorvaneInterface::GetTurnAuthenticationToken, "token-secret"},
        {&CQorvaneInterface::GetSTUNServer, "public 127.0.0.2 1 udp 500 7 16;"},
        {&CQorvaneInterface::GetTURNServer, "public 127.0.0.3 2 udp 500 7 16;"},
        {&CQorvaneInterface::GetHTTPProxy, "public 127.0.0.4 3 tcp;"},
        {&CQorvaneInterface::GetHTTPProxyUsername, "bob"},
        {&CQorvaneInterface::GetHTTPProxyPassword, kProxyPassword},
        {&CQorvaneInterface::GetHTTPProxyDomain, "domain"},
    };
    for (const auto& [getter, value] : kGetters) {
        EXPECT_EQ(engine.Take((engine.Interface().*getter)(store)), value);
        EXPECT_EQ(engine.Take((engine.Interface().*getter)(other)), "") << value;
        EXPECT_EQ(engine.Take((engine.Interface().*getter)(kNoStore)), "") << value;
    }
}

TEST(StoreTable, AnUnknownStoreIsAFailure)
{
    Engine engine;
    const Text text("x");
    EXPECT_FALSE(engine->SetTURNUsernamePassword(kNoStore, text, text));
    EXPECT_FALSE(engine->SetTurnAuthenticationToken(kNoStore, text));
    EXPECT_FALSE(engine->DisableAllTurnAuthentication(kNoStore));
    EXPECT_FALSE(engine->SetSTUNServer(kNoStore, text));
    EXPECT_FALSE(engine->SetTURNServer(kNoStore, text));
    EXPECT_FALSE(engine->SetHTTPProxyServer(kNoStore, text, text, text, text));
    EXPECT_FALSE(engine->SetBandwidthManagement(kNoStore, 1));
    EXPECT_FALSE(engine->DetectConnectivity(kNoStore, nullptr));
    EXPECT_EQ(engine->WaitForDetectConnectivity(kNoStore, 0), EQvDetectionFailed);
    EXPECT_EQ(engine->GetFirewallType(kNoStore), EQvOverallFirewallUnknown);
    EXPECT_TRUE(engine.Logged("@CQorvaneManager::SetSTUNServer# No server store found"));
}

TEST(StoreTable, DetectionIsReportedAsARecordOnTheStoresEventChannel)
{
    Network network;
    const Coturn coturn(network);
    Engine engine(network.AddHost());
    const int32_t store = engine->CreateServerStore(EQvStoreModeStandard, true);
    const int32_t events = engine->Create(store, Text("event"), -1, -1, -1);
    engine->SetSTUNServer(store, Text(coturn.Udp()));

    ASSERT_TRUE(engine->DetectConnectivity(store, &kWithoutUPnP));
    EXPECT_EQ(engine->WaitForDetectConnectivity(store, kQvWaitForever), EQvDetectionFinished);
    QvEventRecord records[2] = {};
    EXPECT_EQ(engine->Recv(events, records, sizeof records, kPatience.count()), 12);
    EXPECT_EQ(records[0], (QvEventRecord{EQvEventFirewallDetected, 0, store}));
    EXPECT_EQ(engine->GetFirewallType(store), EQvOverallFirewallNone);
    EXPECT_EQ(engine.Take(engine->GetExternalIP(store)), engine.GetHost().Ip());
    EXPECT_THAT(engine.events.All(), testing::IsEmpty());
}

TEST(StoreTable, TheDefaultAuthenticationOptionDecidesWhetherDetectionPresentsTheToken)
{
    const std::string token = "token-secret";
    Network network;
    const Host& host = network.AddHost();
    for (const int32_t value : {1, 2}) {
        const UdpServer server(network.Servers(), 3478, kTurnIp, [](const Datagram& request) {
            return StunPacket::Parse(request.data)
                ->Success()
                .AddXorAddress(stun::kXorMappedAddress, request.from)
                .Bytes();
        });
        Engine engine(host);
        engine.UseServers(ServerEntry(kTurnIp, 3478, "udp"), "");
        engine->SetTurnAuthenticationToken(engine.Store(), Text(token));
        // Outside the custom profile the defaults refuse it, but the stores follow. Only 1 means on.
        EXPECT_FALSE(engine->SetChannelOption(kQvDefaultsChannel, EQvOptionStunAuthentication, 0));
        EXPECT_FALSE(engine->SetChannelOption(kQvDefaultsChannel, EQvOptionStunAuthentication, value));

        ASSERT_EQ(engine.Detect({.DetectTcp = 0, .DetectProxy = 0, .DetectUPnP = 0}), EQvOverallFirewallNone);
        EXPECT_EQ(server.received.All().at(0).data.find(token) != std::string::npos, value == 1) << value;
    }
}

TEST(StoreTable, ADetectionHandlerMayCloseItsStore)
{
    Engine engine;
    engine.OnEvent([&](const QvEventRecord& record) { EXPECT_TRUE(engine->CloseServerStore(record.store)); });
    engine->DetectConnectivity(engine.Store(), &kWithoutUPnP);
    ASSERT_TRUE(engine.WaitForEvent(EQvEventFirewallDetected));
    EXPECT_FALSE(engine->CloseServerStore(engine.Store()));
}

TEST(StoreTable, ADetectionHandlerMayUseTheStoreWhileItIsBeingClosed)
{
    std::promise<void> entered;
    Engine engine;
    const int32_t witness = engine.Create("loopback");
    engine.OnEvent([&](const QvEventRecord& record) {
        entered.set_value();
        EXPECT_EQ(engine.Select(witness, 0), EQvSelectClosed);
        engine->GetFirewallType(record.store);
        EXPECT_EQ(engine->Create(record.store, Text("udp"), -1, -1, -1), -1);
    });
    engine->DetectConnectivity(engine.Store(), &kWithoutUPnP);
    ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);

    EXPECT_TRUE(engine->CloseServerStore(engine.Store()));
    EXPECT_EQ(engine.CountEvents(EQvEventFirewallDetected), 1u);
}

TEST(ServerListOperations, EachReachesItsFunction)
{
    Engine engine;
    const Text list("PUBLIC a.test 1 udp 100 2 3; relay 10.0.0.1 2 tls;"), entry("Public a.test 1 udp 100 2 3;");
    const uint32_t timers[] = {10, 20, 30, 40};
    const std::pair<CountedString*, const char*> kResults[] = {
        {engine->GetServer(list, 1), "relay 10.0.0.1 2 tls;"},
        {engine->GetServer(list, 2), ""},
        {engine->FindServerByLabel(list, Text("Relay")), "relay 10.0.0.1 2 tls;"},
        {engine->MergeServerLists(Text("local b 3 tcp"), entry), "local b 3 tcp;public a.test 1 udp 100 2 3;"},
        {engine->ComposeServer(Text("public"), Text("b"), 4, Text("udp"), timers), "public b 4 udp 10 20 30;"},
        {engine->ComposeServer(Text("public"), Text("b"), 4, Text("tcp"), timers), "public b 4 tcp 40;"},
        {engine->ComposeServer(Text("public"), Text("b"), 4, Text("tcp"), nullptr), "public b 4 tcp;"},
        {engine->GetServerLabel(entry), "public"},
        {engine->GetServerHost(entry), "a.test"},
        {engine->GetServerTransport(entry), "udp"},
        {engine->SetServerLabel(entry, Text("relay")), "relay a.test 1 udp;"},
        {engine->SetServerHost(entry, Text("b")), "public b 1 udp;"},
        {engine->SetServerPort(entry, 9), "public a.test 9 udp;"},
        {engine->SetServerPort(entry, 70000), ""},
        {engine->SetServerTransport(entry, Text("tls")), "public a.test 1 tls;"},
    };
    for (const auto& [text, expected] : kResults) {
        EXPECT_EQ(text->buffer == nullptr, text->length == 0);
        EXPECT_EQ(engine.Take(text), expected);
    }
    EXPECT_EQ(engine->GetServerPort(entry), 1);
}

} // namespace
} // namespace test
