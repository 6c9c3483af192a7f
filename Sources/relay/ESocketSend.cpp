#include "Sources/relay/ESocket.h"

#include "Sources/log/Log.h"
#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/Clock.h"
#include "Sources/relay/ESocketExchange.h"

using namespace PAL::Network;
using ETcpFraming = CBaseStunMessage::ETcpFraming;

namespace {

// Requests keep the allocation alive, so they still get in when user data no longer does.
constexpr size_t kControlBacklogLimit = 256 * 1024;

constexpr int kConduitPauseMs = 20;
constexpr int kSingleConduitTtl = 2;

constexpr int64_t kActiveDestinationRetryMs = 5000;
constexpr int kActiveDestinationStreamWaitsMs[] = {7900};
constexpr int kActiveDestinationDatagramWaitsMs[] = {100, 200, 400, 800, 1600, 3200, 1600};

int Fail(int error)
{
    SetLastNetworkError(error);
    return -1;
}

// Callers count their own bytes, not the framing around them.
int AsDataLength(int result, std::span<const uint8_t> data)
{
    return result < 1 ? result : static_cast<int>(data.size());
}

} // namespace

int ESocket::Send(std::span<const uint8_t> data)
{
    return SendTo(data, GetStoredRemote());
}

int ESocket::SendTo(std::span<const uint8_t> data, IpPortPair destination, bool frame)
{
    if (!IsStream())
        return SendToRawWithBuffering(data, destination);
    if (data.empty())
        return -1;

    PAL::Critical_Section lock(m_pMutex);
    if (m_bTurnAllocated && !m_bTcpRelayDataBound)
        return SendThroughRelay(data, destination, {.mayChangeDestination = true});
    if (!frame)
        return SendToRawWithBuffering(data, destination);
    if (!FrameForPeer(data))
        return Fail(kErrorMessageSize);
    return AsDataLength(SendToRawWithBuffering(m_vOutgoing, destination), data);
}

bool ESocket::FrameForPeer(std::span<const uint8_t> data)
{
    m_bTcpLengthFraming = true;
    m_vOutgoing.clear();
    PAL::AppendBigEndian16(m_vOutgoing, static_cast<uint16_t>(data.size()));
    m_vOutgoing.insert(m_vOutgoing.end(), data.begin(), data.end());
    return data.size() <= kStunMaxLength;
}

int ESocket::TurnSendTo(std::span<const uint8_t> data, IpPortPair peer, TurnSendOptions options)
{
    if (!options.throughRelay || m_bTcpRelayDataBound)
        return SendTo(data, peer, options.frame);
    PAL::Critical_Section lock(m_pMutex);
    return SendThroughRelay(data, peer, options);
}

int ESocket::SendThroughRelay(std::span<const uint8_t> data, IpPortPair peer, TurnSendOptions options)
{
    if (data.empty() || !peer.IsValid() || !m_TurnServer.IsValid() || m_bDataConnection)
        return Fail(kErrorNotConnected);
    return AsDataLength(m_bMsOcsMode ? SendThroughMsTurn(data, peer, options) : SendThroughTurn(data, peer), data);
}

int ESocket::SendThroughTurn(std::span<const uint8_t> data, IpPortPair peer)
{
    if (!m_bTurnAllocated)
        return Fail(kErrorNotConnected);
    const uint16_t channel = AddTurnChannelBinding(peer);
    // ChannelData has no way to say DONT-FRAGMENT.
    const bool fits = channel != 0 && !m_bDontFragment
                          ? CTurnClient::GenerateChannelDataMessage(m_vOutgoing, channel, data)
                          : CTurnClient::GenerateSendIndication(m_vOutgoing, peer, data, m_bDontFragment);
    return fits ? SendToRawWithBuffering(m_vOutgoing, m_TurnServer.GetAddrPort()) : Fail(kErrorMessageSize);
}

int ESocket::SendThroughMsTurn(std::span<const uint8_t> data, IpPortPair peer, TurnSendOptions options)
{
    const bool active = m_bEnableActiveDestination && peer == m_ActiveDestination;
    if (active && !IsStream())
        return SendToRawWithBuffering(data, m_TurnServer.GetAddrPort());

    if (!IsStream() || !options.frame)
        m_vOutgoing.assign(data.begin(), data.end());
    else if (!FrameForPeer(data))
        return Fail(kErrorMessageSize);

    if (active) {
        if (!CBaseStunMessage::AddTcpFraming(m_vOutgoing, ETcpFraming::MsTurnData))
            return Fail(kErrorMessageSize);
        return SendToRawWithBuffering(m_vOutgoing, {});
    }

    if (TurnSendIndication(peer, m_vOutgoing) != 0)
        return -1;
    Log(6, "Successfully sent the SendIndication");
    if (options.mayChangeDestination) {
        Log(6, "bMayChangeDA. sending TurnSetActiveDestRequest");
        TurnSetActiveDestRequest(peer, true, false);
    }
    return static_cast<int>(data.size());
}

std::vector<uint8_t> ESocket::FrameForMsTurnServer(std::vector<uint8_t> request) const
{
    if (IsStream() && !request.empty() && !CBaseStunMessage::AddTcpFraming(request, ETcpFraming::MsTurnControl))
        return {};
    return request;
}

int ESocket::TurnSendIndication(IpPortPair peer, std::span<const uint8_t> data)
{
    PAL::Critical_Section lock(m_pMutex);
    if (!peer.IsValid() || !m_TurnServer.IsValid() || GetSocket() == kInvalidSocket)
        return Fail(kErrorNotConnected);
    CBaseStunMessage message;
    const std::string sequence = CTurnClient::IncrementMsSequenceNumber(m_MsSequence);
    const auto request =
        FrameForMsTurnServer(MakeLongTermClient().GenerateMsTurnSendRequest(message, peer, sequence, data));
    if (request.empty())
        return Fail(kErrorMessageSize);
    const int sent = SendToRawWithBuffering(request, m_TurnServer.GetAddrPort());
    Log(6, "@ESocket::TurnSendIndication Sent buffered Message: ", [&] { return Describe(message); });
    return sent > 0 ? 0 : -1;
}

int ESocket::TurnSetActiveDestRequest(IpPortPair peer, bool msOcs, bool wait)
{
    std::optional<Exchange> exchange;
    TurnTransaction transaction;
    {
        PAL::Critical_Section lock(m_pMutex);
        const int64_t now = PAL::GetTimeMs();
        const bool justAsked = m_activeDestRequestMs && now - *m_activeDestRequestMs < kActiveDestinationRetryMs;
        if (peer == m_ActiveDestination && (m_bEnableActiveDestination || justAsked))
            return 0;
        // Until the server confirms the move, raw data would still go to the previous peer.
        m_bEnableActiveDestination = false;
        m_ActiveDestination = peer;

        CBaseStunMessage message;
        const std::string sequence = CTurnClient::IncrementMsSequenceNumber(m_MsSequence);
        auto bytes = MakeLongTermClient().GenerateSetActiveDestinationRequest(message, peer, sequence, msOcs);
        transaction = MakeTransaction({.type = EStunSetActiveDestinationRequest, .peer = peer}, message,
                                      FrameForMsTurnServer(std::move(bytes)));
        if (wait)
            exchange.emplace(*this, transaction.id, m_TurnServer.GetAddrPort(), Exchange::StrayLogs{});
        const bool sent = SendTransaction(transaction);
        m_activeDestRequestMs = sent ? std::optional(now) : std::nullopt;
        if (!sent || !wait)
            return sent ? 0 : -1;
    }
    return AwaitActiveDestination(*exchange, transaction) ? 0 : -1;
}

bool ESocket::AwaitActiveDestination(Exchange& exchange, const TurnTransaction& transaction)
{
    const std::span<const int> waitsMs =
        IsStream() ? std::span<const int>(kActiveDestinationStreamWaitsMs) : kActiveDestinationDatagramWaitsMs;
    for (size_t i = 0; i < waitsMs.size(); ++i) {
        if (i > 0 && !exchange.Send(transaction.bytes))
            return false;
        const auto outcome = exchange.Await(waitsMs[i]);
        if (outcome != Exchange::EOutcome::TimedOut)
            return outcome == Exchange::EOutcome::Answered && UpdateTurnState(exchange.GetAnswer()) &&
                   CTurnClient::IsSetActiveDestinationResponse(exchange.GetAnswer());
    }
    return false;
}

int ESocket::SendToRawWithBuffering(std::span<const uint8_t> data, IpPortPair destination)
{
    if (data.empty())
        return -1;
    if (!IsStream())
        return PALSocket::SendTo(data, destination.m_u32Ip, destination.m_u16Port);
    PAL::Critical_Section lock(m_pMutex);
    return SendOnStream(data, m_nMaxSendBufferSize);
}

bool ESocket::SendControl(std::span<const uint8_t> request, IpPortPair server)
{
    if (request.empty() || !IsStream())
        return SendToRawWithBuffering(request, server) > 0;
    PAL::Critical_Section lock(m_pMutex);
    return SendOnStream(request, m_nMaxSendBufferSize + kControlBacklogLimit) > 0;
}

int ESocket::SendOnStream(std::span<const uint8_t> data, size_t backlogLimit)
{
    if (SendBufferedData() < 0)
        return -1;
    if (m_backlog.GetSize() >= backlogLimit)
        return Fail(kErrorWouldBlock);

    const bool wasIdle = m_backlog.GetSize() == 0;
    const int written = wasIdle ? WriteSome(data) : 0;
    if (written < 0)
        return -1;
    m_backlog.Append(data.subspan(written));
    if (wasIdle && m_backlog.GetSize() > 0 && m_onBacklog)
        m_onBacklog();
    return static_cast<int>(data.size());
}

int ESocket::WriteSome(std::span<const uint8_t> data)
{
    if (GetSocket() == kInvalidSocket)
        return Fail(kErrorNotConnected);
    const int written = SendNow(data);
    return written < 0 && LastErrorIsWouldBlock() ? 0 : written;
}

int ESocket::SendBufferedData()
{
    PAL::Critical_Section lock(m_pMutex);
    if (m_backlog.GetSize() == 0)
        return 0;
    const int written = WriteSome(m_backlog.GetBytes());
    if (written < 0)
        m_backlog.Clear(); // A failed connection stays writable, and would be polled without end.
    else
        m_backlog.Consume(written);
    return written;
}

size_t ESocket::GetPendingSendBytes() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_backlog.GetSize();
}

void ESocket::SetMaxSendBufferSize(int size)
{
    if (size > 0)
        Store(m_nMaxSendBufferSize, static_cast<size_t>(size));
}

int ESocket::OpenConduit(IpPortPair destination, int ttl, std::span<const uint8_t> data)
{
    if (IsStream())
        return 0;
    const PAL::AbortSignalPtr pCancel = MakeCancelSignal();
    for (int remaining = ttl == kSingleConduitTtl ? 1 : 2; remaining > 0; --remaining) {
        if (ttl > 0)
            SendToWithTtl(data, destination.m_u32Ip, destination.m_u16Port, ttl);
        else
            SendTo(data, destination);
        if (!pCancel->Sleep(kConduitPauseMs))
            break;
    }
    return 0;
}
