// The other tests prove nothing if a router here is not what its name says.
#include "tests/support/Servers.h"
#include "tests/support/StunPacket.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// Asks the server which address it sees the socket's packets come from. Requests can be lost, so
// it tries four times for 500 ms each, and no value means two seconds of silence.
std::optional<Address> MappedAddress(const UdpSocket& socket, const char* server)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        socket.SendTo(StunPacket(stun::kBinding).Bytes(), {server, 3478});
        if (const auto answer = socket.Receive(500ms))
            return StunPacket::Parse(answer->data)->GetXorAddress(stun::kXorMappedAddress);
    }
    return std::nullopt;
}

TEST(TestNetwork, RoutersMapAndBlockAsNamed)
{
    Network network;
    const Coturn coturn(network);
    const Tinyproxy proxy(network);
    const Dnsmasq dns(network, "--host-record=turn.example.test,198.51.100.1");

    for (const Nat nat : {Nat::Open, Nat::Cone, Nat::Upnp}) {
        const Host& host = network.AddHost(nat);
        const UdpSocket socket(host);
        // These routers keep the port number of the socket, so the expected address can be put
        // together without asking a second server.
        EXPECT_EQ(MappedAddress(socket, kTurnOtherIp), (Address{host.PublicIp(), socket.Local().port}));
    }
    const UdpSocket symmetric(network.AddHost(Nat::Symmetric));
    // One socket shows a different address to each server, so what it learns from one is of no use
    // for reaching it from another.
    EXPECT_NE(MappedAddress(symmetric, kTurnIp), MappedAddress(symmetric, kTurnOtherIp));

    for (const Nat nat : {Nat::TcpOnly, Nat::TlsOnly, Nat::ProxyOnly}) {
        SCOPED_TRACE(ToString(nat));
        const Host& host = network.AddHost(nat);
        EXPECT_FALSE(MappedAddress(UdpSocket(host), kTurnIp));
        // TcpOnly lets through all three TCP connections, TlsOnly just the one to port 443, and
        // ProxyOnly just the one to the proxy.
        EXPECT_EQ(TcpStream::Connect(host, {kTurnIp, 3478}, 500ms).has_value(), nat == Nat::TcpOnly);
        EXPECT_EQ(TcpStream::Connect(host, {kTurnIp, 443}, 500ms).has_value(), nat != Nat::ProxyOnly);
        EXPECT_EQ(TcpStream::Connect(host, {kProxyIp, kProxyPort}, 500ms).has_value(), nat != Nat::TlsOnly);
        EXPECT_TRUE(host.Shell("getent ahostsv4 turn.example.test").starts_with(kTurnIp));
    }
}

TEST(TestNetwork, DropsOnlyTheFirstPacketWhenAsked)
{
    Network network;
    const UdpServer echo(network.Servers(), 7);
    const UdpSocket client(network.AddHost(Nat::Cone));
    // The rule is in place before anything is sent. The echo server never sees "first", so the
    // first answer is "second".
    network.Servers().DropFirstIncoming("udp dport 7");
    client.SendTo("first", echo.Local());
    client.SendTo("second", echo.Local());
    EXPECT_EQ(client.Receive().value().data, "second");
}

} // namespace
} // namespace test
