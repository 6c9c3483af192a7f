/*
 * PALSocket is run against plain peers on loopback or in a network of the test's own, through
 * binding, datagrams, options, listening, connecting, resets and closing. Sockets do not block: a
 * call that has to wait returns -1, and WaitForRead or WaitForConnect does the waiting. Bind and
 * the range functions take ports in host order, while SendTo and Connect take them in network
 * order. Several tests close, abort or replace a descriptor while another thread uses it, and
 * check what that thread sees.
 */
#include "tests/platform/PlatformTest.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <set>

namespace test {
namespace {

std::unique_ptr<PALSocket> NewSharing(int type, uint16_t port)
{
    auto socket = std::make_unique<PALSocket>(net::kFamilyIpv4, type, 0);
    // Address reuse has to be set before Bind, because the system checks it at that moment.
    EXPECT_TRUE(socket->CreateSocket() && net::SetReuseAddress(socket->GetSocket()));
    EXPECT_EQ(socket->Bind(kLocalhost, port), 0);
    return socket;
}

TEST(Socket, BindsTheFirstFreePortOfARange)
{
    const LogCapture log;
    const auto first = NewUdp(5000);
    const auto second = NewUdp(5001);
    const auto third = net::CreateBoundSocket(true, kLocalhost, 5000, 5002);
    EXPECT_EQ(LocalOf(*third).port, 5002);
    // The two busy ports tried on the way are no failure worth logging, as the search ended well.
    // A range without a free port is logged, as shown below.
    EXPECT_FALSE(log.Has("Bind Failed"));

    PALSocket socket(net::kFamilyIpv4, net::kSocketDatagram, net::kProtocolUdp);
    ASSERT_TRUE(socket.CreateSocket());
    EXPECT_EQ(PALSocket::BindInRange(socket.GetSocket(), kLocalhost, 5000, 5002), -1);
    EXPECT_TRUE(log.Has("Bind Failed"));
    EXPECT_FALSE(socket.CreateAndBindInRange(kLocalhost, 6001, 6000));
    const auto last = NewUdp(65535);
    // As a 16-bit number the port after 65535 would be 0, which means any port, and the bind would
    // wrongly succeed.
    EXPECT_FALSE(socket.CreateAndBindInRange(kLocalhost, 65535, 70000)) << "no wrap-around";
    // This address belongs to no interface here, so no port in the range can help. The error must
    // name the address and not a port in use.
    EXPECT_FALSE(socket.CreateAndBindInRange(PAL::MakeIpv4(192, 0, 2, 1), 1100, 65000));
    EXPECT_EQ(net::GetLastNetworkError(), net::kErrorAddressNotAvailable);
    // An upper end of 0 lifts the range: port 5000 is still held by the first socket, yet the bind
    // succeeds.
    EXPECT_EQ(PALSocket::BindInRange(socket.GetSocket(), kLocalhost, 5000, 0), 1) << "any port";
    EXPECT_TRUE(fcntl(socket.GetSocket(), F_GETFD) & FD_CLOEXEC);
}

TEST(Socket, ARandomStartWrapsRoundToTheOnlyFreePort)
{
    // The port bound, or -1.
    const auto bindFromRandomPort = [] {
        // Closes when the lambda returns, which frees 5001 for the next round.
        PALSocket socket(net::kFamilyIpv4, net::kSocketDatagram, net::kProtocolUdp);
        const bool bound = socket.CreateSocket() &&
                           PALSocket::BindInRangeFromRandomPort(socket.GetSocket(), kLocalhost, 5000, 5002) == 1;
        return bound ? int{LocalOf(socket).port} : -1;
    };
    const auto below = NewUdp(5000);
    const auto above = NewUdp(5002);
    // A start at 5002 has to go on at 5000 to reach 5001. With three equally likely starts, the
    // chance that a given one is missing from 30 rounds is (2/3)^30, about 5 in a million.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(bindFromRandomPort(), 5001);
    const auto middle = NewUdp(5001);
    EXPECT_EQ(bindFromRandomPort(), -1);
}

TEST(Socket, AnyPortIsAPortOfItsOwnEvenWithReuse)
{
    const size_t descriptors = CountOpenDescriptors();
    std::vector<std::unique_ptr<PALSocket>> sockets;
    std::set<uint16_t> ports;
    // Linux may give the same free port to two UDP sockets that both allow reuse. Drawing 900
    // times from its default range of about 28000 ports would give some 14 equal pairs (900 * 899
    // / 2 / 28232), so a plain bind to port 0 would show up here.
    for (int i = 0; i < 900; ++i) {
        sockets.push_back(NewSharing(net::kSocketDatagram, 0));
        ports.insert(sockets.back()->GetLocalPort());
    }
    EXPECT_EQ(ports.size(), sockets.size());
    EXPECT_TRUE(net::GetReuseAddress(sockets.back()->GetSocket()));

    sockets.back()->SetAbortSignal(PAL::AbortSignal::Create());
    EXPECT_EQ(sockets.back()->WaitForRead(5), net::kWaitTimeout);
    EXPECT_EQ(CountOpenDescriptors(), descriptors + sockets.size()) << "an idle socket costs one descriptor";
}

TEST(Socket, DatagramsArriveWholeOrNotAtAll)
{
    const auto socket = NewUdp();
    const UdpSocket peer(Host::Loopback());
    const IpPortPair to = ToPair(peer.Local());
    // Linux takes address 0 for the local host, so this would arrive if it were sent. The peer
    // receives "ping" first, which proves that it was not.
    EXPECT_EQ(socket->SendTo(AsBytes("nowhere"), 0, to.m_u16Port), 0);
    EXPECT_EQ(socket->SendTo(AsBytes("ping"), to.m_u32Ip, to.m_u16Port), 4);
    EXPECT_EQ(peer.Receive().value().data, "ping");

    uint8_t buffer[4];
    // Eight bytes do not fit the buffer of four and give an error instead of their first half. An
    // empty datagram gives 0, and four bytes fit exactly. The sender's address is filled in each
    // time, even with the error.
    for (const auto& [data, result] : {std::pair{"too long", -1}, {"", 0}, {"pong", 4}}) {
        peer.SendTo(data, LocalOf(*socket));
        ASSERT_EQ(socket->WaitForRead(kPatienceMs), net::kWaitReady);
        IpPortPair from;
        EXPECT_EQ(socket->RecvFrom(buffer, from.m_u32Ip, from.m_u16Port), result);
        EXPECT_TRUE(result >= 0 || net::GetLastNetworkError() == net::kErrorMessageSize);
        EXPECT_EQ(from, to);
    }
    // The oversized datagram was used up as a whole, so nothing of it is left to read.
    EXPECT_EQ(ReceiveNow(*socket, buffer), -1);
    EXPECT_TRUE(net::LastErrorIsWouldBlock());
    EXPECT_FALSE(socket->IsBroken());
}

TEST(Socket, OptionsReachTheWire)
{
    const auto socket = NewUdp();
    const auto peer = NewUdp();
    const int on = 1;
    ASSERT_TRUE(peer->SetSockOpt(IPPROTO_IP, IP_RECVTTL, &on, sizeof(on)));
    const auto receivedTtl = [&] {
        EXPECT_EQ(peer->WaitForRead(kPatienceMs), net::kWaitReady);
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // There is no buffer for the payload, so recvmsg discards it and delivers just the control
        // data with the TTL.
        msghdr message{.msg_control = control, .msg_controllen = sizeof(control)};
        recvmsg(peer->GetSocket(), &message, 0);
        return *reinterpret_cast<int*>(CMSG_DATA(reinterpret_cast<cmsghdr*>(control)));
    };

    EXPECT_FALSE(socket->SetTtl(0));
    EXPECT_TRUE(socket->SetTtl(17));
    socket->SendToWithTtl(AsBytes("x"), kLocalhost, peer->GetLocalPort(), 2);
    EXPECT_EQ(receivedTtl(), 2);
    // The TTL of 2 was for one datagram, and the socket's own 17 applies again.
    socket->SendTo(AsBytes("x"), kLocalhost, peer->GetLocalPort());
    EXPECT_EQ(receivedTtl(), 17);

    const LogCapture log;
    // One byte on the heap, so that reading the value as an int, for the option or for the log,
    // would run past the allocation. 0xB8 is the 184 in the logged text.
    const auto oneByte = std::make_unique<uint8_t>(0xB8);
    EXPECT_TRUE(socket->SetSockOpt(IPPROTO_IP, IP_TOS, oneByte.get(), 1));
    EXPECT_EQ(socket->GetTos(), 0xB8);
    EXPECT_TRUE(log.Has("(UDP), iLevel = 0, iOptName = 1, pOptVal = 184, iOptLen = 1"));
    socket->CloseSocket();
    EXPECT_EQ(socket->GetTtl(), -1);
    EXPECT_EQ(socket->GetTos(), 255);
}

TEST(Socket, AListenerBecomesTheConnectionItAccepts)
{
    const auto socket = NewTcp(5000);
    ASSERT_EQ(socket->Listen(), 0);
    EXPECT_EQ(socket->Accept(), -1);
    TcpStream peer = TcpStream::Connect(Host::Loopback(), {"127.0.0.1", 5000}).value();
    ASSERT_EQ(socket->WaitForRead(kPatienceMs), net::kWaitReady);
    // The accepted connection takes the place of the listening descriptor in the same object. That
    // is why a second client is refused below.
    ASSERT_EQ(socket->Accept(), 0);
    EXPECT_EQ(socket->GetStoredRemote(), ToPair(peer.Local()));
    EXPECT_FALSE(TcpStream::Connect(Host::Loopback(), {"127.0.0.1", 5000}));

    uint8_t buffer[8];
    EXPECT_EQ(ReceiveNow(*socket, buffer), -1);
    EXPECT_FALSE(socket->IsBroken());
    // 8 MiB is sent in many partial writes, with waits for room in between. The peer reads on
    // another thread, since otherwise both sides could stand still.
    const std::string bulk = RandomBytes(8 << 20);
    auto received = std::async(std::launch::async, [&] { return peer.ReceiveExactly(bulk.size()); });
    EXPECT_TRUE(socket->SendAll(AsBytes(bulk), kLongWaitMs));
    EXPECT_TRUE(received.get() == bulk);

    peer.Close();
    ASSERT_EQ(socket->WaitForRead(kPatienceMs), net::kWaitReady);
    // On a stream 0 means that the peer has closed, and it marks the socket as broken. The -1 for
    // no data yet did not.
    EXPECT_EQ(ReceiveNow(*socket, buffer), 0);
    EXPECT_TRUE(socket->IsBroken());
}

TEST(Socket, OnlyARealConnectionCountsAsConnected)
{
    const LogCapture log;
    // Listens on every local address, so Linux itself would accept a connection to address 0. The
    // refusal has to come from the socket class.
    const TcpListener listener(Host::Loopback(), 5000, "0.0.0.0");
    const auto socket = NewTcp();
    EXPECT_EQ(socket->WaitForConnect(kLongWaitMs), net::kWaitFailed) << "never started";
    EXPECT_EQ(socket->Connect(0, PAL::HostToNetwork16(5000)), -1) << "address 0 is not this host";
    EXPECT_EQ(Connect(*socket, {"127.0.0.1", 5001}), net::kWaitFailed);
    EXPECT_TRUE(log.Has("WaitForConnect iErrorVal: " + std::to_string(ECONNREFUSED)));
    // Reading the error of a socket clears it. A second wait finds none, and must not conclude
    // from that that the connection stands.
    EXPECT_EQ(socket->WaitForConnect(kLongWaitMs), net::kWaitFailed) << "the error has been taken";
}

TEST(Socket, AResetLosesNoDataAndRaisesNoSignal)
{
    Link link;
    link.peer.Send("last words");
    link.peer.Reset();
    // The reset has arrived before anything is read, yet the data ahead of it must still be
    // delivered.
    ASSERT_TRUE(WaitUntil([&] { return !link.socket->IsConnected(); }));
    EXPECT_EQ(Receive(*link.socket), "last words");
    // The last attempt fails with EPIPE, for which a plain send also raises SIGPIPE, and that
    // would end the process.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(link.socket->SendTo(AsBytes("x"), 0, 0), -1);
    EXPECT_EQ(net::GetLastNetworkError(), EPIPE);
}

TEST(Socket, ChangeSocketKeepsPortAndOptionsBesideAListener)
{
    const auto active = NewSharing(net::kSocketStream, 0);
    const Address local = LocalOf(*active);
    const auto passive = NewSharing(net::kSocketStream, local.port);
    ASSERT_EQ(passive->Listen(), 0);
    ASSERT_TRUE(active->SetBufferSizes(50000));
    // Linux reports twice the size that was asked for, so the later comparison uses what was read
    // back and not 50000.
    const int bufferSize = net::GetRecvBufferSize(active->GetSocket());
    EXPECT_EQ(Connect(*active, {"127.0.0.1", 5001}), net::kWaitFailed);

    // On Linux address reuse does not let a socket bind to a port on which another one listens,
    // and the passive socket does just that. The new socket must get the port all the same, as the
    // peer confirms by the address it sees.
    ASSERT_TRUE(active->ChangeSocket());
    EXPECT_EQ(net::GetRecvBufferSize(active->GetSocket()), bufferSize);
    const TcpListener peer(Host::Loopback());
    EXPECT_EQ(Connect(*active, peer.Local()), net::kWaitReady);
    EXPECT_EQ(peer.Accept().value().Remote(), local);

    active->CloseSocket();
    EXPECT_FALSE(active->ChangeSocket());
}

TEST(Socket, ClosingOrAbortingEndsAWait)
{
    Network network;
    const auto scope = network.AddHost().Enter();
    for (const bool close : {true, false}) {
        const auto abort = PAL::AbortSignal::Create();
        const auto udp = NewUdp();
        const int port = LocalOf(*udp).port;
        const auto tcp = NewTcp();
        udp->SetAbortSignal(abort);
        tcp->SetAbortSignal(abort);
        // The silent address never answers, so the attempt is still open after 10 ms and the
        // longer wait below has something to wait for.
        EXPECT_EQ(Connect(*tcp, {kSilentIp, 80}, 10), net::kWaitTimeout);
        auto reading = StartBlocking([&] { return udp->WaitForRead(kLongWaitMs); });
        auto connecting = StartBlocking([&] { return tcp->WaitForConnect(kLongWaitMs); });

        if (close) {
            tcp->CloseSocket();
            udp->CloseSocket();
            // The waiting thread may not have returned yet, but it must not keep the port
            // occupied.
            EXPECT_NE(NewUdp(port), nullptr) << "the port is free at once";
        } else {
            abort->Raise();
        }
        ASSERT_TRUE(Finishes(reading) && Finishes(connecting));
        EXPECT_EQ(reading.get(), net::kWaitFailed);
        EXPECT_EQ(connecting.get(), net::kWaitFailed);
    }
}

TEST(Socket, ASenderRacingACloseNeverReachesTheNextOwnerOfTheNumber)
{
    const UdpSocket peer(Host::Loopback());
    const IpPortPair to = ToPair(peer.Local());
    for (int round = 0; round < 100; ++round) {
        const auto socket = NewUdp(5000);
        std::unique_ptr<PALSocket> successor;
        {
            const Loop sender([&] { return socket->SendTo(AsBytes("x"), to.m_u32Ip, to.m_u16Port) > 0; });
            // One datagram received proves that the sender is running, so the close falls among
            // its calls.
            ASSERT_TRUE(peer.Receive());
            socket->CloseSocket();
            // Probably gets the number just closed. A send that still used the old number would
            // then leave from port 5001, which the loop below would notice.
            successor = NewUdp(5001);
        }
        while (const auto datagram = peer.Receive(0ms))
            ASSERT_EQ(datagram->from.port, 5000);
    }
}

TEST(Socket, ADetachedDescriptorOutlivesItsObject)
{
    auto first = NewUdp(5000);
    const int descriptor = first->GetSocket();
    first->DetachSocket();
    EXPECT_TRUE(first->IsBroken());
    first.reset();

    const auto second = NewTcp();
    // The object was made for TCP, so the type is given along with the descriptor. Sending to port
    // 5000 and receiving it here shows that this is still the first socket, with its port.
    second->AttachSocket(descriptor, net::kSocketDatagram);
    EXPECT_EQ(second->SendTo(AsBytes("self"), kLocalhost, PAL::HostToNetwork16(5000)), 4);
    EXPECT_EQ(Receive(*second), "self");
}

} // namespace
} // namespace test
