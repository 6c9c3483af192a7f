// TCP candidates: active and passive ones on each interface and behind its NAT, and those of RFC 6062 relays.
#include "channel/QvChannel.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/relay/ESocket.h"
#include "channel/CandidatePriority.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "session/MediaStream.h"

namespace {

ETcpCandidateDirection GetDirection(ECandidateTransport transport)
{
    if (transport == ECandidateTransport::TcpSimultaneousOpen)
        return ETcpCandidateDirection::SimultaneousOpen;
    return transport == ECandidateTransport::TcpActive ? ETcpCandidateDirection::Active
                                                       : ETcpCandidateDirection::Passive;
}

int32_t GetPortOf(const ESocket& socket)
{
    return PAL::NetworkToHost16(socket.GetLocalPort());
}

// What the two components of an MS-OCS medium have in common.
void CopyTcpPaths(CSockInfo& to, const CSockInfo& from)
{
    to.m_vTcpActiveHostSocket = from.m_vTcpActiveHostSocket;
    to.m_vTcpPassiveHostSocket = from.m_vTcpPassiveHostSocket;
    to.m_vTcpRelaySocket = from.m_vTcpRelaySocket;
    to.CopyTcpAddresses(from);
}

} // namespace

void CQvChannel::GatherTcpCandidates()
{
    if (IsMsOcsMode() && m_Options.IsMsOcsGathering())
        GatherMsOcsTcpCandidates();
    else
        GatherStandardTcpCandidates();

    PAL::Critical_Section lock(m_pMutex);
    if (IsMsOcsMode())
        AddToPollArray(m_pSockInfo->m_vTcpActiveHostSocket);
    AddToPollArray(m_pSockInfo->m_vTcpActiveSrflxSocket);
    AddToPollArray(m_pSockInfo->m_vTcpRelaySocket);
}

void CQvChannel::GatherStandardTcpCandidates()
{
    GatherTcpHostCandidates();
    GatherTcpServerReflexiveAndRelayCandidates();
}

void CQvChannel::GatherMsOcsTcpCandidates()
{
    if (HasTcpTurnServer())
        return GatherTcpServerReflexiveAndRelayCandidates();

    // These peers expect a TCP candidate, so one without a socket repeats the best UDP address.
    const auto findUdp = [this](ECandidateType type) {
        return m_pLocalInfo->GetLocalCandidateByTypeAndTransport(type, ECandidateTransport::Udp);
    };
    IpPort address(IpPortPair{});
    IpPort related;
    if (const CandidatePtr reflexive = findUdp(ECandidateType::ServerReflexive)) {
        address = reflexive->GetAddress();
        related = reflexive->GetRelatedAddress();
    } else if (const CandidatePtr host = findUdp(ECandidateType::Host)) {
        address = related = host->GetAddress();
    }
    AddTcpCandidate(address, ECandidateTransport::TcpActive, ECandidateType::ServerReflexive, kHighestOtherPreference,
                    related, nullptr);
    PAL::Critical_Section lock(m_pMutex);
    m_pSockInfo->AddTcpServerReflexiveAddress(address);
}

void CQvChannel::GatherTcpHostCandidates()
{
    const std::vector<uint32_t> interfaces = GetInterfaceAddresses();
    uint16_t otherPreference = kHighestOtherPreference;

    PAL::Critical_Section lock(m_pMutex);
    for (size_t index = 0; index < interfaces.size(); ++index) {
        const SocketPtr active = MakeSharedTcpSocket(interfaces[index], m_Ports.iTcpPort);
        if (!active || !StoreSocket(active, m_pSockInfo->m_vTcpActiveHostSocket)) {
            Log(4, "TCP-ACT host socket bind failed");
            break;
        }
        const IpPort address(active->GetLocalAddrPort());
        AddTcpCandidate(address, ECandidateTransport::TcpActive, ECandidateType::Host, otherPreference--, {}, active);
        m_pSockInfo->m_LocalAddresses.tcp.host.push_back(address);
        Log(6, "Local[TCP-Active] info: ", address, ", fd = ", active->GetSocket(), " Counter: ", index);

        const SocketPtr passive = MakeSharedTcpSocket(interfaces[index], GetPortOf(*active));
        if (!passive || !StoreSocket(passive, m_pSockInfo->m_vTcpPassiveHostSocket)) {
            Log(4, "QvChannel: TCP-PASS socket bind failed");
            continue;
        }
        passive->m_bTcpLengthFraming = true;
        AddTcpCandidate(address, ECandidateTransport::TcpPassive, ECandidateType::Host, otherPreference--, {}, passive);
    }
    StartListening();
}

void CQvChannel::GatherTcpServerReflexiveAndRelayCandidates()
{
    const ETurnTransport transport = HasTcpTurnServer() ? ETurnTransport::TcpOverTcp : ETurnTransport::TcpOverTls;
    for (const CStunServerAddress& server : GetTurnServers(transport))
        GatherTcpRelayCandidates(transport, server);
    if (IsMsOcsMode())
        return;

    for (const uint32_t address : GetInterfaceAddresses())
        GatherTcpServerReflexiveCandidates(address);
    StartListeningForTcpPassiveRelaySocket();
}

void CQvChannel::GatherTcpRelayCandidates(ETurnTransport transport, const CStunServerAddress& server)
{
    if (transport == ETurnTransport::TcpOverTls)
        Log(4, "QvChannel: Gathering TCP over TLS");
    SocketPtr socket = MakeServerFacingTcpSocket(GetStoreInterfaceForTurn(), m_Ports.iTcpPort);
    if (!socket) {
        Log(4, "QvChannel: TCP relay connection socket bind failed");
        return;
    }
    socket->m_bTcpLengthFraming = true;

    const bool allocated = GetTurnPorts(socket, transport, server);
    // Without an edge there is no relay, but the connection still carries the bandwidth verdict.
    if (!(allocated || socket->m_bEdgeLess) || !StoreSocket(socket, m_pSockInfo->m_vTcpRelaySocket) || !allocated)
        return;
    if (transport == ETurnTransport::TcpOverTls)
        m_Relay.overTls = true;
    if (IsMsOcsMode())
        AddTcpServerReflexiveCandidate(ECandidateTransport::TcpActive, socket);
    AddTcpRelayCandidates(socket);
}

// The NAT is expected to give later connections from the same port the mapping that the STUN server saw.
void CQvChannel::GatherTcpServerReflexiveCandidates(uint32_t address)
{
    const SocketPtr probe = MakeServerFacingTcpSocket(address, m_Ports.iTcpPort);
    if (!probe) {
        Log(4, "QvChannel: TCP STUN socket bind failed");
        return;
    }
    if (!AskStunServer(*probe))
        return;
    const IpPortPair local = probe->GetLocalAddrPort();
    const IpPortPair mapped = probe->GetMappedAddrPort();
    const int32_t port = GetPortOf(*probe);
    probe->CloseSocket();

    PAL::Critical_Section lock(m_pMutex);
    const SocketPtr active = MakeServerFacingTcpSocket(address, port);
    if (!active || !StoreSocket(active, m_pSockInfo->m_vTcpActiveSrflxSocket)) {
        Log(4, "QvChannel: TCP Active server reflexive candidate socket bind failed");
        return;
    }
    active->SetMappedAddrPort(mapped);
    Log(9, "QvChannel: activeSrflxSocket = ", local);
    AddTcpServerReflexiveCandidate(ECandidateTransport::TcpActive, active);

    // Two listeners on one port would be handed connections at random, so a host candidate's serves both.
    const CandidatePtr host = m_pLocalInfo->GetLocalCandidate(local, ECandidateTransport::TcpPassive);
    const SocketPtr passive = host ? host->GetSocket() : MakeServerFacingTcpSocket(address, port);
    if (!passive || !(host || StoreSocket(passive, m_pSockInfo->m_vTcpPassiveSrflxSocket))) {
        Log(4, "QvChannel: TCP Passive server reflexive candidate socket bind failed");
        return;
    }
    passive->m_bTcpLengthFraming = true;
    passive->SetMappedAddrPort(mapped);
    Log(9, "QvChannel: passiveSrflxSocket = ", local);
    AddTcpServerReflexiveCandidate(ECandidateTransport::TcpPassive, passive);
}

CQvChannel::SocketPtr CQvChannel::MakeServerFacingTcpSocket(uint32_t address, int32_t fixedPort) const
{
    SocketPtr socket = MakeSharedTcpSocket(address, fixedPort);
    if (socket)
        socket->m_bEdgeLess = m_Relay.edgeless.load();
    return socket;
}

void CQvChannel::AddTcpCandidate(const IpPort& address, ECandidateTransport transport, ECandidateType type,
                                 uint16_t otherPreference, const IpPort& related, const SocketPtr& socket)
{
    const uint32_t priority =
        ComputeTcpCandidatePriority(GetDirection(transport), otherPreference, type, GetComponentId(), IsMsOcsMode());
    AddCandidate(address, transport, priority, type, related, socket);
}

void CQvChannel::AddTcpServerReflexiveCandidate(ECandidateTransport transport, const SocketPtr& socket)
{
    const IpPort mapped(socket->GetMappedAddr(), socket->GetMappedPort());
    AddTcpCandidate(mapped, transport, ECandidateType::ServerReflexive, kHighestOtherPreference,
                    IpPort(socket->GetLocalAddrPort()), socket);
    PAL::Critical_Section lock(m_pMutex);
    m_pSockInfo->AddTcpServerReflexiveAddress(mapped);
}

void CQvChannel::AddTcpRelayCandidates(const SocketPtr& socket)
{
    const IpPort relayed(socket->GetRelayedAddrPort());
    const IpPort mapped(socket->GetMappedAddr(), socket->GetMappedPort());
    for (const ECandidateTransport transport : {ECandidateTransport::TcpActive, ECandidateTransport::TcpPassive})
        AddTcpCandidate(relayed, transport, ECandidateType::Relay, kHighestOtherPreference, mapped, socket);
    PAL::Critical_Section lock(m_pMutex);
    m_pSockInfo->AddTcpRelayAddress(relayed);
}

bool CQvChannel::DeriveTcpCandidatesFromFirstComponent()
{
    Log(6, "DeriveTcpCandidatesFromFirstComponent");
    if (GetComponentId() == kRtpComponentId)
        return true;
    const auto stream = GetMediaStream();
    const auto first = stream ? stream->GetChannelByComponentId(kRtpComponentId) : nullptr;
    if (!first)
        return false;

    for (const CandidatePtr& model : first->m_pLocalInfo->GetLocalCandidates()) {
        if (model->IsUdp())
            continue;
        m_pLocalInfo->AddLocalCandidate(
            std::make_shared<CCandidate>(model->GetAddress(), GetComponentId(), model->GetFoundation(),
                                         model->GetTransport(), model->GetPriority() - 1, model->GetType(),
                                         model->GetRelatedAddress(), model->IsMsStyle(), model->GetSocket()));
    }

    // Through a copy, so that no thread holds the mutexes of two channels.
    CSockInfo shared;
    {
        PAL::Critical_Section lock(first->m_pMutex);
        CopyTcpPaths(shared, *first->m_pSockInfo);
    }
    PAL::Critical_Section lock(m_pMutex);
    if (!IsClosed())
        CopyTcpPaths(*m_pSockInfo, shared);
    return true;
}
