#include "Sources/pal/Clock.h"
#include "Sources/text/Base64.h"
#include "Sources/transport/HttpNetwork.h"
#include "tests/platform/PlatformTest.h"
#include "tests/support/Servers.h"

namespace test {
namespace {

using State = HttpProxyState;

HttpTunnelRequest Through(const Address& proxy, const Address& target = {"example.test", 443},
                          int timeoutMs = kPatienceMs)
{
    return {proxy.ip, proxy.port, target.ip, target.port, timeoutMs, timeoutMs};
}

State Tunnel(PALSocket& socket, const HttpTunnelRequest& request, const std::string& user = "",
             const std::string& password = "")
{
    HttpNetwork http;
    http.SetCredentials(user, password, "");
    return http.ConnectProxyHttpsWithAuth(socket, request);
}

TEST(Tunnel, OpensThroughTinyproxyWithTheRightCredentialsOnly)
{
    Network network;
    const Tinyproxy proxy(network, {.connectPorts = {443}});
    const TcpEcho target(network.Servers(), 443, kSpareIp, &TrustedCertificate());
    const Host& host = network.AddHost(Nat::ProxyOnly);
    const auto scope = host.Enter();
    const LogCapture log;
    const HttpTunnelRequest request = Through({kProxyIp, kProxyPort}, target.Local());

    EXPECT_EQ(Tunnel(*NewTcp(), request), State::AuthenticationRequired);
    EXPECT_EQ(Tunnel(*NewTcp(), request, kProxyUser, "wrong"), State::AuthenticationRequired);
    EXPECT_EQ(Tunnel(*NewTcp(), Through({kProxyIp, kProxyPort}, {kSpareIp, 25}), kProxyUser, kProxyPassword),
              State::NotConfirmed);

    const auto socket = NewTcp();
    socket->SetRemote(ToPair(target.Local()).m_u32Ip, ToPair(target.Local()).m_u16Port);
    ASSERT_EQ(Tunnel(*socket, request, kProxyUser, kProxyPassword), State::None);
    ASSERT_TRUE(socket->ConvertTcpToTls(nullptr, nullptr, ""));
    EXPECT_EQ(socket->GetStoredRemote(), ToPair(target.Local()));
    socket->SendTo(AsBytes("echo"), 0, 0);
    EXPECT_EQ(Receive(*socket), "echo");

    EXPECT_TRUE(log.Has("- Sending HTTPS connection request: CONNECT"));
    EXPECT_FALSE(log.Has("Proxy-Authorization"));
    EXPECT_FALSE(log.Has(Base64Encode(AsBytes(JoinText(kProxyUser, ':', kProxyPassword)))));

    EXPECT_EQ(Tunnel(*NewTcp(), Through({kSilentIp, kProxyPort}, target.Local(), 50)), State::ConnectTimedOut);
}

TEST(Tunnel, OpensThroughATinyproxyKnownByNameThatAsksForNothing)
{
    Network network;
    const Tinyproxy proxy(network, {.authenticate = false});
    const Dnsmasq dns(network, JoinText("--host-record=proxy.example.test,", kProxyIp));
    const TcpEcho target(network.Servers(), 443, kSpareIp);
    const auto scope = network.AddHost(Nat::ProxyOnly).Enter();
    EXPECT_EQ(Tunnel(*NewTcp(), Through({"absent.example.test", kProxyPort})), State::HostNotResolved);

    const auto socket = NewTcp();
    ASSERT_EQ(Tunnel(*socket, Through({"proxy.example.test", kProxyPort}, target.Local())), State::None);
    socket->SendTo(AsBytes("echo"), 0, 0);
    EXPECT_EQ(Receive(*socket), "echo");
}

TEST(Tunnel, ACloseDoesNotWaitForASilentNameServer)
{
    Network network;
    const UdpSocket nameServer(network.Servers(), 53, kDnsIp);
    const auto scope = network.AddHost().Enter();
    const auto socket = NewTcp();
    auto result = StartBlocking([&] { return Tunnel(*socket, Through({"proxy.example.test", kProxyPort})); });
    ASSERT_TRUE(nameServer.Receive());
    socket->CloseSocket();
    ASSERT_EQ(result.wait_for(8s), std::future_status::ready) << "the resolver takes 10 s to give up";
    EXPECT_EQ(result.get(), State::HostNotResolved);
}

TEST(Tunnel, JudgesWhatAProxyReplies)
{
    struct Case {
        const char* story;
        std::vector<std::string> segments;
        State result;
        bool closes = false;
    };
    const Case kCases[] = {
        {"split, with a greeting", {"HTTP/1.1 200 Conn", "ection established\r\n\r", "\ngreeting"}, State::None},
        {"another phrase", {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\ngreeting"}, State::None},
        {"longer than one read", {"HTTP/1.1 204\r\nX: " + std::string(3000, 'x') + "\r\n\r\ngreeting"}, State::None},
        {"forbidden", {"HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nab", "cde"}, State::NotConfirmed},
        {"not HTTP", {"SSH-2.0 200 x\r\n\r\n"}, State::NotConfirmed},
        {"NTLM only", {"HTTP/1.1 407 Who?\r\nProxy-Authenticate: NTLM\r\n\r\n"}, State::NtlmNotSupported},
        {"Digest only", {"HTTP/1.1 407 x\r\nProxy-Authenticate: Digest\r\n\r\n"}, State::AuthenticationRequired},
        {"negative length", {"HTTP/1.1 200 OK\r\nContent-Length: -20\r\n\r\n"}, State::ReceiveFailed},
        {"endless", {"HTTP/1.1 200 OK\r\n" + std::string(70000, 'x')}, State::ReceiveFailed},
        {"closes early", {"HTTP/1.1 403 No\r\nContent-Length: 5\r\n\r\nab"}, State::ReceiveFailed, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.story);
        const LogCapture log;
        const TcpListener proxy(Host::Loopback());
        const auto socket = NewTcp();
        auto result = StartBlocking([&] { return Tunnel(*socket, Through(proxy.Local()), "user", "password"); });
        TcpStream stream = proxy.Accept().value();
        EXPECT_EQ(
            stream.ReceiveThrough("\r\n\r\n"),
            "CONNECT example.test:443 HTTP/1.1\r\nHOST: example.test:443\r\nProxy-Connection: Keep-Alive\r\n\r\n");
        size_t sent = 0;
        for (const std::string& segment : c.segments) {
            stream.Send(segment);
            EXPECT_TRUE(log.lines.WaitFor(
                [](const auto& line) { return line.starts_with("- -> Proxy server's reply:"); }, kPatience, ++sent));
        }
        if (c.closes)
            stream.Close();
        ASSERT_EQ(result.get(), c.result);
        EXPECT_EQ(c.result == State::None ? Receive(*socket) : "greeting", "greeting");
    }
}

TEST(Tunnel, TheSecondAttemptKeepsAddressAndBuffersAndUsesTheInternalRange)
{
    const TcpListener proxy(Host::Loopback());
    const auto takenPort = NewTcp(6000);
    for (const int highestPort : {6001, 6000}) {
        HttpNetwork::SetInternalTcpPortRange(6000, highestPort);
        const auto socket = net::CreateBoundSocket(false, PAL::MakeIpv4(127, 0, 0, 9), 0, 0);
        socket->SetBufferSizes(50000);
        const int bufferSize = net::GetSendBufferSize(socket->GetSocket());
        auto result = StartBlocking([&] { return Tunnel(*socket, Through(proxy.Local()), "user", "pass"); });
        TcpStream first = proxy.Accept().value();
        first.ReceiveThrough("\r\n\r\n");
        first.Send("HTTP/1.1 407 Login\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=x\r\n\r\n");
        if (highestPort == 6000) {
            EXPECT_EQ(result.get(), State::ConnectNotStarted);
            EXPECT_EQ(socket->GetSocket(), net::kInvalidSocket);
            continue;
        }

        TcpStream second = proxy.Accept().value();
        EXPECT_EQ(second.Remote(), (Address{"127.0.0.9", 6001}));
        EXPECT_THAT(second.ReceiveThrough("\r\n\r\n"),
                    testing::EndsWith("Alive\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n"));
        second.Send("HTTP/1.1 200 Connection established\r\n\r\n");
        EXPECT_EQ(result.get(), State::None);
        EXPECT_EQ(net::GetSendBufferSize(socket->GetSocket()), bufferSize);
    }
    HttpNetwork::SetInternalTcpPortRange(0, 0);
}

TEST(Tunnel, FailsWithoutAProxyToTalkTo)
{
    const TcpListener silent(Host::Loopback());
    for (const char* host : {"a\r\nX-Injected: 1", "a b"})
        EXPECT_EQ(Tunnel(*NewTcp(), Through(silent.Local(), {host, 443})), State::SendFailed);
    EXPECT_FALSE(silent.Accept(0ms));

    EXPECT_EQ(Tunnel(*NewTcp(), Through(silent.Local(), {"example.test", 443}, 50)), State::NoReply);
    EXPECT_EQ(Tunnel(*NewTcp(), Through({"1..2.3", 80})), State::HostNotResolved);
    EXPECT_EQ(Tunnel(*NewTcp(), Through({"127.0.0.1", 1})), State::ConnectFailed);
    const auto unroutable = NewTcp();
    EXPECT_EQ(Tunnel(*unroutable, Through({kSilentIp, 80})), State::ConnectNotStarted);
    EXPECT_EQ(unroutable->GetSocket(), net::kInvalidSocket);
}

TEST(Tunnel, ExchangesTakeTurnsAndEachCanBeCancelled)
{
    const TcpListener proxy(Host::Loopback());
    const std::unique_ptr<PALSocket> sockets[] = {NewTcp(), NewTcp(), NewTcp()};
    const auto abort = PAL::AbortSignal::Create();
    sockets[0]->SetAbortSignal(abort);
    const auto start = [&](int i) {
        return StartBlocking([&, i] { return Tunnel(*sockets[i], Through(proxy.Local(), {"a", 443}, kLongWaitMs)); });
    };
    auto running = start(0);
    const TcpStream first = proxy.Accept().value();
    auto cancelled = start(1);
    auto next = start(2);
    EXPECT_FALSE(proxy.Accept(0ms));

    sockets[1]->CloseSocket();
    EXPECT_TRUE(Finishes(cancelled));
    abort->Raise();
    EXPECT_TRUE(Finishes(running));
    TcpStream second = proxy.Accept().value();
    second.Send("HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(next.get(), State::None);
}

TEST(HttpMessage, LengthComesFromTheHeadOnly)
{
    const std::pair<const char*, int> kCases[] = {
        {"A\r\nContent-Length: 5\r\n", -1},
        {"A\r\ncontent-LENGTH: 5\r\n\r\n", 29},
        {"A\r\n\r\ncontent-length: 5\r\n", 5},
        {"A\r\nX-Content-Length: 5\r\n\r\n", 26},
        {"A\r\nContent-Length: 2147483647\r\n\r\n", -1},
    };
    for (const auto& [message, length] : kCases)
        EXPECT_EQ(HttpNetwork::GetMessageLength(message), length) << message;
}

TEST(HttpMessage, IsClassifiedByItsFirstLine)
{
    const std::pair<const char*, int> kCases[] = {
        {"GET / HTTP/1.1", 122},
        {"post /", 123},
        {"HTTP/1.1 200 OK", 124},
        {"HTTP/1.0  200 Connection Established", 125},
        {"HTTP/1.1 206 Partial Content\r\nContent-type: image/jpeg\r\n\r\nx\r\n\r\n", 126},
        {"--b \r\nContent-type: image/jpeg\r\n\r\nx\r\n\r\n", 127},
        {"--b \r\nContent-type: image/jpeg\r\n\r\n", -1},
        {"HTTP/1.1 401 Unauthorized\r\nProxy-Authenticate: Negotiate\r\nProxy-Authenticate: Digest", 10},
        {"", -1},
    };
    HttpNetwork http;
    for (const auto& [message, code] : kCases)
        EXPECT_EQ(static_cast<int>(http.ParseHttpMessage(message)), code) << message;
    EXPECT_EQ(http.GetOfferedSchemes(), HttpNetwork::kOffersNegotiate | HttpNetwork::kOffersDigest);
}

TEST(TcpNetwork, QueuesWhatTheSocketWillNotTakeAndSendsItInOrder)
{
    const TcpListener listener(Host::Loopback());
    const uint16_t port = ToPair(listener.Local()).m_u16Port;
    TcpNetwork tcp;
    ASSERT_TRUE(tcp.ConnectBlocking(kLocalhost, port, port)) << "a local port that is taken is done without";
    TcpStream peer = listener.Accept().value();
    const std::string data = RandomBytes(300000);
    EXPECT_EQ(tcp.Send(AsBytes(data).first(200000)), 0);
    EXPECT_EQ(tcp.Send(AsBytes(data).subspan(200000)), 0);
    EXPECT_GT(tcp.GetQueuedBytes(), 0);

    PAL::AdvanceClock(60000); // A full buffer is no connect that timed out.
    auto received = std::async(std::launch::async, [&] { return peer.ReceiveExactly(data.size()); });
    while (!tcp.IsQueueEmpty())
        ASSERT_TRUE(tcp.Flush() && tcp.WaitWritable(15));
    EXPECT_TRUE(received.get() == data);

    uint8_t buffer[4];
    EXPECT_EQ(tcp.Receive(buffer), -1);
    peer.Close();
    EXPECT_TRUE(WaitUntil([&] { return tcp.Receive(buffer) == TcpNetwork::kConnectionFailed; }));
    EXPECT_NE(tcp.GetSocket(), net::kInvalidSocket);
    tcp.Close();
    EXPECT_EQ(tcp.Send(AsBytes("x")), TcpNetwork::kConnectionFailed);
}

TEST(TcpNetwork, GivesUpAConnectAfterThirtySeconds)
{
    Network network;
    const auto scope = network.AddHost().Enter();
    TcpNetwork tcp;
    ASSERT_TRUE(tcp.ConnectHost(kSilentIp, PAL::HostToNetwork16(80), 0));
    EXPECT_EQ(tcp.Send(AsBytes("early")), 0);
    PAL::AdvanceClock(20000);
    EXPECT_TRUE(tcp.Flush());
    PAL::AdvanceClock(10000);
    EXPECT_FALSE(tcp.Flush());
}

} // namespace
} // namespace test
