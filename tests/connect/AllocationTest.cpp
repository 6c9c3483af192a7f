#include "tests/connect/ConnectFixture.h"

#include <unistd.h>

#include <set>

namespace test {
namespace {

constexpr uint16_t kTurnPort = 3478;

class Allocation : public ConnectTest {
protected:
    using Script = std::function<std::string(const StunPacket& allocate, const Address& client)>;

    /// A UDP server on kUncertifiedIp that sees only the Allocate requests.
    UdpServer ScriptedServer(Script script)
    {
        return UdpServer(servers, kTurnPort, kUncertifiedIp, [script](const Datagram& datagram) {
            const auto request = StunPacket::Parse(datagram.data);
            return request && request->type == stun::kAllocate ? script(*request, datagram.from) : "";
        });
    }

    static StunPacket Granted(const StunPacket& request, const Address& client)
    {
        return request.Success()
            .AddXorAddress(stun::kXorRelayedAddress, {kUncertifiedIp, 50000})
            .AddXorAddress(stun::kXorMappedAddress, client)
            .AddNumber(stun::kLifetime, 600);
    }

    bool ConnectThroughRelay(int32_t channel) { return engine.Connect(channel, Target(peer.Local(), "udp")); }

    const std::string scripted = ServerEntry(kUncertifiedIp, kTurnPort, "udp", "2000 2 2");
    const UdpServer peer{servers, 7000, kSpareIp};
    Engine engine{network.AddHost()};
};

TEST_F(Allocation, EachRefusalIsReportedWithItsOwnEvent)
{
    std::atomic<int> code;
    const UdpServer server = ScriptedServer([&](const StunPacket& request, const Address&) {
        return request.Error(code).Add(stun::kRealm, kTurnRealm).Add(stun::kNonce, "nonce").Bytes();
    });
    engine.UseServers("", scripted);
    const auto eventsAfter = [&](int refusal) {
        code = refusal;
        const int32_t channel = CreateChannel(engine, "udp", kRelayAtOnce);
        EXPECT_FALSE(ConnectThroughRelay(channel)) << refusal;
        return engine.EventsOf(channel);
    };
    using Events = std::vector<int32_t>;
    EXPECT_EQ(eventsAfter(442), Events{EQvEventTurnAllocationFailed});
    EXPECT_EQ(eventsAfter(486), Events{EQvEventTurnAllocationFailed});
    EXPECT_EQ(eventsAfter(431), Events{EQvEventTurnAuthenticationFailed});
    EXPECT_EQ(eventsAfter(401), Events{EQvEventTurnAuthenticationFailed});
    EXPECT_EQ(eventsAfter(437), Events{});
    EXPECT_EQ(eventsAfter(453), Events{});
    // Only the store's reachability test decides whether credentials are checked.
    EXPECT_TRUE(engine.Logged("TURN Username/Password: true"));
    EXPECT_FALSE(engine.Logged("TURN Username/Password: true, CheckTurnCredentials"));

    engine.KeepSecret("bearer-token");
    engine->SetTurnAuthenticationToken(engine.Store(), Text("bearer-token"));
    EXPECT_EQ(eventsAfter(401), Events{EQvEventTurnUnauthorized});
}

TEST_F(Allocation, FiveRedirectsAreFollowedButNotSix)
{
    std::atomic<int> redirects;
    const UdpServer server = ScriptedServer([&](const StunPacket& request, const Address& client) {
        if (redirects-- <= 0)
            return Granted(request, client).Bytes();
        return request.Error(300).AddAddress(stun::kAlternateServer, {kUncertifiedIp, kTurnPort}).Bytes();
    });
    engine.UseServers("", scripted);
    redirects = 5;
    EXPECT_TRUE(ConnectThroughRelay(CreateChannel(engine, "udp", kRelayAtOnce)));
    redirects = 6;
    EXPECT_FALSE(ConnectThroughRelay(CreateChannel(engine, "udp", kRelayAtOnce)));
}

TEST_F(Allocation, ARedirectMovesToTheOtherServerOverEveryTransport)
{
    const Coturn alternate(network, {.ips = {kTurnOtherIp}});
    const Coturn first(network, {.ips = {kTurnIp},
                                 .arguments = "--alternate-server=198.51.100.2:3478 "
                                              "--tls-alternate-server=198.51.100.2:443"});
    for (const std::string& entry : {first.Udp(), first.Tcp(), first.Tls()}) {
        SCOPED_TRACE(entry);
        engine.UseServers("", entry);
        const int32_t channel = CreateChannel(engine, "udp", kRelayAtOnce);
        ASSERT_TRUE(ConnectThroughRelay(channel));
        ASSERT_TRUE(EchoesDatagram(engine, channel, peer.Local()));
        EXPECT_EQ(peer.received.All().back().from.ip, kTurnOtherIp);
    }
}

TEST_F(Allocation, AMismatchMovesToThePortThatTheApplicationNamesButNotForEver)
{
    const UdpServer server = ScriptedServer([](const StunPacket& request, const Address& client) {
        return (client.port == 5002 ? Granted(request, client) : request.Error(437)).Bytes();
    });
    engine.UseServers("", scripted);
    const auto connectFrom = [&](int32_t port) {
        const int32_t channel = CreateChannel(engine, "udp", kRelayAtOnce, port);
        engine->SetChannelValue([](uint32_t oldPort, uint32_t isUdp) { return oldPort + isUdp; }, channel);
        return ConnectThroughRelay(channel) && engine.Send(channel, "payload") == 7;
    };
    EXPECT_TRUE(connectFrom(5000));
    EXPECT_TRUE(server.received.WaitFor(
        [](const Datagram& sent) { return sent.from.port == 5002 && sent.data.find("payload") != std::string::npos; }));

    EXPECT_FALSE(connectFrom(6000));
    EXPECT_EQ(server.received.All().back().from.port, 6005);
}

TEST_F(Allocation, NothingGoesInTheClearAfterARejectedCertificate)
{
    const TcpListener listener(servers, 443, kTurnIp);
    Recorder<std::string> leaked;
    const Loop server([&] {
        if (auto stream = listener.Accept(Loop::kSlice)) {
            stream->AcceptTls(UntrustedCertificate());
            std::string bytes(2000, '\0');
            bytes.resize(std::max<ssize_t>(0, read(stream->Descriptor(), bytes.data(), bytes.size())));
            leaked.Add(bytes);
        }
        return true;
    });
    engine.UseServers("", ServerEntry(kTurnIp, 443, "tls", "3000"));
    EXPECT_FALSE(ConnectThroughRelay(CreateChannel(engine, "udp", kRelayAtOnce)));

    // One attempt from the interface, and one from the wildcard address.
    ASSERT_TRUE(leaked.WaitFor([](const std::string&) { return true; }, kPatience, 2));
    for (const std::string& bytes : leaked.All())
        EXPECT_EQ(bytes.find(FromHex("2112a442")), std::string::npos);
    EXPECT_FALSE(engine.Logged("Sending Allocation request"));
}

TEST_F(Allocation, OfSeveralInterfacesOneKeepsItsAllocationAndTheRestGiveTheirsBack)
{
    constexpr int kInterfaces = 24;
    std::string addresses;
    std::string script;
    for (int index = 0; index < kInterfaces; ++index) {
        const std::string address = "198.51.100." + std::to_string(100 + index);
        addresses += address + ";";
        script += "ip address add " + address + "/24 dev eth0\n";
    }
    // An engine that saw the addresses arrive would start a detection, which allocates and releases too.
    const Host& host = network.AddHost();
    host.Shell(script);
    Engine multihomed(host);
    multihomed->SetInterfaceAddress(multihomed.Store(), addresses);
    const UdpServer server = ScriptedServer(
        [](const StunPacket& request, const Address& client) { return Granted(request, client).Bytes(); });
    multihomed.UseServers("", scripted);

    ASSERT_TRUE(multihomed.Connect(CreateChannel(multihomed, "udp", kRelayAtOnce), Target(peer.Local(), "udp")));
    const auto releasers = [&] {
        std::set<Address> clients;
        for (const Datagram& datagram : server.received.All()) {
            const auto request = StunPacket::Parse(datagram.data);
            if (request && request->type == stun::kRefresh && request->GetNumber(stun::kLifetime) == 0u)
                clients.insert(datagram.from);
        }
        return clients.size();
    };
    EXPECT_TRUE(WaitUntil([&] { return releasers() == kInterfaces - 1; }));
    EXPECT_EQ(multihomed.CountLogLines("Relay [UDP-UDP] info: "), 1u);
}

} // namespace
} // namespace test
