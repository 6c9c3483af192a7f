// The end of a TCP or TLS connection. What arrived before it stays readable; only then does the channel read as closed.
#include "Sources/relay/ESocket.h"
#include "channel/QvChannel.h"
#include "engine/QvSharedObjects.h"
#include "engine/VNSelect.h"

void CQvChannel::EndStream(const SocketPtr& socket, int32_t result, int error)
{
    PAL::Critical_Section lock(m_pMutex);
    if (IsClosed() || !m_pSockInfo->FindSocket(IdentityOf(socket.get())))
        return;
    UnregisterSocket(socket);
    CancelTimersOf(socket);
    if (IsTlsSocket(socket)) {
        Log(4, "Received: ", result, " (Error ", error, "). Closing TLS socket");
        m_pSockInfo->m_bTlsCanWrite = false;
        DiscardSocket(socket);
        ReportConnectionLost();
    } else if (socket == m_pSockInfo->m_pSelectedMemberSocket) {
        Log(4, "Received: ", result, " (Error ", error, "). Closing TCP socket FD :", socket->GetSocket());
        m_pSockInfo->m_bTcpCanWrite = false;
        ReportConnectionLost();
    }
}

void CQvChannel::ProcessConnectStatus(const CBaseStunMessage& indication, const SocketPtr& socket)
{
    uint32_t status = 0;
    IpPortPair peer;
    if (!socket->IsStream() || !CTurnClient::ParseConnectStatusIndication(indication, status, peer) ||
        status != ETcpRelayClosed)
        return;
    Log(3, "Received Connect Status Indication: CLOSED. Closing TCP socket");
    PAL::Critical_Section lock(m_pMutex);
    const bool carriedTheData = socket == m_pSockInfo->m_pSelectedMemberSocket;
    m_pSockInfo->m_bTcpCanWrite = false;
    DiscardSocket(socket);
    if (carriedTheData) {
        ReportConnectionLost();
    } else {
        SetLastError(EQvErrorConnectionLost);
        PostEvent(EQvEventConnectionClosed);
    }
}

// The caller holds m_pMutex.
void CQvChannel::ReportConnectionLost()
{
    if (m_Path.connectionLost.exchange(true))
        return;
    SetLastError(EQvErrorConnectionLost);
    if (m_Inbox.buffer.IsEmpty()) {
        m_pSharedObjects->m_pVNSelect->SetEvents(GetChannelId(), EQvSelectClosed);
    } else {
        // Wakes a sender that waits for room, so that it learns of the loss.
        MarkWritable();
    }
    PostEvent(EQvEventConnectionClosed);
}

// For a channel that is about to get a new path. The caller holds m_pMutex.
void CQvChannel::ForgetLostConnection()
{
    if (!IsClosed() && m_Path.connectionLost.exchange(false)) {
        m_Path.writability = EWritability::NotYet;
        m_pSharedObjects->m_pVNSelect->SetEvents(GetChannelId(),
                                                 m_Inbox.buffer.IsEmpty() ? 0 : uint32_t{EQvSelectReadable});
    }
}
