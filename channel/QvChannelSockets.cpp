// How sockets join a channel, get into its poll set, and leave both.
#include "Sources/pal/PollArray.h"
#include "Sources/relay/ESocket.h"
#include "channel/QvChannel.h"

std::shared_ptr<PAL::PollArray> CQvChannel::GetPollArray() const
{
    PAL::Critical_Section lock(m_PollArrayMutex);
    return m_pPollArray;
}

std::shared_ptr<PAL::PollArray> CQvChannel::ChangePollArray(const std::shared_ptr<PAL::PollArray>& pollArray)
{
    if (!pollArray) {
        Log(1, "@CQvChannel::ChangePollArray() passed poll array instance found NULL");
        return pollArray;
    }
    PAL::Critical_Section lock(m_pMutex);
    std::shared_ptr<PAL::PollArray> previous = pollArray;
    {
        PAL::Critical_Section pollArrayLock(m_PollArrayMutex);
        m_pPollArray.swap(previous);
    }

    // A socket that is not to be polled must not enter the new set even briefly: one whose datagrams waited
    // unread would be read at once, before it could be taken out again.
    const bool onlySelected = m_eState == EQvChannelState::EConnected && m_Options.PollOnlySelectedSockets();
    const CSockInfo& sockets = *m_pSockInfo;
    for (const SocketPtr& socket : sockets.m_vSocketArray) {
        LogSocketMove(socket);
        previous->Remove(socket->GetSocket());
        if (!IsClosed() && (!onlySelected || sockets.IsSelected(socket)))
            Poll(*socket);
    }
    if (onlySelected)
        PollOnlySelectedSockets();
    return previous;
}

void CQvChannel::LogSocketMove(const SocketPtr& socket) const
{
    const CSockInfo& sockets = *m_pSockInfo;
    const int descriptor = socket->GetSocket();
    if (socket == sockets.m_pUdpRelaySocket)
        Log(1, "@CQvChannel::ChangePollArray() UDP Relay Socket ", descriptor, ", channel: ", GetChannelId());
    else if (!socket->IsStream())
        Log(1, "@ CQvChannel::ChangePollArray() Udp Host Socket: ", descriptor, ", channel: ", GetChannelId());
    else if (socket == sockets.m_pSelectedDataSocket)
        Log(1, "@ CQvChannel::ChangePollArray() data connection Socket: ", descriptor);
    else if (sockets.IsAcceptedSocket(socket))
        Log(1, "@ CQvChannel::ChangePollArray() Accepted Socket: ", descriptor);
    else
        Log(1, "@ CQvChannel::ChangePollArray() Socket Array: ", descriptor);
}

void CQvChannel::RemoveAllSockets()
{
    Log(9, "Removing all sockets for channel ", GetChannelId());
    PAL::Critical_Section lock(m_pMutex);
    m_pSockInfo->RemoveAllSocketFromPollArray(*m_pPollArray);
}

bool CQvChannel::AdoptSocket(const SocketPtr& socket)
{
    PAL::Critical_Section lock(m_pMutex);
    if (IsClosed()) {
        // The close may not have reached the poll set yet.
        UnregisterSocket(socket);
        socket->CloseSocket();
        return false;
    }
    InstallHandlers(*socket);
    m_pSockInfo->AddToSocketArray(socket);
    return true;
}

bool CQvChannel::RegisterSocket(const SocketPtr& socket)
{
    PAL::Critical_Section lock(m_pMutex);
    if (!AdoptSocket(socket))
        return false;
    Poll(*socket);
    return true;
}

void CQvChannel::UnregisterSocket(const SocketPtr& socket)
{
    PAL::Critical_Section lock(m_pMutex);
    CSockInfo::RemoveFromPollArray(*socket, *m_pPollArray);
}

void CQvChannel::DiscardSocket(const SocketPtr& socket)
{
    PAL::Critical_Section lock(m_pMutex);
    // The argument may be one of the entries that go.
    const SocketPtr discarded = socket;
    UnregisterSocket(discarded);
    CancelTimersOf(discarded);
    m_pSockInfo->Forget(discarded);
    m_mapPendingConnectChecks.erase(discarded);
    std::erase(m_Inbox.pausedSockets, discarded);
    discarded->CloseSocket();
}

bool CQvChannel::RegisterTlsSocket(const SocketPtr& socket)
{
    PAL::Critical_Section lock(m_pMutex);
    if (m_pSockInfo->m_pTlsSocket && m_pSockInfo->m_pTlsSocket != socket)
        DiscardSocket(m_pSockInfo->m_pTlsSocket);
    if (!RegisterSocket(socket))
        return false;
    m_pSockInfo->m_pTlsSocket = socket;
    return true;
}

void CQvChannel::PollOnlySelectedSockets()
{
    PAL::Critical_Section lock(m_pMutex);
    m_pSockInfo->RemoveAllSocketsFromPollArrayExceptSelected(*m_pPollArray);
    // The edge server answers bandwidth requests on the relay socket, selected or not.
    if (m_Options.IsBandwidthManagementEnabled() && m_pSockInfo->m_pSelectedMemberSocket) {
        if (const SocketPtr relaySocket = GetRelaySocketForBWM())
            Poll(*relaySocket);
    }
}

void CQvChannel::CloseAllSockets()
{
    PAL::Critical_Section lock(m_pMutex);
    m_pSockInfo->RemoveAllSocketFromPollArray(*m_pPollArray);
    CancelTimersOf(m_pSockInfo->m_vSocketArray);
    m_pSockInfo->m_iBwReservationParam = m_Options.GetReservationParameter();
    m_pSockInfo->CloseAllSockets();
    m_mapPendingConnectChecks.clear();
    m_Inbox.pausedSockets.clear();
    ForgetLostConnection();
}

void CQvChannel::ConfigureAllSockets()
{
    PAL::Critical_Section lock(m_pMutex);
    for (const SocketPtr& socket : m_pSockInfo->m_vSocketArray) {
        socket->SetAbortSignal(m_pAbortSignal);
        InstallHandlers(*socket);
    }
    m_pSockInfo->SetMsOcsModeOnAllSockets(IsMsOcsMode());
    m_Options.WithSocketOption([this](const QvSocketOption& option) { m_pSockInfo->SetSockOptOnAllSockets(option); });
}

CQvChannel::SocketPtr CQvChannel::FindSocket(uintptr_t identity) const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_pSockInfo->FindSocket(identity);
}

// The socket owns its handlers and calls them under its own mutex, so they must not take m_pMutex.
void CQvChannel::InstallHandlers(ESocket& socket)
{
    const std::weak_ptr<CQvChannel> weakChannel = SharedFromThis();
    if (socket.IsStream()) {
        socket.SetBacklogHandler([weakChannel, &socket] {
            if (const auto channel = weakChannel.lock())
                channel->ChangePollEvents(socket, PAL::kPollOut, 0);
        });
    }
    socket.SetPermissionTimerHandler([weakChannel, &socket](uint32_t delayMs) {
        if (const auto channel = weakChannel.lock())
            channel->Schedule(TurnItemsOf(socket).permissionRefresh, delayMs, &socket);
    });
}

// The caller holds m_pMutex. A listener is left to its thread, and a stream that was never dialled has nothing to
// read. One that has been reset already is polled, so that its end is noticed.
void CQvChannel::Poll(ESocket& socket)
{
    const int descriptor = socket.GetSocket();
    const bool idleStream = socket.IsStream() && !socket.IsConnected() && !socket.GetStoredRemote().IsValid();
    if (descriptor == PAL::Network::kInvalidSocket || idleStream)
        return;
    socket.m_bReadByPoller = true;
    m_pPollArray->Add(descriptor, m_bSocketRetrievedByUser ? 0 : PAL::kPollIn, GetChannelId(), IdentityOf(&socket));
    // Only now, since a backlog that began a moment ago found no registration to add its interest to.
    if (socket.GetPendingSendBytes() != 0 || m_Path.writability == EWritability::Congested)
        ChangePollEvents(socket, PAL::kPollOut, 0);
}

bool CQvChannel::ChangePollEvents(const ESocket& socket, uint32_t add, uint32_t remove) const
{
    return GetPollArray()->ChangeEventsIf(socket.GetSocket(), GetChannelId(), IdentityOf(&socket), add, remove);
}
