// Waiting, sending and receiving on a plain socket.
#include "Sources/pal/PALsocket.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Clock.h"
#include "Sources/pal/SocketHandle.h"
#include "Sources/pal/SystemSockets.h"

#include <cstring>

namespace PAL::Network {

namespace {

using Use = SocketHandle::Use;

int ReceiveDatagram(int socket, std::span<uint8_t> buffer, uint32_t& ip, uint16_t& port)
{
    SystemAddress from;
    const int size =
        CallSystem([&] { return recvfrom(socket, buffer.data(), buffer.size(), MSG_TRUNC, from.Get(), &from.Size()); });
    ip = from.ToPair().m_u32Ip;
    port = from.ToPair().m_u16Port;
    // MSG_TRUNC makes recvfrom return the datagram's full length. With a 1000-byte buffer and a
    // 1400-byte datagram, size is 1400 and the call fails with kErrorMessageSize. The comparison
    // is signed, so a failure's -1 passes through unchanged.
    return size > std::ssize(buffer) ? FailWith(kErrorMessageSize) : size;
}

} // namespace

int PALSocket::Wait(int (*wait)(int, int, const AbortSignalPtr&), int timeoutMs)
{
    const HandlePtr pHandle = GetHandle();
    if (!pHandle)
        return FailWith(EBADF);
    // Joins the signal for the closing of this very handle with the one set by the user, so either
    // of them ends the wait.
    const AbortSignalPtr pCancel = AbortSignal::Create({pHandle->GetClosedSignal(), GetAbortSignal()});
    return wait(Use(pHandle).Get(), timeoutMs, pCancel);
}

int PALSocket::WaitForRead(int timeoutMs)
{
    // Bytes already decrypted have left the descriptor, so waiting on it could block although data
    // is at hand.
    return HasPendingData() ? kWaitReady : Wait(&Network::WaitForRead, timeoutMs);
}

int PALSocket::WaitForWrite(int timeoutMs)
{
    return Wait(&Network::WaitForWrite, timeoutMs);
}

int PALSocket::WaitForConnect(int timeoutMs)
{
    return LogConnectResult(Wait(&AwaitConnect, timeoutMs));
}

int PALSocket::SendTo(std::span<const uint8_t> data, uint32_t ip, uint16_t port)
{
    const Connection connection = GetConnection();
    if (connection.m_bHandshaking)
        return FailWith(kErrorWouldBlock);
    if (connection.m_pTls) {
        Log(4, "PALSocket::TLSSend send through TLS socket");
        return TLSSend(data);
    }
    return SendRaw(Use(connection.m_pHandle).Get(), m_iType, data, ip, port);
}

int PALSocket::SendToWithTtl(std::span<const uint8_t> data, uint32_t ip, uint16_t port, int ttl)
{
    const HandlePtr pHandle = GetHandle();
    // Whatever is not a datagram with a usable time to live goes through SendTo. A ttl of 0
    // therefore sends with the socket's own setting.
    if (ttl < 1 || IsStream() || !pHandle || data.empty() || !IpPortPair{ip, port}.IsValid())
        return SendTo(data, ip, port);

    SystemAddress to(ip, port);
    iovec payload{const_cast<uint8_t*>(data.data()), data.size()};
    // CMSG_SPACE counts the padding after the value, while CMSG_LEN below does not. On 64-bit
    // Linux that is 24 bytes of buffer for a 20-byte message: a 16-byte header and the 4-byte ttl.
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(ttl))] = {};
    const msghdr message{.msg_name = to.Get(),
                         .msg_namelen = to.Size(),
                         .msg_iov = &payload,
                         .msg_iovlen = 1,
                         .msg_control = control,
                         .msg_controllen = sizeof(control)};
    // CMSG_FIRSTHDR reads the control pointer and length from the message, so both must be filled
    // in before this line.
    cmsghdr* pHeader = CMSG_FIRSTHDR(&message);
    pHeader->cmsg_len = CMSG_LEN(sizeof(ttl));
    pHeader->cmsg_level = IPPROTO_IP;
    pHeader->cmsg_type = IP_TTL;
    std::memcpy(CMSG_DATA(pHeader), &ttl, sizeof(ttl));
    // MSG_NOSIGNAL turns a possible SIGPIPE into an ordinary error.
    return CallSystem([&] { return sendmsg(Use(pHandle).Get(), &message, MSG_NOSIGNAL); });
}

bool PALSocket::SendAll(std::span<const uint8_t> data, int timeoutMs)
{
    // One deadline spans the whole transfer, so each wait gets only the time that is left.
    const Deadline deadline(timeoutMs);
    while (!data.empty()) {
        const int sent = SendTo(data, kAnyAddress, 0);
        if (sent > 0) {
            // If 4000 of 10000 bytes were taken, the next round starts at byte 4000 with the
            // remaining 6000.
            data = data.subspan(sent);
            continue;
        }
        // The data is not empty here, so 0 means that there was nothing to send on. The error set
        // for it is not a would-block, so the next test ends the loop.
        if (sent == 0)
            SetLastNetworkError(kErrorNotConnected);
        if (!LastErrorIsWouldBlock())
            return false;

        // The deadline is checked only after a send found no room, so data that fits at once goes
        // out even with a time-out of 0.
        const int waited = deadline.HasPassed() ? kWaitTimeout : WaitForWrite(deadline.RemainingMs());
        if (waited == kWaitTimeout)
            SetLastNetworkError(kErrorTimedOut);
        if (waited != kWaitReady)
            return false;
    }
    return true;
}

int PALSocket::RecvFrom(std::span<uint8_t> buffer, uint32_t& ip, uint16_t& port)
{
    const Connection connection = GetConnection();
    if (!IsStream())
        return ReceiveDatagram(Use(connection.m_pHandle).Get(), buffer, ip, port);
    // A stream reports the stored remote address, also when the read itself fails.
    ip = connection.m_remote.m_u32Ip;
    port = connection.m_remote.m_u16Port;
    return ReceiveStream(connection, buffer);
}

int PALSocket::ReceiveStream(const Connection& connection, std::span<uint8_t> buffer)
{
    // Reading nothing would look like the end of the stream.
    if (connection.m_bHandshaking || buffer.empty())
        return FailWith(kErrorWouldBlock);
    if (connection.m_pTls) {
        Log(4, "PALSocket::TLSRecv received from TLS socket");
        return TLSRecv(buffer);
    }
    const int count = ReceiveRaw(Use(connection.m_pHandle).Get(), buffer);
    // A count of 0 is the peer's end of the stream and breaks the socket, as does a real error. A
    // would-block leaves it intact, and the caller gets the count unchanged in each case.
    if (count == 0 || (count < 0 && !LastErrorIsWouldBlock()))
        MarkBroken(connection.m_pHandle);
    return count;
}

int PALSocket::Peek(std::span<uint8_t> buffer)
{
    // Goes straight to the descriptor and never marks the socket broken, so an end seen here is
    // recorded only by the next real read.
    const HandlePtr pHandle = GetHandle();
    return ReceiveRaw(Use(pHandle).Get(), buffer, MSG_PEEK);
}

} // namespace PAL::Network
