/*
 * Keeps the sockets of a channel by role and carries out what concerns many of them at once:
 * leaving the poll set, giving up TURN allocations, setting options and closing. The role lists
 * say what a socket is for, while m_vSocketArray is what the option and poll loops walk and what a
 * selection is checked against, so a socket enters the array before it can be selected. Lists and
 * slots share ownership, so taking a socket out of one does not destroy it while another still
 * holds it.
 */
#include "channel/SockInfo.h"

#include "Sources/log/Log.h"
#include "Sources/pal/PollArray.h"
#include "Sources/relay/ESocket.h"

#include <algorithm>

namespace {

// A TURN refresh with a lifetime of zero deletes the allocation instead of prolonging it.
constexpr uint32_t kReleaseLifetime = 0;

template <typename Value>
bool Contains(const std::vector<Value>& list, const Value& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

template <typename Value>
void AppendOnce(std::vector<Value>& list, const Value& value)
{
    if (!Contains(list, value))
        list.push_back(value);
}

} // namespace

bool HoldsAllocation(const std::shared_ptr<ESocket>& socket)
{
    return socket && socket->IsTurnAllocated();
}

// Ends with the lists and slots empty, selections included; the addresses, write marks and report
// stay.
void CSockInfo::CloseAllSockets()
{
    Log(8, "Sockinfo: Close all sockets in this channel...");
    if (m_pTlsSocket) {
        Log(9, "Sockinfo: Closing TLS socket");
        m_pTlsSocket->CloseSocket();
    }
    for (size_t i = 0; i < m_vSocketArray.size(); ++i) {
        ESocket& socket = *m_vSocketArray[i];
        Log(9, "Sockinfo: Closing socket: i = ", i, ", fd = ", socket.GetSocket());
        // Set while the socket is still open, since after CloseSocket() it could no longer pass
        // the report to its TURN server.
        if (socket.IsTurnAllocated())
            socket.SetLocationProfile(m_ConnectionReport);
        socket.m_u32BwUpdateParam = m_iBwReservationParam;
        socket.CloseSocket();
    }
    for (SocketList* list : GetLists())
        list->clear();
    for (SocketPtr* slot : GetSlots())
        slot->reset();
}

// Needs a socket that is not null. A UDP socket gives up its allocation by a refresh and stays
// open, while a stream is closed and leaves the socket array, though role lists and selections
// keep it until Forget() or CloseAllSockets().
void CSockInfo::ReleaseTurnAllocation(const SocketPtr& socket)
{
    if (!socket->IsStream()) {
        Log(9, "@ CSockInfo::ReleaseTurnAllocation() # Releasing UDP Turn port");
        socket->TurnRefresh(kReleaseLifetime);
        return;
    }
    Log(9, "@ CSockInfo::ReleaseTurnAllocation() # Releasing Tcp Turn port");
    socket->SetLocationProfile(m_ConnectionReport);
    socket->CloseSocket();
    RemoveFromSocketArray(socket);
}

CSockInfo::SocketList CSockInfo::ReleaseUdpTurnAllocations(PAL::PollArray& pollArray)
{
    SocketList released;
    // Copied first, because RemoveFromSocketArray() below erases from the array and would break an
    // iteration over it.
    std::copy_if(m_vSocketArray.begin(), m_vSocketArray.end(), std::back_inserter(released),
                 [](const SocketPtr& socket) { return !socket->IsStream() && socket->IsTurnAllocated(); });
    for (const SocketPtr& socket : released) {
        socket->SetLocationProfile(m_ConnectionReport);
        socket->TurnRefresh(kReleaseLifetime);
        // Without SetReleaseFlag(true) the sockets stay open and polled, and a selected one does
        // so in any case; both are still in the returned list.
        if (m_bCloseReleasedSockets && !IsSelected(socket)) {
            RemoveFromPollArray(*socket, pollArray);
            socket->CloseSocket();
            RemoveFromSocketArray(socket);
        }
    }
    return released;
}

CSockInfo::SocketList CSockInfo::CloseTcpRelaySockets(PAL::PollArray& pollArray)
{
    SocketList released;
    for (const SocketPtr& socket : m_vTcpRelaySocket) {
        // An RTCP channel also lists the sockets of its RTP channel, which are not its own to close.
        if (!IsSelected(socket) && Contains(m_vSocketArray, socket)) {
            socket->SetLocationProfile(m_ConnectionReport);
            RemoveFromPollArray(*socket, pollArray);
            RemoveFromSocketArray(socket);
            socket->CloseSocket();
            released.push_back(socket);
        }
    }
    // Erased after the loop, which would otherwise lose its iterator. Entries that belong to the
    // RTP channel leave the list too, still open.
    std::erase_if(m_vTcpRelaySocket, [this](const SocketPtr& socket) { return !IsSelected(socket); });
    return released;
}

// The UDP step closes sockets only under the release flag and the TCP step regardless of it, so
// the result can mix open and closed sockets.
CSockInfo::SocketList CSockInfo::ReleaseAllTurnAllocations(PAL::PollArray& pollArray)
{
    SocketList released = ReleaseUdpTurnAllocations(pollArray);
    const SocketList streams = CloseTcpRelaySockets(pollArray);
    released.insert(released.end(), streams.begin(), streams.end());
    return released;
}

// Comes before CloseSocket(), because the entry is found by the descriptor, which closing gives
// up.
void CSockInfo::RemoveFromPollArray(ESocket& socket, PAL::PollArray& pollArray)
{
    socket.m_bReadByPoller = false;
    pollArray.Remove(socket.GetSocket());
}

void CSockInfo::RemoveAllSocketFromPollArray(PAL::PollArray& pollArray) const
{
    for (const SocketPtr& socket : m_vSocketArray) {
        RemoveFromPollArray(*socket, pollArray);
        Log(9, "@RemoveAllSocketFromPollArray: Removed FD : ", socket->GetSocket());
    }
}

void CSockInfo::RemoveAllSocketsFromPollArrayExceptSelected(PAL::PollArray& pollArray) const
{
    // Fetched for the log only; the loop compares sockets through IsSelected(), which also spares
    // the TLS socket.
    const int member = m_pSelectedMemberSocket ? m_pSelectedMemberSocket->GetSocket() : PAL::Network::kInvalidSocket;
    if (m_pSelectedControlSocket) {
        Log(9, "RemoveAllSocketsFromPollArrayExceptSelected(selectedSocket, selectedDataSocket, pPollArray) ", member,
            " ", m_pSelectedControlSocket->GetSocket());
    } else {
        Log(9, "RemoveAllSocketsFromPollArrayExceptSelected(selectedSocket, pPollArray) ", member);
    }
    for (const SocketPtr& socket : m_vSocketArray) {
        if (!IsSelected(socket)) {
            RemoveFromPollArray(*socket, pollArray);
            Log(9, "@RemoveAllSocketFromPollArrayExceptedSelected: Removed FD : ", socket->GetSocket());
        }
    }
}

// A socket without a descriptor is skipped and counts as success, and an empty array gives true.
// Nothing is rolled back: sockets before the refusing one keep the new option.
bool CSockInfo::SetSockOptOnAllSockets(const QvSocketOption& option) const
{
    return std::all_of(m_vSocketArray.begin(), m_vSocketArray.end(), [&option](const SocketPtr& socket) {
        return socket->GetSocket() == PAL::Network::kInvalidSocket ||
               socket->SetSockOpt(option.level, option.name, option.value, option.length);
    });
}

void CSockInfo::SetMsOcsModeOnAllSockets(bool msOcsMode) const
{
    for (const SocketPtr& socket : m_vSocketArray)
        socket->m_bMsOcsMode = msOcsMode;
}

// Sockets held only in the other roles, such as TLS, accepted or simultaneous-open ones, drop out
// of the array and need adding again.
void CSockInfo::RebuildSocketArray()
{
    m_vSocketArray.clear();
    for (const SocketList& sockets : {m_vUdpHostSocket, m_vTcpActiveHostSocket, m_vTcpPassiveHostSocket,
                                      SocketList{m_pUdpRelaySocket}, m_vTcpRelaySocket})
        for (const SocketPtr& socket : sockets)
            AddToSocketArray(socket);
}

void CSockInfo::AddToSocketArray(const SocketPtr& socket)
{
    // The loops over the array dereference entries unchecked, so null must not get in.
    if (socket)
        AppendOnce(m_vSocketArray, socket);
}

void CSockInfo::AddToSocketAddressArray(const SocketList& sockets)
{
    for (const SocketPtr& socket : sockets)
        AddToSocketArray(socket);
    Log(6, "@ CSockInfo::AddToSocketAddressArray() # Number of sockets after adding = ", m_vSocketArray.size());
}

void CSockInfo::RemoveFromSocketArray(const SocketPtr& socket)
{
    // The argument may be the very entry that goes.
    std::erase(m_vSocketArray, SocketPtr(socket));
}

// Taken by value, because a reference to an entry of a list or slot would change while this erases
// it.
void CSockInfo::Forget(SocketPtr socket)
{
    for (SocketList* list : GetLists())
        std::erase(*list, socket);
    for (SocketPtr* slot : GetSlots())
        if (*slot == socket)
            slot->reset();
}

CSockInfo::SocketPtr CSockInfo::FindSocket(uintptr_t identity) const
{
    for (const SocketPtr& socket : m_vSocketArray)
        if (IdentityOf(socket.get()) == identity)
            return socket;
    return nullptr;
}

bool CSockInfo::SetSelectedMemberSocket(const SocketPtr& socket)
{
    return Select(m_pSelectedMemberSocket, socket, "SetSelectedMemberSocket");
}

bool CSockInfo::SetSelectedControlSocket(const SocketPtr& socket)
{
    return Select(m_pSelectedControlSocket, socket, "SetSelectedControlSocket");
}

CSockInfo::SocketPtr CSockInfo::GetFirstValidTcpRelaySocket() const
{
    if (m_vTcpRelaySocket.size() > 1) {
        Log(4, "ERROR @ CSockInfo::GetFirstValidTcpRelaySocket() # Number of TCP relay socket = ",
            m_vTcpRelaySocket.size());
    }
    return GetFirstTcpSocket();
}

// The TLS socket is tested first, so it gets its own mark whatever IsStream() says.
bool& CSockInfo::CanWriteMarkOf(const SocketPtr& socket)
{
    return socket == m_pTlsSocket ? m_bTlsCanWrite : socket->IsStream() ? m_bTcpCanWrite : m_bUdpCanWrite;
}

bool CSockInfo::IsAcceptedSocket(const SocketPtr& socket) const
{
    return Contains(m_vAcceptedSocket, socket);
}

bool CSockInfo::IsActiveSocket(const SocketPtr& socket) const
{
    return socket && (Contains(m_vTcpActiveHostSocket, socket) || Contains(m_vTcpActiveSrflxSocket, socket) ||
                      Contains(m_vTcpRelaySocket, socket) || Contains(m_vTcpRelayConnectionSocket, socket));
}

bool CSockInfo::IsPassiveSocket(const SocketPtr& socket) const
{
    return socket && (Contains(m_vTcpPassiveHostSocket, socket) || Contains(m_vTcpPassiveSrflxSocket, socket));
}

bool CSockInfo::IsSimultaneousOpenSocket(const SocketPtr& socket) const
{
    return socket && (Contains(m_vTcpSoHostSocket, socket) || Contains(m_vTcpSoSrflxSocket, socket));
}

void CSockInfo::AddTcpRelayAddress(const IpPort& address)
{
    AppendOnce(m_LocalAddresses.tcp.relay, address);
}

void CSockInfo::AddTcpServerReflexiveAddress(const IpPort& address)
{
    AppendOnce(m_LocalAddresses.tcp.serverReflexive, address);
}

// CloseAllSockets() and Forget() reach the lists only through here, so a new list left out would
// keep its sockets after both.
std::vector<CSockInfo::SocketList*> CSockInfo::GetLists()
{
    return {&m_vUdpHostSocket,         &m_vTcpSoHostSocket,      &m_vTcpSoSrflxSocket,
            &m_vTcpActiveHostSocket,   &m_vTcpPassiveHostSocket, &m_vTcpActiveSrflxSocket,
            &m_vTcpPassiveSrflxSocket, &m_vTcpRelaySocket,       &m_vTcpRelayConnectionSocket,
            &m_vAcceptedSocket,        &m_vSocketArray};
}

std::vector<CSockInfo::SocketPtr*> CSockInfo::GetSlots()
{
    return {&m_pUdpRelaySocket, &m_pTlsSocket, &m_pSelectedMemberSocket, &m_pSelectedControlSocket,
            &m_pSelectedDataSocket};
}

// Null equals an unset slot, so it counts as selected while one of these three is empty.
bool CSockInfo::IsSelected(const SocketPtr& socket) const
{
    return socket == m_pSelectedMemberSocket || socket == m_pSelectedControlSocket || socket == m_pTlsSocket;
}

// Null is refused too, as the array holds none, so this cannot clear a selection.
bool CSockInfo::Select(SocketPtr& slot, const SocketPtr& socket, const char* operation)
{
    if (!Contains(m_vSocketArray, socket)) {
        Log(4, "Sockinfo: ", operation, " returning false.");
        return false;
    }
    slot = socket;
    return true;
}
