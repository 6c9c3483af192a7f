// The small questions that the ICE engine and the session put to a channel.
#include "channel/QvChannel.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "session/MediaStream.h"
#include "session/Session.h"

std::shared_ptr<CMediaStream> CQvChannel::GetMediaStream() const
{
    return m_pLocalInfo->GetMediaStream();
}

std::shared_ptr<CSession> CQvChannel::GetMediaSession() const
{
    const std::shared_ptr<CMediaStream> stream = GetMediaStream();
    return stream ? stream->GetSession() : nullptr;
}

void CQvChannel::SetTieBreaker(const std::string& tieBreaker)
{
    m_pLocalInfo->SetTieBreaker(tieBreaker);
}

bool CQvChannel::IsSessionActive() const
{
    const std::shared_ptr<CSession> session = GetMediaSession();
    return session ? session->IsOpen() : !IsClosed();
}

bool CQvChannel::IsPassiveSocket(const SocketPtr& socket) const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_pSockInfo->IsPassiveSocket(socket);
}

bool CQvChannel::IsActiveSocket(const SocketPtr& socket) const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_pSockInfo->IsActiveSocket(socket);
}

bool CQvChannel::IsSimultaneousOpenSocket(const SocketPtr& socket) const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_pSockInfo->IsSimultaneousOpenSocket(socket);
}

CQvChannel::SocketPtr CQvChannel::GetUdpRelaySocket() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_pSockInfo->m_pUdpRelaySocket;
}

CQvChannel::SocketPtr CQvChannel::GetUdpHostSocket(size_t index) const
{
    PAL::Critical_Section lock(m_pMutex);
    return index < m_pSockInfo->m_vUdpHostSocket.size() ? m_pSockInfo->m_vUdpHostSocket[index] : nullptr;
}

size_t CQvChannel::GetUdpHostSocketCount() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_pSockInfo->m_vUdpHostSocket.size();
}

IpPort CQvChannel::GetUdpRelayAddress() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_pSockInfo->m_LocalAddresses.udp.relay;
}

size_t CQvChannel::GetTcpRelayAddressCount() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_pSockInfo->m_LocalAddresses.tcp.relay.size();
}

IpPort CQvChannel::GetFirstTcpRelayAddress() const
{
    PAL::Critical_Section lock(m_pMutex);
    const std::vector<IpPort>& addresses = m_pSockInfo->m_LocalAddresses.tcp.relay;
    return addresses.empty() ? IpPort() : addresses.front();
}

size_t CQvChannel::GetTcpRelaySocketCount() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_pSockInfo->m_vTcpRelaySocket.size();
}

CQvChannel::SocketPtr CQvChannel::GetFirstTcpRelaySocket() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_pSockInfo->GetFirstTcpSocket();
}

void CQvChannel::AddPendingConnectCheck(const PairPtr& pair, const SocketPtr& socket)
{
    PAL::Critical_Section lock(m_pMutex);
    if (!IsClosed())
        m_mapPendingConnectChecks[socket] = pair;
}

CQvChannel::PairPtr CQvChannel::FindPendingConnectCheck(const SocketPtr& socket) const
{
    PAL::Critical_Section lock(m_pMutex);
    const auto found = m_mapPendingConnectChecks.find(socket);
    return found != m_mapPendingConnectChecks.end() ? found->second : nullptr;
}

void CQvChannel::RemovePendingConnectCheck(const SocketPtr& socket)
{
    PAL::Critical_Section lock(m_pMutex);
    m_mapPendingConnectChecks.erase(socket);
}
