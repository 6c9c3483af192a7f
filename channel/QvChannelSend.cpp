// The send path. No lock is held while a socket sends or waits.
#include "Sources/pal/Callout.h"
#include "Sources/relay/ESocket.h"
#include "Sources/relay/StunBindingClient.h"
#include "channel/QvChannel.h"
#include "channel/RtpPacket.h"
#include "engine/QvSharedObjects.h"
#include "engine/VNSelect.h"

#include <algorithm>
#include <limits>

namespace {

// Results share one integer with byte counts: positive is the number of bytes accepted. The order
// kFailed < kNoRoom < count matters, because SendToEveryPeer picks the best result with std::max.
constexpr int32_t kFailed = -1;
constexpr int32_t kNoRoom = 0;
constexpr size_t kMaxFrameLength = 65535; // RFC 4571

// A byte stream is cut to what one frame or one TURN message can hold. A packet is never cut.
size_t ChunkLimit(EQvChannelType type, const SendRoute& route)
{
    // An allocation without a bound data connection means that the payload travels inside TURN
    // messages, which have a smaller limit than a bare stream.
    const bool wrappedForRelay = route.socket->IsTurnAllocated() && !route.socket->IsTcpRelayDataBound();
    // An unwrapped Data channel is limited by the 16-bit length field of a frame. A send of 70000
    // bytes becomes chunks of 65535 and 4465.
    if (type == EQvChannelType::Data)
        return wrappedForRelay ? ESocket::kMaxRelayedChunk : kMaxFrameLength;
    if (type == EQvChannelType::Tcp && wrappedForRelay)
        return ESocket::kMaxRelayedChunk;
    // Tls also ends up here, so its data goes to the socket in one call whatever its size.
    return std::numeric_limits<size_t>::max();
}

// The caller must have checked route.socket. Both the ICE and the non-ICE kind take the default
// branch, where route.options decide about relaying and framing.
int SendChunk(std::span<const uint8_t> chunk, const SendRoute& route)
{
    switch (route.kind) {
    case SendRoute::Kind::Tcp: return route.socket->SendTo(chunk, route.destination);
    case SendRoute::Kind::Tls: return route.socket->SendToRawWithBuffering(chunk, route.destination);
    default: return route.socket->TurnSendTo(chunk, route.destination, route.options);
    }
}

// The sender empties the backlog itself, because it may be a handler on the very thread that would do so otherwise.
int WaitForRoom(ESocket& socket, const PAL::Deadline& deadline)
{
    // One report of writability may let out only part of the backlog, so this repeats until
    // nothing is pending. The rounds share one deadline, and each waits only for the time that
    // remains.
    do {
        const int waited = socket.WaitForWrite(deadline.RemainingMs());
        if (waited != PAL::Network::kWaitReady)
            return waited;
        if (socket.IsStream() && socket.SendBufferedData() < 0)
            return PAL::Network::kWaitFailed;
    } while (socket.GetPendingSendBytes() != 0);
    return PAL::Network::kWaitReady;
}

} // namespace

int32_t CQvChannel::SendTo(Bytes data, std::optional<IpPortPair> destination, int32_t timeoutMs)
{
    // The upper limit exists because the accepted byte count is returned as an int32_t.
    if (data.data() == nullptr || data.empty() || data.size() > std::numeric_limits<int32_t>::max()) {
        Log(5, "QvChannel: Failed to send empty buffer");
        return kFailed;
    }
    if (!m_bConnected) {
        Log(4, "QvChannel: Failed to send [Send called before connection is established]");
        return kFailed;
    }
    if (IsInProcessType())
        return DeliverInProcess(data, destination.value_or(IpPortPair{}));
    if (m_eType == EQvChannelType::Dns)
        return kFailed;

    // Started before the wait for writability, so that time counts too: with a timeout of 500 ms
    // and 200 ms spent waiting, 300 ms remain for the send. Media gets zero and is tried once,
    // without waiting for room.
    const PAL::Deadline deadline(IsMediaType() ? 0 : timeoutMs);
    if (const int32_t writable = WaitUntilWritable(timeoutMs); writable < 1)
        return writable;
    // Tcp and Tls ignore a destination passed by the caller and use the stored one.
    if (m_eType == EQvChannelType::Tcp || m_eType == EQvChannelType::Tls)
        return SendToAndWait(data, GetStreamRoute(), deadline);
    if (destination)
        return SendToAndWait(data, GetAddressedRoute(*destination), deadline);
    if (m_eType == EQvChannelType::Udp && m_Components.IsEmpty())
        return SendToAndWait(data, GetPeerRoute(nullptr), deadline);
    return SendToEveryPeer(data, deadline);
}

// 1 when the send may go ahead; otherwise what it returns.
int32_t CQvChannel::WaitUntilWritable(int32_t timeoutMs)
{
    const EWritability writability = m_Path.writability;
    // A congested channel with a nonzero timeout skips the select below and goes on. Its waiting
    // is done in SendToAndWait, which can also empty the socket's backlog.
    if (writability != EWritability::Writable && !m_Path.connectionLost) {
        if (IsMediaType()) {
            MarkWritable();
        } else if (writability == EWritability::NotYet || timeoutMs == 0) {
            const int32_t number = GetChannelId();
            const uint32_t requested = EQvSelectWritable;
            uint32_t events = 0;
            const int32_t ready = m_pSharedObjects->m_pVNSelect->Select(1, &number, &requested, &events, timeoutMs);
            if ((events & EQvSelectWritable) == 0) {
                Log(4, "Error in SendTo: select write Event is ", events);
                // Zero from Select means that the time ran out, which the caller may retry;
                // anything else without the writable event is a failure.
                return ready == 0 ? kNoRoom : kFailed;
            }
        }
    }
    // Read again, because the connection may have been lost while Select was waiting.
    return m_Path.connectionLost ? kFailed : 1;
}

// An offer that forked has several peers until one of them wins. From then on all components lead to the winner.
int32_t CQvChannel::SendToEveryPeer(Bytes data, const PAL::Deadline& deadline)
{
    if (const ComponentPtr only = m_Components.GetOnly())
        return SendToAndWait(data, GetPeerRoute(only), deadline);
    // Stays kFailed when no component gives a route, which includes an empty component list.
    int32_t result = kFailed;
    std::vector<IpPortPair> served;
    for (const ComponentPtr& component : m_Components.GetAll()) {
        const std::optional<SendRoute> route = GetPeerRoute(component);
        // Components that resolve to the same address get one copy between them. Once three forked
        // components all lead to the winner, the first sends and the other two are skipped.
        if (route && std::find(served.begin(), served.end(), route->destination) == served.end()) {
            served.push_back(route->destination);
            // The best outcome wins: results of -1, 0 and 172 return 172, so a failure towards one
            // peer is hidden by a success towards another.
            result = std::max(result, SendToAndWait(data, route, deadline));
        }
    }
    return result;
}

int32_t CQvChannel::SendToAndWait(Bytes data, const std::optional<SendRoute>& route, const PAL::Deadline& deadline)
{
    // Without a route nothing was attempted, so neither the time stamp nor the application's
    // callback is touched.
    if (!route)
        return kFailed;
    size_t sent = 0;
    int32_t result = kFailed;
    for (;;) {
        // Each round offers only the part not yet accepted. Every attempt is stamped and reported,
        // failed ones too, so one SendTo can cause several callbacks with partial counts.
        result = InternalSendTo(data.subspan(sent), *route);
        StampLastSend();
        ReportSendResult(result);
        sent += std::max(result, 0);
        if (result == kFailed || sent == data.size() || deadline.HasPassed())
            break;
        // The socket cannot be null here, since InternalSendTo returns kFailed for a null one and
        // the loop has ended by then.
        if (const int waited = WaitForRoom(*route->socket, deadline); waited != PAL::Network::kWaitReady) {
            result = waited == PAL::Network::kWaitTimeout ? kNoRoom : kFailed;
            break;
        }
    }
    // Accepted bytes take precedence over a later error. If 2000 of 3000 bytes went out and the
    // wait then timed out, the result is 2000 and not kNoRoom, so the caller knows where to
    // resume.
    return sent > 0 ? static_cast<int32_t>(sent) : result;
}

// One attempt: the bytes accepted, kNoRoom when waiting can help, or kFailed.
int32_t CQvChannel::InternalSendTo(Bytes data, const SendRoute& route)
{
    if (!route.socket)
        return kFailed;
    if (!HasRoomForMore(route)) {
        MarkCongested(*route.socket);
        return kNoRoom;
    }
    const size_t chunkLimit = ChunkLimit(m_eType, route);
    size_t sent = 0;
    while (sent < data.size()) {
        const Bytes chunk = data.subspan(sent, std::min(chunkLimit, data.size() - sent));
        // Cleared so that a would-block code left by an earlier call is not mistaken for the cause
        // of this failure, which would report congestion instead of an error.
        PAL::Network::SetLastNetworkError(0);
        if (const int result = SendChunk(chunk, route); result < 1) {
            const int32_t outcome = HandleSendFailure(route, result);
            return sent > 0 ? static_cast<int32_t>(sent) : outcome;
        }
        // Any positive result counts as the whole chunk; the number the socket returned is not
        // used.
        sent += chunk.size();
    }
    return static_cast<int32_t>(sent);
}

// A byte stream takes nothing new while old bytes wait, which bounds its backlog by one send.
bool CQvChannel::HasRoomForMore(const SendRoute& route) const
{
    return IsDatagramType() || route.socket->GetPendingSendBytes() == 0;
}

int32_t CQvChannel::HandleSendFailure(const SendRoute& route, int32_t result)
{
    // Read first, because logging and locking could overwrite the last error.
    const int error = PAL::Network::GetLastNetworkError();
    LogSendFailure(route, result, error);
    if (error == PAL::Network::kErrorWouldBlock) {
        MarkCongested(*route.socket);
        return kNoRoom;
    }
    return kFailed;
}

void CQvChannel::LogSendFailure(const SendRoute& route, int32_t result, int error)
{
    const ESocket& socket = *route.socket;
    if (route.kind == SendRoute::Kind::NonIce && route.options.throughRelay && !socket.IsTurnAllocated() &&
        !m_Path.dataReceived) {
        Log(1, "Send may have been called before fallback to relay is complete. App should wait for "
               "EQvEventNoDataReceived (480)");
    }

    PAL::Critical_Section lock(m_pMutex);
    // Clearing the mark while testing it logs only the first failure after the socket was last
    // marked writable, so a run of failures does not flood the log.
    if (!std::exchange(m_pSockInfo->CanWriteMarkOf(route.socket), false))
        return;
    switch (route.kind) {
    case SendRoute::Kind::Tcp: return Log(4, "TCP Send returned ", result, ", socket not available for writing");
    case SendRoute::Kind::Tls: return Log(4, "TLS Send returned ", result, ", Socket not available for writing");
    case SendRoute::Kind::NonIce: return Log(4, "Error in send. LastError: ", error);
    case SendRoute::Kind::IcePair:
        return Log(4, "InternalSendTo: Send error! bUdp: ", socket.IsStream() ? "false" : "true",
                   ", bRelay: ", route.options.throughRelay ? "true" : "false", ", iRet: ", result,
                   ", LastError: ", error, ", socket not available for writing");
    }
}

void CQvChannel::ReportSendResult(int32_t result) const
{
    const QvSendCallback callback = m_Application.sendCallback;
    // Captures plain values and not the channel, so the callback can still run after the channel
    // is gone. A blocking channel gets the result only as the return value.
    if (callback != nullptr && !m_Store.blocking)
        PAL::RunWhenUnlocked([callback, number = GetChannelId(), result] { callback(number, result); });
}

void CQvChannel::MarkWritable()
{
    PAL::Critical_Section lock(m_pMutex);
    // The flag and the poller's event change under one lock, here and in MarkCongested, so that
    // the two stay in agreement.
    m_Path.writability = EWritability::Writable;
    m_pSharedObjects->m_pVNSelect->AddEvents(GetChannelId(), EQvSelectWritable);
}

// The mark goes only when the poller is sure to bring it back.
void CQvChannel::MarkCongested(const ESocket& socket)
{
    PAL::Critical_Section lock(m_pMutex);
    if (ChangePollEvents(socket, PAL::kPollOut, 0)) {
        m_Path.writability = EWritability::Congested;
        m_pSharedObjects->m_pVNSelect->ClearEvents(GetChannelId(), EQvSelectWritable);
    }
}

void CQvChannel::StampLastSend()
{
    // The 32-bit stamp wraps after about 49.7 days, so compare stamps by unsigned subtraction.
    // Relaxed order is enough, as no other data is published through it.
    m_Path.lastSendMs.store(static_cast<uint32_t>(PAL::GetTimeMs()), std::memory_order_relaxed);
}

// Along the path of the media, but not counted as a send and not reported to the application.
void CQvChannel::SendBindingKeepAlive()
{
    const std::optional<SendRoute> route = GetPeerRoute(GetIceComponent());
    // Calls SendChunk directly, past the congestion check and the result handling. The route may
    // exist with a null socket, hence the second test.
    if (route && route->socket)
        SendChunk(CStunBindingClient::GenerateKeepAlive(IsMsOcsMode(), /*addFingerprint=*/true), *route);
}

void CQvChannel::SendRTPOrRTCPKeepAlives()
{
    // Unlike the binding keep-alive, this is stamped and reported as a normal send. It skips the
    // wait for writability, and the zero deadline allows one attempt per peer.
    if (m_bConnected && !m_Path.connectionLost)
        SendToEveryPeer(MakeRtpKeepAlive(static_cast<uint32_t>(PAL::GetTimeMs())), PAL::Deadline(0));
}
