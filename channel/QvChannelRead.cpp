// The receive buffer as the application reads it. The buffer, the readable mark and the pausing of streams change
// together under m_pMutex, so none of them can be seen to disagree with the others.
#include "Sources/relay/ESocket.h"
#include "channel/QvChannel.h"
#include "engine/QvSharedObjects.h"
#include "engine/VNSelect.h"

#include <algorithm>

// False when `socket`, which the data came from, has been paused.
bool CQvChannel::AddToRecvBuffer(const UserDataRecord& record, const SocketPtr& socket)
{
    CRecvPacket packet{{record.data.begin(), record.data.end()}, record.source};
    PAL::Critical_Section lock(m_pMutex);
    const bool wasEmpty = m_Inbox.buffer.IsEmpty();
    if (m_Inbox.buffer.Push(std::move(packet)) && wasEmpty)
        m_pSharedObjects->m_pVNSelect->AddEvents(GetChannelId(), EQvSelectReadable);
    if (!socket || !m_Inbox.buffer.IsAboveHighWater())
        return true;
    ChangePollEvents(*socket, 0, PAL::kPollIn);
    CSockInfo::SocketList& paused = m_Inbox.pausedSockets;
    if (std::find(paused.begin(), paused.end(), socket) == paused.end())
        paused.push_back(socket);
    return false;
}

int32_t CQvChannel::RecvFrom(std::span<uint8_t> buffer, IpPortPair& source, int32_t timeoutMs)
{
    if (buffer.data() == nullptr || buffer.empty())
        return -1;
    const PAL::Deadline deadline(timeoutMs);
    while (!IsClosed()) {
        const int32_t count = TakeFromRecvBuffer(buffer, source);
        if (count > 0 || timeoutMs == 0 || IsMediaType())
            return count;
        const int32_t number = GetChannelId();
        const uint32_t requested = EQvSelectReadable;
        uint32_t events = 0;
        const int32_t ready =
            m_pSharedObjects->m_pVNSelect->Select(1, &number, &requested, &events, deadline.RemainingMs());
        if (ready == 0)
            return 0;
        if (ready < 0 || (events & EQvSelectClosed) != 0)
            break;
    }
    return -1;
}

bool CQvChannel::ClearLoopbackRecvBuffer()
{
    PAL::Critical_Section lock(m_pMutex);
    if (m_Inbox.buffer.Clear())
        FollowDrainingBuffer();
    return true;
}

int32_t CQvChannel::TakeFromRecvBuffer(std::span<uint8_t> buffer, IpPortPair& source)
{
    std::optional<CRecvPacket> packet;
    {
        PAL::Critical_Section lock(m_pMutex);
        packet = m_Inbox.buffer.Pop(buffer.size());
        if (!packet)
            return -1;
        FollowDrainingBuffer();
    }
    const Bytes data = packet->Unread();
    std::copy(data.begin(), data.end(), buffer.begin());
    source = packet->source;
    return static_cast<int32_t>(data.size());
}

// The caller holds m_pMutex and has just taken something out.
void CQvChannel::FollowDrainingBuffer()
{
    if (m_Inbox.buffer.IsBelowLowWater()) {
        for (const SocketPtr& socket : m_Inbox.pausedSockets)
            ChangePollEvents(*socket, PAL::kPollIn, 0);
        m_Inbox.pausedSockets.clear();
    }
    if (!m_Inbox.buffer.IsEmpty())
        return;
    VNSelect& select = *m_pSharedObjects->m_pVNSelect;
    if (!m_Path.connectionLost) {
        select.ClearEvents(GetChannelId(), EQvSelectReadable);
        return;
    }
    select.SetEvents(GetChannelId(), EQvSelectClosed);
    // An edge server's CLOSED is reported once more, when the last of its data has been read.
    if (m_eType == EQvChannelType::Tcp && !m_pSockInfo->GetFirstTcpSocket())
        PostEvent(EQvEventConnectionClosed);
}
