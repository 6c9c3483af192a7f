/*
 * Tests single exchanges between client and server on loopback: which result each answer gives,
 * when requests are repeated, what is skipped while waiting, and what ends the wait. Some tests
 * use a server that answers from a script; others hold a bare socket and play the server by hand,
 * with the client's blocking call running in the background. The last test covers binding to a
 * port range and opening a path to a peer.
 */
#include "Sources/log/Log.h"
#include "tests/stun/RelayClient.h"

#include <future>

namespace test {
namespace {

using namespace stun;
using Script = std::function<std::string(const StunPacket&)>;

const Address kAlternate{"127.0.0.9", 3478};

// The lambda copies the script, since the server goes on calling it after this function has
// returned. A datagram that is not STUN makes value() throw.
UdpServer Serve(const Script& script)
{
    return UdpServer(Host::Loopback(), 0, "",
                     [=](const Datagram& d) { return script(StunPacket::Parse(d.data).value()); });
}

Script Refuse(int code)
{
    return [=](const StunPacket& request) { return request.Error(code).Bytes(); };
}

// A request without the right signature is challenged, so a client needs two rounds: the first
// brings realm and nonce, the second is signed and succeeds.
std::string Grant(const StunPacket& request)
{
    if (request.IsSignedWith(TurnKey()))
        return AllocateSuccess(request).Sign(TurnKey()).Bytes();
    return request.Error(401).Add(kRealm, kTurnRealm).Add(kNonce, "n").Bytes();
}

TEST(Allocation, EachAnswerHasItsResult)
{
    using Request = const StunPacket&;
    // A success may come unsigned, but a signature that is there must be right. A challenge needs
    // both realm and nonce, and a server that sends a new nonce each time must end in -5, not in a
    // loop. A redirect without an address is a general failure, while 437 and 422 are passed on
    // unchanged.
    const std::tuple<const char*, Script, int> kCases[] = {
        {"challenge, then success", Grant, 0},
        {"unsigned success", [](Request r) { return AllocateSuccess(r).Bytes(); }, 0},
        {"wrongly signed success", [](Request r) { return AllocateSuccess(r).Sign("other").Bytes(); }, -1},
        {"success without addresses", [](Request r) { return r.Success().AddNumber(kLifetime, 600).Bytes(); }, -1},
        {"challenge without a nonce", [](Request r) { return r.Error(401).Add(kRealm, "r").Bytes(); }, -1},
        {"endless challenges", [](Request r) { return r.Error(438).Add(kRealm, "r").Add(kNonce, r.id).Bytes(); }, -5},
        {"bare redirect", [](Request r) { return r.Error(300).AddAddress(kAlternateServer, kAlternate).Bytes(); },
         -300},
        {"challenge from a balancer",
         [](Request r) {
             // The alternate server outweighs the challenge here: the client reports a redirect
             // although realm and nonce would let it try again.
             return r.Error(401).Add(kRealm, "r").Add(kNonce, "n").AddAddress(kMsAlternateServer, kAlternate).Bytes();
         },
         -300},
        {"redirect to nowhere", [](Request r) { return r.Error(300).Add(kRealm, "r").Add(kNonce, "n").Bytes(); }, -1},
        {"431", Refuse(431), -4},
        {"437", Refuse(437), 437},
        {"422", Refuse(422), 422},
        {"453", Refuse(453), -6},
        {"508", Refuse(508), -1},
    };
    for (const auto& [name, script, expected] : kCases) {
        const UdpServer server = Serve(script);
        const RelayClient client(Host::Loopback(), Transport::Udp, server.Local());
        EXPECT_EQ(client->TurnAllocate(TurnAllocateOptions{}), expected) << name;
        EXPECT_EQ(client->IsTurnAllocated(), expected == 0) << name;
        // A redirect replaces the server stored in the client; the other results leave it as it
        // was.
        EXPECT_EQ(ToAddress(client->GetTurnServerAddrPort()), expected == -300 ? kAlternate : server.Local()) << name;
    }
}

TEST(Allocation, ATokenTakesThePlaceOfTheCredentials)
{
    const UdpServer server = Serve([](const StunPacket& request) {
        EXPECT_FALSE(request.Has(kUsername) || request.Has(kMessageIntegrity));
        return request.Get(0x802C) == "good" ? AllocateSuccess(request).Bytes() : Grant(request);
    });
    // With a bad token the server sends a complete challenge. The client has no credentials to
    // answer with, so the 401 itself is the result.
    for (const auto& [token, expected] : {std::pair{"good", 0}, {"bad", 401}}) {
        const RelayClient client(Host::Loopback(), Transport::Udp, server.Local());
        client->SetTurnAuthenticationToken(token);
        EXPECT_EQ(client->TurnAllocate(TurnAllocateOptions{}), expected);
    }
}

TEST(Allocation, ASilentServerIsAskedOnSchedule)
{
    // Static, so that the log callback can reach it without a capture.
    static std::vector<std::string> tries;
    const UdpSocket server(Host::Loopback());
    RelayClient client(Host::Loopback(), Transport::Udp, server.Local());
    // Four tries start at 20 ms and double to 40 and 80, but the last waits 3 times 20, which is
    // 60. Together that is 200 ms, and the check below allows 5 ms less.
    client.SetTimers(20, 4, 3, 0);
    SetLogCallback([](int, const char* text) {
        if (std::string_view(text).starts_with("Try no"))
            tries.emplace_back(text);
    });
    const auto start = Clock::now();
    EXPECT_EQ(client->TurnAllocate(TurnAllocateOptions{}), ETurnAllocateNoAnswer);
    SetLogCallback(nullptr);
    EXPECT_GE(Since(start), 195ms);
    EXPECT_THAT(tries, testing::ElementsAre("Try no: 1, timeout: 20", "Try no: 2, timeout: 40",
                                            "Try no: 3, timeout: 80", "Try no: 4, timeout: 60"));
    // Repeats must be the same bytes, transaction id included, so that a late answer to any of
    // them still fits.
    const std::string first = server.Receive().value().data;
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(server.Receive().value().data, first);

    // The stray is already waiting when the second allocation starts. The server stays silent, and
    // the result must tell this apart from hearing nothing.
    UdpSocket(Host::Loopback()).SendTo("stray", client.Local());
    EXPECT_EQ(client->TurnAllocate(TurnAllocateOptions{}), ETurnAllocateForeignSource);
}

TEST(Exchange, StraysAndForgeriesAreSteppedOver)
{
    const UdpSocket server(Host::Loopback()), stranger(Host::Loopback());
    RelayClient client(Host::Loopback(), Transport::Udp, server.Local());
    // A single try with a long timeout: the server gets one request, and a stray that ended the
    // wait could not be made good by a repeat.
    client.SetTimers(20000, 1, 1, 0);
    const Address truth{"192.0.2.9", 9}, lie{"192.0.2.66", 66};
    const auto answerAfterStrays = [&] {
        const StunPacket request = StunPacket::Parse(server.Receive().value().data).value();
        const auto answer = [](const StunPacket& to, const Address& address) {
            StunPacket success = to.Success().AddNumber(kLifetime, 600).AddNumber(0x8053, 5);
            return success.AddXorAddress(kXorRelayedAddress, address).AddXorAddress(kXorMappedAddress, address).Bytes();
        };
        // The strays come before the true answer: the right id from the wrong sender, then from
        // the server itself an answer to another request, an empty datagram and an oversized one.
        // Accepting a forgery would show up as the address in lie.
        stranger.SendTo(answer(request, lie), client.Local());
        for (const std::string& stray : {answer(StunPacket(request.type), lie), std::string(), std::string(3000, 'x')})
            server.SendTo(stray, client.Local());
        server.SendTo(answer(request, truth), client.Local());
    };

    CStunServerAddress record = client->GetTurnServer();
    uint32_t value = 0;
    auto detected = std::async([&] { return client->DetectAddressPort(record, false, false, "", "", value); });
    answerAfterStrays();
    EXPECT_TRUE(detected.get());
    EXPECT_EQ(ToAddress(client->GetMappedAddrPort()), truth);
    EXPECT_EQ(value, 5U);

    auto allocated = std::async([&] { return client->TurnAllocate(TurnAllocateOptions{}); });
    answerAfterStrays();
    EXPECT_EQ(allocated.get(), ETurnAllocateSuccess);
    EXPECT_EQ(client.Relayed(), truth);
}

TEST(Exchange, APollerHandsOverTheAnswerAndLosesNoMedia)
{
    const UdpSocket peer(Host::Loopback());
    const UdpServer server(Host::Loopback(), 0, "", [&](const Datagram& datagram) {
        const StunPacket request = StunPacket::Parse(datagram.data).value();
        // Media is sent ahead of both answers, the challenge and the success, which is why two
        // deliveries are expected at the end.
        if (request.type == kAllocate)
            peer.SendTo("media", datagram.from);
        return Grant(request);
    });
    RelayClient client(Host::Loopback(), Transport::Udp, server.Local());
    client.SetTimers(20000, 1, 1, 0);
    client->m_bReadByPoller = true;
    // The allocation must run on its own thread, because this one does the reading. A deferred
    // task would never become ready in wait_for.
    auto result = std::async(std::launch::async, [&] { return client->TurnAllocate(TurnAllocateOptions{}); });
    EXPECT_TRUE(client.PumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(result.get(), ETurnAllocateSuccess);
    EXPECT_EQ(client.delivered, std::vector(2, Delivery{"media", peer.Local()}));
}

TEST(Exchange, CloseAndAbortEndTheWait)
{
    for (const bool polled : {false, true}) {
        for (const bool close : {false, true}) {
            const UdpSocket server(Host::Loopback());
            RelayClient client(Host::Loopback(), Transport::Udp, server.Local());
            const auto pAbort = PAL::AbortSignal::Create();
            client->SetAbortSignal(pAbort);
            client->m_bReadByPoller = polled;
            auto result = std::async(std::launch::async, [&] { return client->TurnAllocate(TurnAllocateOptions{}); });
            // Waiting for the request makes sure that the allocation is under way before it is
            // interrupted.
            ASSERT_TRUE(server.Receive());
            // Another thread can still send on the socket while the allocation waits on it.
            EXPECT_EQ(client->SendTo(AsBytes("still sending"), ToPair(server.Local())), 13);
            close ? client->CloseSocket() : pAbort->Raise();
            EXPECT_EQ(result.wait_for(kPatience), std::future_status::ready);
            EXPECT_EQ(result.get(), ETurnAllocateFailed);
        }
    }
}

TEST(Socket, BindsTheFirstFreePortAndSharesNoUdpPort)
{
    // The range holds two ports, so the third attempt must fail. It ends at the highest port there
    // is, so the search must stop there and not wrap round to 0.
    const uint32_t loopback = PAL::MakeIpv4(127, 0, 0, 1);
    const auto first = ESocket::CreateAndBind(true, loopback, 65534, 65535, true);
    const auto second = ESocket::CreateAndBind(true, loopback, 65534, 65535, true);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->GetLocalAddrPortString(), "127.0.0.1:65535");
    EXPECT_FALSE(ESocket::CreateAndBind(true, loopback, 65534, 65535, true));

    const auto listener = ESocket::CreateAndBind(false, loopback, 5000, 5000, true);
    ASSERT_EQ(listener->Listen(), 0);
    EXPECT_TRUE(ESocket::CreateAndBind(false, loopback, 5000, 5000, true));

    const UdpSocket peer(Host::Loopback());
    const int ttl = first->GetTtl();
    // With 2 the data arrives once, with 0 twice, and the socket's own TTL must be unchanged
    // afterwards.
    first->OpenConduit(ToPair(peer.Local()), 2, AsBytes("once"));
    first->OpenConduit(ToPair(peer.Local()), 0, AsBytes("twice"));
    for (const char* expected : {"once", "twice", "twice"})
        EXPECT_EQ(peer.Receive().value().data, expected);
    EXPECT_EQ(first->GetTtl(), ttl);
}

} // namespace
} // namespace test
