#include "store/StunExchange.h"

#include "Sources/pal/Clock.h"

#include <algorithm>
#include <array>
#include <climits>
#include <optional>

using PAL::Network::PALSocket;

namespace {

using ReadBuffer = std::array<uint8_t, 2048>;

// A negative wait would have no limit.
int Saturated(int64_t waitMs)
{
    return static_cast<int>(std::clamp<int64_t>(waitMs, 0, INT_MAX));
}

// Hands each read to `onRead` until that has an outcome. Even a flood of strangers cannot prolong the wait.
template <typename OnRead>
EStunWait ReadUntilOutcome(PALSocket& socket, int timeoutMs, OnRead onRead)
{
    const PAL::Deadline deadline(Saturated(timeoutMs));
    ReadBuffer buffer;
    do {
        const int waited = socket.WaitForRead(deadline.RemainingMs());
        if (waited == PAL::Network::kWaitTimeout || PAL::IsRaised(socket.GetAbortSignal()))
            break;
        if (waited != PAL::Network::kWaitReady)
            return EStunWait::WaitFailed;

        IpPortPair source;
        const int length = socket.RecvFrom(buffer, source.m_u32Ip, source.m_u16Port);
        if (length < 0 && (PAL::Network::LastErrorIsWouldBlock() ||
                           PAL::Network::GetLastNetworkError() == PAL::Network::kErrorMessageSize))
            continue;
        if (length < 0 || (length == 0 && socket.IsStream()))
            return EStunWait::ReadFailed;
        if (const std::optional<EStunWait> outcome = onRead(std::span<const uint8_t>(buffer).first(length), source))
            return *outcome;
    } while (!deadline.HasPassed());
    return EStunWait::TimedOut;
}

} // namespace

StunRetransmission::StunRetransmission(const CStunServerAddress& server)
    : m_iSendsLeft(server.m_iRc), m_iFirstWaitMs(Saturated(server.GetRto())), m_iNextWaitMs(m_iFirstWaitMs),
      m_iLastWaitMs(Saturated(int64_t{m_iFirstWaitMs} * server.m_iRm))
{}

int StunRetransmission::TakeWaitMs()
{
    const int waitMs = m_iNextWaitMs;
    m_iNextWaitMs = --m_iSendsLeft == 1 ? m_iLastWaitMs : Saturated(int64_t{waitMs} * 2);
    return waitMs;
}

EStunWait WaitForUdpAnswer(PALSocket& socket, IpPortPair server, const CBaseStunMessage& request,
                           CBaseStunMessage& response, int timeoutMs)
{
    return ReadUntilOutcome(socket, timeoutMs,
                            [&](std::span<const uint8_t> bytes, IpPortPair source) -> std::optional<EStunWait> {
                                if (source == server && response.Parse(bytes) > 0 &&
                                    response.GetTransactionId() == request.GetTransactionId())
                                    return EStunWait::Answered;
                                return std::nullopt;
                            });
}

EStunWait WaitForStreamAnswer(PALSocket& socket, const CBaseStunMessage& request, CBaseStunMessage& response,
                              int timeoutMs)
{
    std::vector<uint8_t> received;
    return ReadUntilOutcome(socket, timeoutMs,
                            [&](std::span<const uint8_t> bytes, IpPortPair) -> std::optional<EStunWait> {
                                received.insert(received.end(), bytes.begin(), bytes.end());
                                while (received.size() >= kStunHeaderSize) {
                                    const int length = response.Parse(received);
                                    if (length == CBaseStunMessage::kIncomplete)
                                        break;
                                    if (length < 0)
                                        return EStunWait::ReadFailed;
                                    if (response.GetTransactionId() == request.GetTransactionId())
                                        return EStunWait::Answered;
                                    received.erase(received.begin(), received.begin() + length);
                                }
                                return std::nullopt;
                            });
}
