#include "Sources/pal/ByteOrder.h"
#include "store/UPnPManager.h"
#include "tests/store/StoreFixture.h"

#include <arpa/inet.h>

namespace test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

std::string Description(const std::string& controlUrl, const std::string& urlBase = "")
{
    return "<root><URLBase>" + urlBase +
           "</URLBase><controlURL>/other-service</controlURL>"
           "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><serviceId>i</serviceId>"
           "<SCPDURL>/s</SCPDURL><controlURL>" +
           controlUrl + "</controlURL><eventSubURL>/e</eventSubURL></root>";
}

bool HasMapping(const Host& host)
{
    return host.Router().Shell("nft list ruleset").find("dnat") != std::string::npos;
}

// A gateway that misbehaves on demand.
class ScriptedGateway {
public:
    enum class Conduct {
        Sound,
        NoOutsideAddress,
        RefusesMappings,
        Floods,
        Trickles,
    };

    ScriptedGateway(const Host& host, uint16_t port, Conduct initialConduct = Conduct::Sound)
        : conduct(initialConduct), m_listener(host, port),
          m_ssdp(host, 1900, "0.0.0.0", [this](const Datagram& search) { return AnswerSearch(search.data); }),
          m_loop([this] { return ServeOneRequest(); })
    {
        const ip_mreq group = {{inet_addr("239.255.255.250")}, {inet_addr(host.Ip().c_str())}};
        EXPECT_EQ(setsockopt(m_ssdp.socket.Descriptor(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);
    }

    size_t CountActions(const std::string& action) const
    {
        return m_requests.Count(
            [&](const std::string& header) { return header.find('#' + action) != std::string::npos; });
    }

    std::atomic<Conduct> conduct;

private:
    std::string AnswerSearch(const std::string& search) const
    {
        EXPECT_THAT(search, HasSubstr("\r\nMAN: \"ssdp:discover\"\r\n"));
        return "HTTP/1.1 200 OK\r\nSt: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLocation: http://" +
               m_listener.Local().ToString() + "/root.xml\r\n\r\n";
    }

    // Says "200 OK" whatever the status line does.
    std::string SoapBody() const
    {
        const std::string address = conduct == Conduct::NoOutsideAddress ? "0.0.0.0" : "192.0.2.1";
        return "200 OK <NewExternalIPAddress>" + address + "</NewExternalIPAddress>";
    }

    bool ServeOneRequest()
    {
        std::optional<TcpStream> stream = m_listener.Accept(Loop::kSlice);
        if (!stream)
            return true;
        const std::string header = stream->ReceiveThrough("\r\n\r\n");
        m_requests.Add(header);
        const std::string body = header.starts_with("GET") ? Description("/control") : SoapBody();
        const bool refuse = conduct == Conduct::RefusesMappings && header.find("#AddPortMapping") != std::string::npos;
        const bool endless = conduct == Conduct::Floods || conduct == Conduct::Trickles;
        stream->Send(std::string(refuse ? "HTTP/1.1 500 Error" : "HTTP/1.1 200 OK") +
                     "\r\nContent-Length: " + std::to_string(endless ? 4000000000 : body.size()) + "\r\n\r\n" + body);
        while (endless && stream->Send(std::string(conduct == Conduct::Floods ? 65536 : 1, ' ')))
            std::this_thread::sleep_for(Loop::kSlice);
        stream->ReceiveExactly(65536); // until the client closes
        return true;
    }

    Recorder<std::string> m_requests;
    const TcpListener m_listener;
    UdpServer m_ssdp;
    Loop m_loop;
};

using UPnP = StoreFixture;

TEST_F(UPnP, ARealGatewayIsFoundAndKeepsNoMappingOfTheProbe)
{
    const Coturn coturn(network);
    const Host& host = network.AddHost(Nat::Upnp);
    Engine engine(host);
    engine.UseServers(coturn.Udp(), coturn.Udp());
    EXPECT_EQ(engine.Detect({.UPnPDeviceDiscoveryTimeout = 15000}), EQvOverallFirewallNat);
    EXPECT_THAT(engine.EventsOf(0), ElementsAre(EQvEventUPnPDeviceDetected, EQvEventFirewallDetected));
    EXPECT_EQ(Types(engine), "nat7 unknown");
    EXPECT_TRUE(engine.Logged("Detected valid IGD with external address " + host.PublicIp()));
    EXPECT_FALSE(HasMapping(host));
}

// The manager by itself, for what a gateway can do to it between two mappings.
class UPnPGateway : public StoreFixture {
protected:
    ~UPnPGateway() override
    {
        abort->Raise();
        manager->WakeThread();
        workers.JoinAll();
    }

    void Start(const Host& host)
    {
        scope.reset(new Host::Scope(host.Enter()));
        local = IpPort(inet_addr(host.Ip().c_str()), PAL::HostToNetwork16(4000));
        manager->Start(workers, [this] { ++found; });
    }

    bool Discover()
    {
        manager->StartDiscovery();
        return manager->WaitForDiscovery(30000);
    }

    std::string Map()
    {
        IpPort external = local;
        return manager->AddPortMapping(local, external, /*udp=*/true) ? external.ToString() : "refused";
    }

    bool Unmap() { return manager->DeletePortMapping(local.m_u16Port, /*udp=*/true); }

    const PAL::AbortSignalPtr abort = PAL::AbortSignal::Create();
    const std::shared_ptr<UPnPManager> manager = std::make_shared<UPnPManager>(abort);
    PAL::WorkerGroup workers;
    std::unique_ptr<Host::Scope> scope;
    IpPort local;
    std::atomic<int> found = 0;
};

TEST_F(UPnPGateway, AMappingIsRemovedEvenWhileTheStoreCloses)
{
    const Host& host = network.AddHost(Nat::Upnp);
    Start(host);
    ASSERT_TRUE(Discover());
    EXPECT_EQ(Map(), host.PublicIp() + ":4000");
    EXPECT_TRUE(HasMapping(host));
    abort->Raise();
    Unmap();
    EXPECT_TRUE(WaitUntil([&] { return !HasMapping(host); }));
}

TEST_F(UPnPGateway, AReplacedGatewayTakesOverAndThreeRefusalsEndMappingButNotDeleting)
{
    Start(network.AddHost());
    EXPECT_EQ(Map(), "refused");
    {
        const ScriptedGateway old(network.Servers(), 5000);
        ASSERT_TRUE(Discover());
    }
    ScriptedGateway gateway(network.Servers(), 5001);
    manager->StartDiscovery();
    ASSERT_TRUE(WaitUntil([&] { return found == 2; }));
    EXPECT_EQ(Map(), "192.0.2.1:4000");

    gateway.conduct = ScriptedGateway::Conduct::RefusesMappings;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Map(), "refused");
    EXPECT_EQ(gateway.CountActions("AddPortMapping"), 1u + 3u);
    EXPECT_TRUE(Unmap());
}

class UselessGateway : public UPnPGateway, public testing::WithParamInterface<ScriptedGateway::Conduct> {};

TEST_P(UselessGateway, IsNotFoundAndHoldsNothingUp)
{
    const ScriptedGateway gateway(network.Servers(), 5000, GetParam());
    Start(network.AddHost());
    const auto start = Clock::now();
    EXPECT_FALSE(Discover());
    EXPECT_LT(Since(start), GetParam() == ScriptedGateway::Conduct::Trickles ? kPatience : 4s);
    EXPECT_EQ(found, 0);
}

INSTANTIATE_TEST_SUITE_P(UPnP, UselessGateway,
                         testing::Values(ScriptedGateway::Conduct::NoOutsideAddress, ScriptedGateway::Conduct::Floods,
                                         ScriptedGateway::Conduct::Trickles));

TEST(UPnPMessages, TheControlUrlIsMadeAbsoluteOrRefused)
{
    const std::pair<std::string, std::string> cases[] = {
        {Description("/ctl"), "10.0.0.1 5000 /ctl"},
        {Description("/ctl", "http://base:81"), "base 81 /ctl"},
        {Description("http://other/a:b"), "other 80 /a:b"},
        {Description("http://" + std::string(70, 'h') + ":1/"), std::string(64, 'h') + " 1 /"},
        {Description("ctl"), "none"},
        {Description("HTTP://other/"), "none"},
        {Description("http://other"), "none"},
        {Description("/ctl HTTP/1.1"), "none"},
        {Description("/ctl\r\nInjected:1"), "none"},
        {Description("/ctl").substr(0, Description("/ctl").find("</eventSubURL>")), "none"},
    };
    for (const auto& [description, expected] : cases) {
        const std::optional<HttpUrl> url = FindControlUrl(description, {"10.0.0.1", 5000, "/root.xml"});
        EXPECT_EQ(url ? url->host + " " + std::to_string(url->port) + " " + url->path : "none", expected)
            << description;
    }
}

TEST(UPnPMessages, AnSsdpReplyNeedsBothFieldsOnWholeLines)
{
    EXPECT_EQ(ParseSsdpReply("loCATion:  http://a/\nsT:x\n").value().location, "http://a/");
    EXPECT_FALSE(ParseSsdpReply("LOCATION: http://a/\r\n\r\n"));
    EXPECT_FALSE(ParseSsdpReply("ST: x\r\nLOCATION: http://a/cut-sho"));
}

} // namespace
} // namespace test
