#include "Sources/relay/ESocket.h"

#include "Sources/pal/Clock.h"
#include "stun/StunWire.h"

using namespace PAL::Network;

namespace {

constexpr size_t kReadChunkSize = 4096;
constexpr int kBacklogRetryMs = 20;

} // namespace

int ESocket::RawRecvFrom(std::span<uint8_t> buffer, IpPortPair& source)
{
    return PALSocket::RecvFrom(buffer, source.m_u32Ip, source.m_u16Port);
}

int ESocket::RecvFrom(std::span<uint8_t> buffer, IpPortPair& source)
{
    if (IsStream() && m_bTurnAllocated && !m_bTcpRelayDataBound)
        return TcpTurnRawFramedRecvFrom(buffer, source);
    return RawRecvFrom(buffer, source);
}

int ESocket::RecvFrom(std::span<uint8_t> buffer, uint32_t& ip, uint16_t& port)
{
    IpPortPair source;
    const int count = RecvFrom(buffer, source);
    ip = source.m_u32Ip;
    port = source.m_u16Port;
    return count;
}

int ESocket::Recv(std::span<uint8_t> buffer)
{
    IpPortPair source;
    const int count = RecvFrom(buffer, source);
    return source == GetStoredRemote() ? count : -1;
}

int ESocket::RecvFromWithTimeout(std::span<uint8_t> buffer, IpPortPair& source, int timeoutMs, bool turnFraming)
{
    const bool framed = turnFraming && IsStream() && !m_bTcpRelayDataBound;
    const PAL::Deadline deadline(timeoutMs);
    do {
        const int ready = WaitForReadSendingBacklog(deadline.RemainingMs());
        if (ready == kWaitFailed)
            return -1;
        if (ready == kWaitTimeout)
            continue;
        const int count = framed ? TcpTurnRawFramedRecvFrom(buffer, source) : RawRecvFrom(buffer, source);
        if (count > 0)
            return count;
        const bool skipped = LastErrorIsWouldBlock() || (!IsStream() && GetLastNetworkError() == kErrorMessageSize);
        if (IsBroken() || (count < 0 && !skipped))
            return -1;
    } while (!deadline.HasPassed());
    return 0;
}

// Nobody else flushes a socket that is not being polled, and the request may be in the backlog. May time out early.
int ESocket::WaitForReadSendingBacklog(int timeoutMs)
{
    if (SendBufferedData() < 0)
        return kWaitFailed;
    if (GetPendingSendBytes() > 0 && (timeoutMs < 0 || timeoutMs > kBacklogRetryMs))
        timeoutMs = kBacklogRetryMs;
    return WaitForRead(timeoutMs);
}

CStreamSplitter::ItemSize ESocket::GetServerItemSize() const
{
    return m_bMsOcsMode ? CStreamSplitter::MsTurnItemSize : CStreamSplitter::StandardTurnItemSize;
}

bool ESocket::ReadServerItem(std::span<const uint8_t>& item, CStreamSplitter::Storage& storage)
{
    item = {};
    const auto sizeOf = GetServerItemSize();
    std::array<uint8_t, kReadChunkSize> chunk;
    for (;;) {
        const size_t missing = m_serverStream.GetMissing(sizeOf);
        if (missing > kStunMaxLength) {
            SetLastNetworkError(kErrorMessageSize);
            return false;
        }
        IpPortPair source;
        const int count = RawRecvFrom(std::span(chunk).first(std::min(missing, chunk.size())), source);
        if (count <= 0)
            return count < 0 && LastErrorIsWouldBlock();
        std::span<const uint8_t> bytes = std::span(chunk).first(count);
        if (const auto whole = m_serverStream.Next(bytes, sizeOf, storage)) {
            // An item that is nothing but its header still lies in the chunk.
            item = whole->data() == chunk.data() ? storage.emplace_back(whole->begin(), whole->end()) : *whole;
            return true;
        }
    }
}

int ESocket::TcpTurnRawFramedRecvFrom(std::span<uint8_t> buffer, IpPortPair& source)
{
    PAL::Critical_Section lock(m_pMutex);
    source = GetStoredRemote();
    CStreamSplitter::Storage storage;
    std::span<const uint8_t> item;
    if (!ReadServerItem(item, storage))
        return -1;
    if (m_bMsOcsMode && !item.empty() && StunWire::IsMsTurnFrame(item)) {
        if (StunWire::IsMsTurnDataFrame(item))
            source = m_ActiveDestination;
        item = item.subspan(StunWire::kMsTurnFrameHeaderSize);
    }
    const size_t count = std::min(item.size(), buffer.size());
    std::copy_n(item.begin(), count, buffer.begin());
    return static_cast<int>(count);
}
