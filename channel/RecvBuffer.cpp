#include "channel/RecvBuffer.h"

namespace {

size_t Footprint(const CRecvPacket& packet)
{
    return sizeof(packet) + packet.data.size();
}

} // namespace

bool CRecvBuffer::Push(CRecvPacket packet)
{
    if (packet.data.empty() || (m_bRealTime && m_Packets.size() >= kMaxRealTimePackets))
        return false;
    m_uFootprint += Footprint(packet);
    m_Packets.push_back(std::move(packet));
    return true;
}

std::optional<CRecvPacket> CRecvBuffer::Pop(size_t maxLength)
{
    if (m_Packets.empty())
        return std::nullopt;
    CRecvPacket& head = m_Packets.front();
    if (head.Unread().size() > maxLength) {
        const auto part = head.Unread().first(maxLength);
        head.bytesRead += maxLength;
        return CRecvPacket{{part.begin(), part.end()}, head.source};
    }
    m_uFootprint -= Footprint(head);
    CRecvPacket packet = std::move(head);
    m_Packets.pop_front();
    return packet;
}

bool CRecvBuffer::Clear()
{
    const bool hadPackets = !m_Packets.empty();
    m_Packets.clear();
    m_uFootprint = 0;
    return hadPackets;
}
