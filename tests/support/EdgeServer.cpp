/*
 * Plays a TURN server that speaks the Microsoft dialect over UDP and over framed TCP. Serve does
 * one turn of the loop: it waits for input, then handles new streams, a client datagram, datagrams
 * from peers and finally the streams' bytes. Requests go through OnRequest, which allocates a
 * relay socket per client, while other bytes go to the client's active destination once one is
 * set. Expectations about the requests are checked here as they arrive, so a faulty client fails
 * the test from the server's side.
 */
#include "tests/support/EdgeServer.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace test {
namespace {

using namespace stun;

constexpr uint32_t kMsCookie = 0x72C64BC6;
constexpr const char* kNonceText = "edge-nonce1";
constexpr char kControlFrame = 2;
constexpr char kDataFrame = 3;
// One byte for the kind, a zero byte, and the payload's size as a 16-bit big-endian number.
constexpr size_t kFrameHeaderSize = 4;
constexpr size_t kConnectionIdSize = 20;

std::string Key()
{
    return LongTermKey(kTurnUser, kTurnRealm, kTurnPassword);
}

} // namespace

std::optional<ReservationStep> ReservationStepOf(const StunPacket& request)
{
    const auto step = request.GetNumber(kMsAdmissionControl);
    return step ? std::optional(static_cast<ReservationStep>(*step)) : std::nullopt;
}

// The loop calls Serve, which uses the sockets and settings. These must be declared before m_loop,
// since members are built in the order of their declaration and destroyed in reverse.
EdgeServer::EdgeServer(const Host& host, EdgeSettings settings)
    : m_host(host), m_settings(std::move(settings)), m_udp(host, m_settings.udpPort, m_settings.ip),
      m_listener(host, m_settings.tcpPort, m_settings.ip), m_loop([this] { return Serve(); })
{}

void EdgeServer::WaitForWork() const
{
    std::vector<pollfd> sockets = {{m_udp.Descriptor(), POLLIN, 0}, {m_listener.Descriptor(), POLLIN, 0}};
    for (const Client& client : m_clients) {
        // poll ignores entries with a negative descriptor, so clients without a stream or relay
        // need no special case.
        sockets.push_back({client.stream ? client.stream->Descriptor() : -1, POLLIN, 0});
        sockets.push_back({client.relay ? client.relay->Descriptor() : -1, POLLIN, 0});
    }
    // The results are not examined, because Serve tries each socket without waiting. The timeout
    // makes the loop turn even when nothing arrives.
    poll(sockets.data(), sockets.size(), Loop::kSlice.count());
}

bool EdgeServer::Serve()
{
    WaitForWork();
    // Braced initialisers are evaluated from left to right, so the address is read before the
    // stream is moved away.
    if (auto stream = m_listener.Accept(0ms))
        m_clients.push_back({.address = stream->Remote(), .stream = std::move(stream)});

    if (const auto datagram = m_udp.Receive(0ms)) {
        // Stream clients are skipped, as a TCP client may have the same IP and port as a UDP one.
        const auto known = std::find_if(m_clients.begin(), m_clients.end(), [&](const Client& client) {
            return !client.stream && client.address == datagram->from;
        });
        Client& client = known != m_clients.end() ? *known : m_clients.emplace_back(Client{.address = datagram->from});
        // Checks for the active destination arrive raw as well; only the cookie tells a request from them.
        const auto request = StunPacket::Parse(datagram->data);
        if (request && (request->IsMsTurn() || !client.activeDestination))
            OnRequest(client, *request);
        else
            OnRawData(client, datagram->data);
    }

    // One datagram per relay is taken in a turn. Any left over make the next poll return at once.
    for (Client& client : m_clients)
        if (const auto datagram = client.relay ? client.relay->Receive(0ms) : std::nullopt)
            FromPeer(client, *datagram);
    // Removing a client whose stream has ended also destroys its relay socket.
    m_clients.remove_if([this](Client& client) { return client.stream && !ReadStream(client); });
    return true;
}

// Returns false when the client should be dropped. Receive gives no value when nothing has arrived
// yet and an empty string when the stream has closed.
bool EdgeServer::ReadStream(Client& client)
{
    const auto more = client.stream->Receive(0ms);
    if (more && more->empty())
        return false;
    client.unread += more.value_or("");
    while (client.unread.size() >= kFrameHeaderSize) {
        const char kind = client.unread[0];
        // Anything else, such as TLS or standard TURN, is turned away.
        if ((kind != kControlFrame && kind != kDataFrame) || client.unread[1] != 0)
            return false;
        const size_t size = ReadNumber(client.unread, 2, 2);
        // An incomplete frame stays in unread until more bytes come. A header of 02 00 00 1C, for
        // example, needs 32 bytes in all.
        if (client.unread.size() < kFrameHeaderSize + size)
            break;
        const std::string payload = client.unread.substr(kFrameHeaderSize, size);
        client.unread.erase(0, kFrameHeaderSize + size);
        if (kind == kDataFrame)
            OnRawData(client, payload);
        else if (const auto request = StunPacket::Parse(payload))
            OnRequest(client, *request);
        else
            ADD_FAILURE() << "a control frame holds no message";
    }
    return true;
}

void EdgeServer::OnRequest(Client& client, const StunPacket& request)
{
    // Recorded before anything can intercept or refuse it, so tests also see requests that get no
    // answer.
    requests.Add(request);
    // No value means normal handling, an empty string swallows the request, and any other string
    // is sent as the answer.
    if (const auto answer = m_settings.intercept ? m_settings.intercept(request) : std::nullopt)
        return answer->empty() ? void() : ToClient(client, *answer, true);
    if (request.type == kBinding)
        return ToClient(client, request.Success().AddXorAddress(kXorMappedAddress, client.address).Bytes(), true);
    if (!request.IsMsTurn())
        return;

    EXPECT_EQ(request.GetNumber(kMsMagicCookie), kMsCookie);
    EXPECT_EQ(request.GetNumber(kMsVersion), 2U);
    if (request.type == kAllocate) {
        // Allocate is handled before the signature check below because a client's first one comes
        // unsigned, to learn the nonce and realm from the refusal.
        const auto refusal = Refuse(request);
        return ToClient(client, refusal ? refusal->Bytes() : Allocate(client, request).Sign(Key()).Bytes(), true);
    }

    EXPECT_TRUE(request.IsSignedWith(Key())) << "request " << request.type;
    if (!client.relay)
        return;
    CheckSequence(client, request);
    const auto destination = request.GetAddress(kMsDestinationAddress);
    if (request.type == kMsSend && destination) {
        ToPeer(client, request.Get(kData).value_or(""), *destination);
    } else if (request.type == kMsSetActiveDestination) {
        // A request without a destination clears the active one, after which raw data is dropped
        // again.
        client.activeDestination = destination;
        ToClient(client, request.Success().Sign(Key()).Bytes(), true);
    } else {
        ADD_FAILURE() << "unexpected request " << request.type;
    }
}

// The order matters: a request with no signature or with another nonce or realm gets 401 and the
// values to use. Only then are the user name (436) and the signature (431) judged.
std::optional<StunPacket> EdgeServer::Refuse(const StunPacket& request) const
{
    if (!request.Has(kMessageIntegrity) || request.Get(kMsNonce) != kNonceText || request.Get(kMsRealm) != kTurnRealm)
        return request.Error(401, "Unauthorized").Add(kMsNonce, kNonceText).Add(kMsRealm, kTurnRealm);
    if (request.Get(kUsername) != kTurnUser)
        return request.Error(436, "Unknown User");
    if (!request.IsSignedWith(Key()))
        return request.Error(431, "Integrity Check Failure");
    return std::nullopt;
}

// The attribute is 24 bytes: the 20-byte connection id and a 4-byte number. A retransmission keeps
// its request id and may repeat the number, but a new request must differ from the one before it.
void EdgeServer::CheckSequence(Client& client, const StunPacket& request)
{
    const std::string value = request.Get(kMsSequenceNumber).value_or("");
    ASSERT_EQ(value.size(), kConnectionIdSize + 4) << "request " << request.type;
    EXPECT_EQ(value.substr(0, kConnectionIdSize), client.connectionId);
    const uint32_t sequence = ReadNumber(value, kConnectionIdSize, 4);
    if (request.id != client.lastRequestId) {
        EXPECT_NE(sequence, client.sequence) << "request " << request.type << " repeats a sequence number";
    }
    client.sequence = sequence;
    client.lastRequestId = request.id;
}

StunPacket EdgeServer::Allocate(Client& client, const StunPacket& request)
{
    // A repeated Allocate finds the relay in place and gets the same address and connection id.
    // Only reservation steps other than Check must continue the sequence.
    if (!client.relay) {
        client.relay.emplace(m_host, 0, m_settings.ip);
        client.connectionId = RandomBytes(kConnectionIdSize, client.relay->Local().port);
        client.sequence = 0;
    } else if (ReservationStepOf(request).value_or(ReservationStep::Check) != ReservationStep::Check) {
        CheckSequence(client, request);
    }

    // A missing lifetime is not a release, since an empty optional never equals 0.
    const bool release = request.GetNumber(kLifetime) == 0U;
    StunPacket answer = request.Success();
    answer.AddAddress(kMappedAddress, client.relay->Local())
        .AddNumber(kLifetime, release ? 0 : m_settings.lifetime)
        .AddNumber(kBandwidth, m_settings.bandwidth)
        .AddXorAddress(kMsXorMappedAddress, client.address)
        .Add(kMsSequenceNumber, client.connectionId + BigEndian32(client.sequence));
    AddReservation(request, answer);
    // Done last, because the answer above still reads the relay's address.
    if (release) {
        client.relay.reset();
        client.activeDestination.reset();
    }
    return answer;
}

void EdgeServer::AddReservation(const StunPacket& request, StunPacket& answer) const
{
    const auto step = ReservationStepOf(request);
    if (!step)
        return;
    EXPECT_EQ(request.Get(kMsReservationAmount).value_or("").size(), 16U);
    // With swapsCommitAndUpdate set, the answer names the other of the two steps; Check is echoed
    // as it is.
    const auto other = *step == ReservationStep::Commit ? ReservationStep::Update : ReservationStep::Commit;
    const bool swapped = m_settings.swapsCommitAndUpdate && *step != ReservationStep::Check;
    answer.AddNumber(kMsAdmissionControl, static_cast<uint32_t>(swapped ? other : *step));
    if (*step != ReservationStep::Check) {
        answer.Add(kMsReservationId, std::string(kReservationId))
            .Add(kMsReservationAmount, request.Get(kMsReservationAmount).value_or(""));
        return;
    }
    for (const auto& [attribute, verdict] : {std::pair{kMsRemoteSiteAnswer, m_settings.remoteSite},
                                             {kMsRemoteRelaySiteAnswer, m_settings.remoteRelaySite},
                                             {kMsLocalSiteAnswer, m_settings.localSite},
                                             {kMsLocalRelaySiteAnswer, m_settings.localRelaySite}}) {
        // Each site answer is 12 bytes: the verdict in the top byte of the first word, then the
        // bandwidth twice. An allowed site with bandwidth 1000 gets 000003E8 in both words, and
        // any other verdict gets zeros.
        const std::string granted = BigEndian32(verdict == SiteVerdict::Allowed ? m_settings.bandwidth : 0);
        answer.Add(attribute, BigEndian32(static_cast<uint32_t>(verdict) << 24) + granted + granted);
    }
}

void EdgeServer::OnRawData(Client& client, const std::string& data)
{
    if (!client.relay || !client.activeDestination)
        return;
    // Only data that is really forwarded is recorded.
    rawData.Add(data);
    ToPeer(client, data, *client.activeDestination);
}

void EdgeServer::ToPeer(const Client& client, const std::string& data, const Address& peer)
{
    client.relay->SendTo(data, peer);
}

void EdgeServer::FromPeer(Client& client, const Datagram& datagram)
{
    // The active destination's data goes to the client bare. Other senders are wrapped in an
    // indication that carries their address, as the client could not tell them apart otherwise.
    if (datagram.from == client.activeDestination)
        return ToClient(client, datagram.data, false);
    StunPacket indication(kMsDataIndication);
    indication.AddNumber(kMsMagicCookie, kMsCookie).AddAddress(kMsRemoteAddress, datagram.from);
    ToClient(client, indication.Add(kData, datagram.data).Bytes(), true);
}

void EdgeServer::ToClient(Client& client, const std::string& bytes, bool control)
{
    // The control flag matters only on a stream, where it picks the frame kind; UDP clients get
    // the bytes unframed. The braces build a string of two characters, the kind and a zero.
    if (client.stream)
        client.stream->Send(std::string{control ? kControlFrame : kDataFrame, 0} + BigEndian16(bytes.size()) + bytes);
    else
        m_udp.SendTo(bytes, client.address);
}

} // namespace test
