#include "Sources/transport/SslSocket.h"
#include "tests/platform/PlatformTest.h"
#include "tests/support/Servers.h"

#include <fcntl.h>
#include <openssl/ssl.h>

namespace test {
namespace {

using testing::HasSubstr;

/// Answers with the bool that its argument points to.
int Verdict(X509_STORE_CTX* store, void* argumentAddress)
{
    EXPECT_NE(X509_STORE_CTX_get0_cert(store), nullptr);
    return **static_cast<bool**>(argumentAddress);
}

bool Secure(Link& link, int version = 0)
{
    const Certificate& certificate = TrustedCertificate(); // Made on first use, which must come before the client's.
    auto server = std::async(std::launch::async, [&] { return link.peer.AcceptTls(certificate, version); });
    return link.socket->ConvertTcpToTls(nullptr, nullptr, "example.test") && server.get();
}

/// The text of the exception of that kind which `call` throws.
template <typename Kind, typename Call>
std::string Thrown(Call call)
{
    try {
        call();
    } catch (const Kind& exception) {
        return exception.GetText();
    }
    return "nothing thrown";
}

TEST(Tls, CarriesDataAndTellsNothingYetFromClosed)
{
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        const LogCapture log;
        Link link;
        PALSocket& socket = *link.socket;
        ASSERT_TRUE(Secure(link, version));
        EXPECT_TRUE(log.Has("Successfully converted"));
        EXPECT_EQ(link.peer.TlsServerName(), "example.test");
        EXPECT_TRUE(socket.ConvertTcpToTls(nullptr, nullptr, "")) << "without a second handshake";

        uint8_t buffer[16];
        EXPECT_EQ(ReceiveNow(socket, buffer), -1);
        EXPECT_TRUE(net::LastErrorIsWouldBlock());
        EXPECT_FALSE(socket.IsBroken());

        EXPECT_EQ(socket.SendTo(AsBytes("hello"), 0, 0), 5);
        EXPECT_EQ(link.peer.Receive(), "hello");
        link.peer.Send("firstsecond");
        EXPECT_EQ(Receive(socket, 5), "first");
        EXPECT_TRUE(socket.HasPendingData());
        EXPECT_EQ(Receive(socket), "second");

        link.peer.Close();
        EXPECT_EQ(Receive(socket), "");
        EXPECT_FALSE(net::LastErrorIsWouldBlock());
        EXPECT_TRUE(socket.IsBroken());
        EXPECT_TRUE(WaitUntil([&] { return socket.SendTo(AsBytes("x"), 0, 0) == -1; })) << "and no SIGPIPE";

        socket.CloseSocket();
        EXPECT_EQ(socket.TLSSend(AsBytes("lost")), -1);
        ASSERT_TRUE(socket.CreateSocket());
        EXPECT_FALSE(socket.IsTls());
    }
}

TEST(Tls, ACloseAlertEndsTheStreamThoughTcpStaysOpen)
{
    Link link;
    const std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_use_certificate_file(context.get(), TrustedCertificate().certificatePath.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context.get(), TrustedCertificate().keyPath.c_str(), SSL_FILETYPE_PEM);
    const std::shared_ptr<SSL> server(SSL_new(context.get()), SSL_free);
    SSL_set_fd(server.get(), link.peer.Descriptor());
    auto converted = StartBlocking([&] { return link.socket->ConvertTcpToTls(nullptr, nullptr, "example.test"); });
    ASSERT_TRUE(WaitUntil([&] { return SSL_accept(server.get()) == 1; }));
    ASSERT_TRUE(converted.get());

    SSL_write(server.get(), "bye", 3);
    SSL_shutdown(server.get());
    EXPECT_EQ(Receive(*link.socket), "bye");
    EXPECT_EQ(Receive(*link.socket), "");
    EXPECT_TRUE(link.socket->IsBroken());
}

TEST(Tls, OnlyAVerifiedPeerIsSpokenTo)
{
    struct Case {
        const char* story;
        bool trusted;
        const char* name;
        std::optional<bool> verdict;
        bool accepted;
    };
    const Case kCases[] = {
        {"trusted name", true, "turn.example.test.", {}, true},
        {"trusted address", true, "", {}, true},
        {"another's name", true, "example.invalid", {}, false},
        {"any subdomain", true, ".test", {}, false},
        {"another's address", true, kUncertifiedIp, {}, false},
        {"unknown issuer", false, "example.test", {}, false},
        {"the callback accepts", false, "example.invalid", true, true},
        {"the callback refuses", true, "example.test", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.story);
        const LogCapture log;
        Link link;
        const int number = link.socket->GetSocket();
        const Certificate& certificate = c.trusted ? TrustedCertificate() : UntrustedCertificate();
        auto server = std::async(std::launch::async, [&] { return link.peer.AcceptTls(certificate); });
        bool verdict = c.verdict.value_or(false);
        EXPECT_EQ(link.socket->ConvertTcpToTls(c.verdict ? &Verdict : nullptr, &verdict, c.name), c.accepted);
        EXPECT_EQ(server.get(), c.accepted);
        if (c.accepted)
            continue;

        EXPECT_TRUE(log.Has("Convert TCP to TLS failed"));
        EXPECT_TRUE(link.socket->IsBroken());
        EXPECT_LE(link.socket->SendTo(AsBytes("secret"), 0, 0), 0);
        const auto successor = NewUdp();
        ASSERT_EQ(successor->GetSocket(), number);
        link.socket.reset();
        EXPECT_NE(fcntl(number, F_GETFD), -1) << "closed only once";
    }
}

TEST(Tls, AHandshakeWithASilentServerEndsAndSendsNothingInTheClear)
{
    EXPECT_FALSE(Link().socket->ConvertTcpToTls(nullptr, nullptr, "example.test", 50));
    for (const bool close : {true, false}) {
        Link link;
        const auto abort = PAL::AbortSignal::Create();
        link.socket->SetAbortSignal(abort);
        auto converted = StartBlocking([&] { return link.socket->ConvertTcpToTls(nullptr, nullptr, "example.test"); });
        ASSERT_TRUE(link.peer.Receive());
        EXPECT_EQ(link.socket->SendTo(AsBytes("secret"), 0, 0), -1);
        close ? link.socket->CloseSocket() : abort->Raise();
        ASSERT_TRUE(Finishes(converted));
        EXPECT_FALSE(converted.get());
        EXPECT_EQ(link.socket->GetSocket(), net::kInvalidSocket);
    }
}

TEST(Tls, AStalledWriteHoldsUpNeitherReaderNorClose)
{
    Link link;
    link.socket->SetBufferSizes(8192);
    ASSERT_TRUE(Secure(link));
    const std::string bulk = RandomBytes(2 << 20);
    const auto sendBulk = [&] { return link.socket->SendTo(AsBytes(bulk), 0, 0); };

    auto sent = StartBlocking(sendBulk);
    link.peer.Send("meanwhile");
    EXPECT_EQ(Receive(*link.socket), "meanwhile");
    EXPECT_TRUE(link.peer.ReceiveExactly(bulk.size()) == bulk);
    EXPECT_EQ(sent.get(), std::ssize(bulk));

    const std::string flood(64 << 20, 'x');
    sent = StartBlocking([&] { return link.socket->SendTo(AsBytes(flood), 0, 0); });
    const auto start = Clock::now();
    link.socket->CloseSocket();
    EXPECT_EQ(sent.get(), -1);
    EXPECT_LT(Since(start), 8s) << "the write's own limit is 10 s";
}

TEST(Tls, ASendThatDoesNotWaitGoesOnFromAnotherBuffer)
{
    Link link;
    link.socket->SetBufferSizes(8192);
    ASSERT_TRUE(Secure(link));
    const std::string bulk = RandomBytes(1 << 20);
    const int taken = link.socket->SendNow(AsBytes(bulk));
    ASSERT_THAT(taken, testing::AllOf(testing::Gt(0), testing::Lt(std::ssize(bulk))));

    auto received = std::async(std::launch::async, [&] { return link.peer.ReceiveExactly(bulk.size()); });
    for (std::string rest = bulk.substr(taken); !rest.empty();) {
        ASSERT_EQ(link.socket->WaitForWrite(kPatienceMs), net::kWaitReady);
        const int count = link.socket->SendNow(AsBytes(rest));
        ASSERT_TRUE(count > 0 || net::LastErrorIsWouldBlock());
        rest = rest.substr(std::max(count, 0));
    }
    EXPECT_TRUE(received.get() == bulk);
}

TEST(Tls, ReachesCoturn)
{
    Network network;
    const Coturn coturn(network);
    const auto scope = network.AddHost(Nat::Cone).Enter();
    const auto socket = NewTcp();
    ASSERT_EQ(Connect(*socket, {kTurnIp, 443}), net::kWaitReady);
    ASSERT_TRUE(socket->ConvertTcpToTls(nullptr, nullptr, kTurnIp));
    ASSERT_EQ(socket->SendTo(AsBytes(FromHex("0001 0000 2112a442") + RandomBytes(12)), 0, 0), 20);
    EXPECT_EQ(Receive(*socket, 2), FromHex("0101"));
}

TEST(SslSocket, ATimeOutSpoilsTheConnectionOnlyInTheMiddleOfAWrite)
{
    const TcpListener listener(Host::Loopback());
    const Certificate& certificate = TrustedCertificate();
    SslSocket socket;
    uint8_t buffer[8];
    EXPECT_EQ(Thrown<IOException>([&] { socket.Read(buffer); }), "SslSocket is not open or had a previous error");
    EXPECT_EQ(Thrown<IOException>([&] { socket.Connect("1..2.3", 1); }), "No such host 1..2.3");

    socket.Connect("localhost", listener.Local().port);
    TcpStream peer = listener.Accept().value();
    EXPECT_THROW(socket.Handshake(20), TimeoutExceededException);
    auto server = std::async(std::launch::async, [&] { return peer.AcceptTls(certificate); });
    socket.Handshake(kPatienceMs);
    ASSERT_TRUE(server.get());
    EXPECT_EQ(Thrown<IOException>([&] { socket.AttachToSocket(listener.Descriptor()); }),
              "Socket is already connected.\n");
    EXPECT_NE(fcntl(listener.Descriptor(), F_GETFD), -1) << "a refused descriptor stays the caller's";

    EXPECT_EQ(Thrown<TimeoutExceededException>([&] { socket.Read(buffer, 0); }), "Timeout exceeded in read");
    peer.Send("abcd");
    EXPECT_EQ(socket.Read({buffer, 1}, kPatienceMs), 1);
    EXPECT_TRUE(socket.IsReadable());
    EXPECT_EQ(socket.ReadFully(buffer, 20), 3);

    EXPECT_THROW(socket.Write(AsBytes(std::string(64 << 20, 'x')), 20), TimeoutExceededException);
    EXPECT_EQ(Thrown<IOException>([&] { socket.Write(AsBytes("x"), 0); }), "Socket is not open or had an error");
    socket.Close();
    socket.Close();
    EXPECT_FALSE(socket.HadError());
    EXPECT_EQ(socket.GetDescriptor(), -1);
}

TEST(SslSocket, TellsHowTheOtherSideEnded)
{
    const TcpListener listener(Host::Loopback());
    bool verdict = true;
    SslSocket socket(&Verdict, &verdict);
    const auto open = [&] {
        socket.Close();
        socket.Connect("127.0.0.1", listener.Local().port);
        TcpStream peer = listener.Accept().value();
        auto server = std::async(std::launch::async, [&] { return peer.AcceptTls(); });
        socket.Handshake(kPatienceMs);
        server.wait();
        return peer;
    };
    uint8_t buffer[8];
    open().Close();
    EXPECT_EQ(socket.Read(buffer, kPatienceMs), 0);
    open().Reset();
    EXPECT_THAT(Thrown<IOException>([&] { socket.Read(buffer, kPatienceMs); }), HasSubstr("system call during read"));
    EXPECT_TRUE(socket.HadError());
    verdict = false;
    EXPECT_THAT(Thrown<IOException>(open),
                AllOf(HasSubstr("Unknown error: SSL_ERROR_SSL: "), HasSubstr("certificate verify failed")));
}

TEST(PlainSocket, BlocksUntilDoneOrThrows)
{
    const TcpListener listener(Host::Loopback());
    Socket socket;
    EXPECT_EQ(Thrown<IOException>([&] { socket.Connect("127.0.0.1", 1); }),
              "Could not connect to 127.0.0.1: Connection refused");
    socket.Connect("127.0.0.1", listener.Local().port);
    TcpStream peer = listener.Accept().value();
    EXPECT_TRUE(socket.Write(AsBytes("ping"), kPatienceMs));
    EXPECT_EQ(peer.Receive(), "ping");

    uint8_t buffer[4];
    EXPECT_THROW(socket.Read(buffer, 10), TimeoutExceededException);
    peer.Send("pong!");
    peer.Close();
    EXPECT_EQ(socket.ReadFully(buffer, kPatienceMs), 4);
    EXPECT_EQ(Thrown<IOException>([&] { socket.ReadFully(buffer, kPatienceMs); }), "Read only 1 of 4 bytes");
}

} // namespace
} // namespace test
