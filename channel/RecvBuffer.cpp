#include "channel/RecvBuffer.h"

#include <algorithm>

int32_t CRecvBuffer::Push(std::span<const uint8_t> data, IpPortPair source)
{
    if (data.empty() || (m_bRealTime && m_Packets.size() >= kMaxRealTimePackets)) {
        return -1;
    }
    m_Packets.push_back({{data.begin(), data.end()}, source});
    m_uFootprint += m_Packets.back().Footprint();
    return static_cast<int32_t>(data.size());
}

int32_t CRecvBuffer::Pop(std::span<uint8_t> buffer, IpPortPair& source)
{
    if (buffer.empty() || m_Packets.empty()) {
        return -1;
    }
    CRecvPacket& head = m_Packets.front();
    const size_t count = std::min(buffer.size(), head.data.size() - head.bytesRead);
    std::copy_n(head.data.data() + head.bytesRead, count, buffer.data());
    source = head.source;

    head.bytesRead += count;
    if (head.bytesRead == head.data.size()) {
        m_uFootprint -= head.Footprint();
        m_Packets.pop_front();
    }
    return static_cast<int32_t>(count);
}

bool CRecvBuffer::Clear()
{
    const bool hadPackets = !m_Packets.empty();
    m_Packets.clear();
    m_uFootprint = 0;
    return hadPackets;
}
