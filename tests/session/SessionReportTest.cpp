// The session-information report. Nothing in the engine starts it, so these tests reach below the public interface.
#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/Clock.h"
#include "Sources/pal/PALnetwork.h"
#include "channel/QvChannel.h"
#include "engine/QorvaneManager.h"
#include "engine/QvSharedObjects.h"
#include "session/Session.h"
#include "session/SessionInfoSender.h"
#include "store/QvHttpProxyInfo.h"
#include "tests/support/Servers.h"
#include "tests/support/StunPacket.h"

#include <gtest/gtest.h>

namespace test {
namespace {

constexpr uint16_t kSessionInfoIndication = 0x001B;
constexpr uint16_t kReportKey = 0x8111;
constexpr uint16_t kConnectionType = 0x8112;
constexpr uint16_t kFinalReport = 0x8113;
constexpr uint16_t kOfferer = 0x8114;
constexpr QvPortRange kPorts{30000, 30009};

IpPort ToIpPort(const Address& address)
{
    uint32_t ip = 0;
    PAL::Network::ParseDottedQuad(address.ip, ip);
    return {ip, PAL::HostToNetwork16(address.port)};
}

class SessionReport : public testing::Test {
protected:
    bool SendOne(const SessionInfoSender::Route& route)
    {
        return SessionInfoSender(route, SessionInfoReport(kTurnUser, EQvConnectionUdpRelay, true), nullptr).Send(false);
    }

    static void ExpectReport(const std::string& bytes)
    {
        const StunPacket report = StunPacket::Parse(bytes).value();
        EXPECT_EQ(report.type, kSessionInfoIndication);
        EXPECT_EQ(report.Get(stun::kUsername), kTurnUser);
        EXPECT_EQ(report.GetNumber(kConnectionType), EQvConnectionUdpRelay);
        EXPECT_EQ(report.GetNumber(kOfferer), 1U);
    }

    Network network;
    Host& host = network.AddHost();
    const Host::Scope scope = host.Enter();
};

TEST_F(SessionReport, TakesUdpThenTcpThenTheProxy)
{
    const UdpSocket udp(network.Servers(), 0, kSpareIp);
    const TcpListener tcp(network.Servers(), 443, kSpareIp);
    SessionInfoSender::Route route{ToIpPort(udp.Local()), ToIpPort(tcp.Local()), nullptr, kPorts, {}};

    ASSERT_TRUE(SendOne(route));
    const Datagram datagram = udp.Receive().value();
    ExpectReport(datagram.data);
    EXPECT_TRUE(kPorts.Contains(datagram.from.port));
    EXPECT_FALSE(tcp.Accept(0ms));

    route.udpServer.Clear();
    ASSERT_TRUE(SendOne(route));
    ExpectReport(tcp.Accept().value().ReceiveExactly(1000));

    const Tinyproxy proxy(network);
    route.proxy = std::make_shared<CQvHttpProxyInfo>();
    route.proxy->SetProxyAddress(CStunServerAddress(ToIpPort({kProxyIp, kProxyPort})));
    route.proxy->SetUsername(kProxyUser);
    route.proxy->SetPassword(kProxyPassword);
    ASSERT_TRUE(SendOne(route));
    TcpStream tunnel = tcp.Accept().value();
    EXPECT_NE(tunnel.Remote().ip, host.Ip());
    ExpectReport(tunnel.ReceiveExactly(1000));

    route.proxy->SetPassword("wrong");
    EXPECT_FALSE(SendOne(route));
    EXPECT_FALSE(SendOne({.tcpServer = ToIpPort({kSpareIp, 9}), .udpPorts = kPorts}));
    EXPECT_FALSE(SendOne({}));
}

TEST_F(SessionReport, OnceStartedRepeatsEveryMinuteUntilTheFinalOne)
{
    Recorder<StunPacket> reports;
    const UdpServer server(network.Servers(), 3478, kSpareIp, [&](const Datagram& datagram) {
        const StunPacket packet = StunPacket::Parse(datagram.data).value();
        if (packet.type == kSessionInfoIndication)
            reports.Add(packet);
        return packet.type == stun::kBinding
                   ? packet.Success().AddXorAddress(stun::kXorMappedAddress, datagram.from).Bytes()
                   : "";
    });
    const auto arrive = [&](size_t count) {
        return reports.WaitFor([](const StunPacket&) { return true; }, kPatience, count);
    };

    CQorvaneManager manager;
    const int32_t store = manager.CreateServerStore(EQvStoreModeStandard, true);
    manager.SetTURNUsernamePassword(store, kTurnUser, kTurnPassword);
    manager.SetSTUNServer(store, ServerEntry(kSpareIp, 3478, "udp"));
    manager.DetectFirewall(store, true, false);
    const int32_t channel = manager.Create(store, "rtp", kQvAnyPort, kQvAnyPort, 0);
    const int32_t session = manager.CreateSession(store, "audio " + std::to_string(channel), 0);

    manager.GetChannel(session)->GetSession()->OnScheduledItemReady(ESessionItem::SessionInfoReport);
    ASSERT_TRUE(arrive(1));
    PAL::AdvanceClock(60000);
    manager.GetSharedObjects()->m_pScheduler->Wake();
    ASSERT_TRUE(arrive(2));
    ASSERT_TRUE(manager.CloseSession(session));
    ASSERT_TRUE(arrive(3));

    const std::vector<StunPacket> all = reports.All();
    for (size_t index = 0; index < all.size(); ++index) {
        EXPECT_EQ(all[index].Get(stun::kUsername), kTurnUser);
        EXPECT_EQ(all[index].Get(kReportKey), all[0].Get(kReportKey).value());
        EXPECT_EQ(all[index].Has(kFinalReport), index == 2);
    }
}

} // namespace
} // namespace test
