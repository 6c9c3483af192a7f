/*
 * Runs one TCP connection whose output goes through a queue. Except in ConnectBlocking, connecting
 * returns before the peer has answered. Send appends to the queue and calls Flush, which feeds the
 * socket until the queue is empty or the socket would block; the rest stays until the owner sends
 * or flushes again. m_mutex guards the queue and changes of the descriptor, and nested calls take
 * it again, so it must allow that.
 */
#include "Sources/transport/TcpNetwork.h"

#include "Sources/log/Assert.h"
#include "Sources/pal/Clock.h"
#include "Sources/pal/SystemSockets.h"

#include <algorithm>
#include <climits>

namespace Network = PAL::Network;
using Network::kInvalidSocket;

namespace {

constexpr int kSocketBufferSize = 4096;
constexpr int kMinSocketBufferSize = 2048;
// Flush compares this with the time since StartConnect: at 29999 ms an unfinished connect still
// passes, at 30000 ms it fails. No timer runs, so the limit shows only when a Flush has bytes it
// cannot send.
constexpr int64_t kConnectLimitMs = 30000;

int OpenTcpSocket()
{
    return Network::OpenSocket(Network::kFamilyIpv4, Network::kSocketStream, Network::kProtocolTcp);
}

} // namespace

TcpNetwork::~TcpNetwork()
{
    TcpNetwork::Close();
}

bool TcpNetwork::OpenSocket(bool bRemoteGiven, uint16_t localPort)
{
    if (m_ConnSock != kInvalidSocket) {
        QV_ASSERT_FAILED("m_ConnSock == INVALID_SOCKET");
        TcpNetwork::Close();
    }
    if (!bRemoteGiven) {
        QV_ASSERT_FAILED("0 && \"Invalid remote address\"");
        Network::SetLastNetworkError(EDESTADDRREQ);
        return false;
    }

    const int socket = OpenTcpSocket();
    if (socket < 0)
        return false;
    // A socket whose bind failed is as good as a fresh one.
    if (localPort != 0)
        Network::BindSocket(socket, Network::kAnyAddress, PAL::NetworkToHost16(localPort));
    // SetBufferSizes works on m_ConnSock, so the descriptor has to be stored first. Its result is
    // ignored: a refused size does not fail the open.
    SetSocket(socket);
    if (!m_bNoDelayDisabled)
        Network::SetTcpNoDelay(socket);
    SetBufferSizes();
    return true;
}

bool TcpNetwork::Connect(uint32_t ip, uint16_t port, uint16_t localPort)
{
    return OpenSocket(ip != 0, localPort) && StartConnect(ip, port);
}

bool TcpNetwork::ConnectHost(const std::string& host, uint16_t port, uint16_t localPort)
{
    return OpenSocket(!host.empty(), localPort) && StartConnectHost(host, port);
}

bool TcpNetwork::ConnectBlocking(uint32_t ip, uint16_t port, uint16_t localPort)
{
    if (port == 0 || !TcpNetwork::Connect(ip, port, localPort))
        return false;
    if (Network::AwaitConnect(m_ConnSock, PAL::kWaitForever, nullptr) == Network::kWaitReady)
        return true;
    TcpNetwork::Close();
    return false;
}

bool TcpNetwork::StartConnect(uint32_t ip, uint16_t port)
{
    // A would-block error means that the attempt is under way. Any other closes the socket, and
    // Close keeps that error for the caller to read.
    if (Network::StartConnect(m_ConnSock, ip, port) != 0 && !Network::LastErrorIsWouldBlock()) {
        TcpNetwork::Close();
        return false;
    }
    m_i64ConnectStartMs = PAL::GetTimeMs();
    return true;
}

bool TcpNetwork::StartConnectHost(const std::string& host, uint16_t port)
{
    return StartConnect(Network::ResolveHost(host), port);
}

void TcpNetwork::Close()
{
    const PAL::ScopedLock lock(m_mutex);
    const int lastError = Network::GetLastNetworkError();
    m_i64ConnectStartMs = 0;
    // Emptied before the descriptor is closed, so a thread that then reads m_ConnSock without the
    // mutex does not get a number the system may reuse.
    if (const int socket = m_ConnSock.exchange(kInvalidSocket); socket != kInvalidSocket)
        Network::CloseSocket(socket);
    m_queue.Clear();
    Network::SetLastNetworkError(lastError);
}

bool TcpNetwork::CheckConnected()
{
    const bool bReady = IsReady();
    if (!bReady)
        Close();
    return bReady;
}

bool TcpNetwork::HasPeer() const
{
    const PAL::ScopedLock lock(m_mutex);
    return Network::IsConnected(m_ConnSock);
}

bool TcpNetwork::WaitWritable(int seconds)
{
    // Multiplied in 64 bits: 3000000 s gives 3000000000 ms, which is cut to INT_MAX, and negative
    // seconds become kWaitForever. The wait runs without the mutex, so other threads can send or
    // close meanwhile.
    const auto timeoutMs = static_cast<int>(std::clamp<int64_t>(seconds * int64_t{1000}, PAL::kWaitForever, INT_MAX));
    return Network::WaitForWrite(m_ConnSock, timeoutMs) == Network::kWaitReady;
}

int TcpNetwork::Send(std::span<const uint8_t> data)
{
    const PAL::ScopedLock lock(m_mutex);
    if (m_ConnSock == kInvalidSocket)
        return kConnectionFailed;
    QueuePush({data.begin(), data.end()});
    // A false Flush closes nothing: the bytes stay queued, and closing is left to the caller.
    return Flush() ? 0 : kConnectionFailed;
}

int TcpNetwork::Receive(std::span<uint8_t> buffer)
{
    return RecvRaw(buffer);
}

int TcpNetwork::RecvRaw(std::span<uint8_t> buffer)
{
    if (buffer.empty())
        return 0;
    const PAL::ScopedLock lock(m_mutex);
    const int count = Network::ReceiveRaw(m_ConnSock, buffer);
    if (count > 0)
        return count;
    if (count < 0 && Network::LastErrorIsWouldBlock())
        return -1;
    // The peer's end of the stream, a count of 0, leaves the socket and the queue alone; a real
    // error closes the one and drops the other.
    if (count < 0)
        TcpNetwork::Close();
    return kConnectionFailed;
}

// Goes past the queue, so a caller with bytes still queued would put these ahead of them.
int TcpNetwork::SendRaw(std::span<const uint8_t> data)
{
    const PAL::ScopedLock lock(m_mutex);
    if (m_ConnSock == kInvalidSocket)
        return Network::FailWith(EBADF);
    return Network::SendRaw(m_ConnSock, Network::kSocketStream, data, Network::kAnyAddress, 0);
}

bool TcpNetwork::IsStillConnecting() const
{
    return !Network::IsConnected(m_ConnSock);
}

bool TcpNetwork::Flush()
{
    const PAL::ScopedLock lock(m_mutex);
    for (std::vector<uint8_t> front; m_queue.Front(front);) {
        const int count = SendRaw(front);
        if (count > 0) {
            // Only what the socket took leaves the queue: 3000 of 5000 bytes sent leave 2000 for
            // the next pass.
            m_queue.Consume(count);
            continue;
        }
        // Linux says "would block" both of a full buffer and of a connect under way.
        return Network::LastErrorIsWouldBlock() &&
               (!IsStillConnecting() || PAL::GetTimeMs() - m_i64ConnectStartMs < kConnectLimitMs);
    }
    return true;
}

void TcpNetwork::QueuePush(std::vector<uint8_t> bytes)
{
    const PAL::ScopedLock lock(m_mutex);
    m_queue.Push(std::move(bytes));
}

bool TcpNetwork::IsQueueEmpty() const
{
    const PAL::ScopedLock lock(m_mutex);
    return m_queue.IsEmpty();
}

bool TcpNetwork::QueueFront(std::vector<uint8_t>& bytes) const
{
    const PAL::ScopedLock lock(m_mutex);
    return m_queue.Front(bytes);
}

// QueueFront and QueueConsume lock separately, so the pair needs a single consumer; a Flush in
// between would consume the same bytes.
void TcpNetwork::QueueConsume(int count)
{
    const PAL::ScopedLock lock(m_mutex);
    m_queue.Consume(count);
}

int TcpNetwork::GetQueuedBytes() const
{
    const PAL::ScopedLock lock(m_mutex);
    return m_queue.GetSize();
}

void TcpNetwork::SetSocket(int socket)
{
    const PAL::ScopedLock lock(m_mutex);
    m_ConnSock = socket;
}

uint16_t TcpNetwork::GetLocalPort() const
{
    return Network::GetSocketName(m_ConnSock).m_u16Port;
}

void TcpNetwork::PublishLocalAddress()
{
    const PAL::ScopedLock lock(m_mutex);
    Network::SetLocalAddress(Network::GetSocketName(m_ConnSock).m_u32Ip);
}

bool TcpNetwork::SetSendBufferSize(int bytes)
{
    // Read once, so that the check and the call see the same descriptor.
    const int socket = m_ConnSock;
    return socket != kInvalidSocket && Network::SetSendBufferSize(socket, bytes);
}

bool TcpNetwork::SetBufferSizes()
{
    const PAL::ScopedLock lock(m_mutex);
    if (m_ConnSock == kInvalidSocket) {
        QV_ASSERT_FAILED("m_ConnSock != INVALID_SOCKET");
        return false;
    }
    // Tries 4096, then 2048; 1024 is under the minimum, so a second refusal gives false.
    for (int size = kSocketBufferSize; size >= kMinSocketBufferSize; size /= 2) {
        if (Network::SetBufferSizes(m_ConnSock, size))
            return true;
    }
    return false;
}
