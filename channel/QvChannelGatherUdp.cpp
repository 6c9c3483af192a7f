// Host, UPnP and server-reflexive UDP candidates, and the prediction of a symmetric NAT's ports.
#include "channel/QvChannel.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/Clock.h"
#include "Sources/relay/ESocket.h"
#include "channel/CandidatePriority.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "store/QvServerInfoManager.h"

namespace {

bool MayTranslateUdp(EQvFirewallType type)
{
    return type != EQvFirewallNone && type <= EQvFirewallNatUPnP;
}

// How far the port that a peer will see is expected to lie from the one that the server saw.
uint16_t GetPortStep(EQvFirewallType type)
{
    if (type == EQvFirewallNatStepTwo)
        return 2;
    return type == EQvFirewallNatStepOne || type == EQvFirewallNatRandom ? 1 : 0;
}

} // namespace

IpPort CQvChannel::GetFirstUdpHostAddress() const
{
    PAL::Critical_Section lock(m_pMutex);
    const std::vector<IpPort>& addresses = m_pSockInfo->m_LocalAddresses.udp.host;
    return addresses.empty() ? IpPort() : addresses.front();
}

void CQvChannel::GatherHostCandidates()
{
    if (m_Connect.allocateResponseSignal)
        return;
    PAL::Critical_Section lock(m_pMutex);
    const std::vector<IpPort>& addresses = m_pSockInfo->m_LocalAddresses.udp.host;
    const SocketList& sockets = m_pSockInfo->m_vUdpHostSocket;
    uint32_t preference = kHighestLocalPreference;
    for (size_t index = 0; index < addresses.size() && index < sockets.size(); ++index)
        AddUdpCandidate(addresses[index], ECandidateType::Host, preference, {}, sockets[index]);
}

void CQvChannel::GatherUPnPCandidate(const SocketPtr& socket, uint32_t& preference)
{
    if (!m_Options.UseUPnP() || !socket || GetUdpFirewallType() != EQvFirewallNatUPnP)
        return;
    const auto store = GetStore();
    if (!store || !store->WaitForUPnPDevice(0)) {
        Log(5, "QvChannel: No UPnP device discovered during Init...won't try to allocate UPnP port");
        return;
    }

    const IpPort local = GetFirstUdpHostAddress();
    IpPort external;
    external.m_u16Port = local.m_u16Port;
    if (!store->AddUPnPPortMapping(local, external, /*udp=*/true)) {
        Log(5, "QvChannel: Failed to allocate UPnP port");
        return;
    }
    {
        PAL::Critical_Section lock(m_pMutex);
        m_pSockInfo->m_ConnectionReport.flags |= QvChannelReport::kUPnPMapped;
        m_pSockInfo->m_LocalAddresses.udp.upnp = external;
    }
    // A close that came meanwhile may have found nothing to delete.
    if (IsClosed())
        return DeleteUPnPMapping();

    Log(6, "UPnP[UDP] info: ", external);
    if (!m_Connect.allocateResponseSignal)
        AddUdpCandidate(external, ECandidateType::ServerReflexive, preference, local, socket);
}

bool CQvChannel::GatherUdpServerReflexiveCandidate(const SocketPtr& socket, uint32_t& preference)
{
    const EQvFirewallType firewall = GetUdpFirewallType();
    if (!m_Options.UseServerReflexive() || !socket || !MayTranslateUdp(firewall))
        return false;

    // An allocation on this socket has told the mapping already.
    Log(6, "External address is ", socket->GetMappedAddrPort());
    socket->SetAbortSignal(m_Connect.abort);
    if (socket->GetMappedAddrPort() == IpPortPair{} && !AskStunServer(*socket))
        Log(5, "Failed to detect server reflexive address and port");
    IpPort mapped(socket->GetMappedAddrPort());
    if (!mapped.IsValid())
        return false;
    if (!m_Options.IsStunTurnOnlyProfile())
        mapped.m_u16Port = PAL::HostToNetwork16(PAL::NetworkToHost16(mapped.m_u16Port) + GetPortStep(firewall));

    PAL::Critical_Section lock(m_pMutex);
    m_pSockInfo->m_LocalAddresses.udp.serverReflexive = mapped;
    if (mapped == m_pSockInfo->m_LocalAddresses.udp.upnp)
        return false;
    const IpPort local(socket->GetLocalAddrPort());
    ::Log(6, "External address is ", mapped, " localIpPort Address set :", local.m_sHost,
          " Port : ", PAL::NetworkToHost16(local.m_u16Port));
    if (local == mapped)
        return false;
    AddUdpCandidate(mapped, ECandidateType::ServerReflexive, preference, local, socket);
    return true;
}

bool CQvChannel::GatherUdpServerReflexiveCandidatesWithoutNetworkDetection(const SocketPtr& socket,
                                                                           uint32_t& preference)
{
    Log(6, "@ CQvChannel::GatherUdpServerReflexiveCandidatesWithoutNetworkDetection() # ",
        socket ? "Already gathered pESocketUDP." : "Failed.");
    return GatherUdpServerReflexiveCandidate(socket, preference);
}

bool CQvChannel::AskStunServer(ESocket& socket) const
{
    const CQvServerInfo& info = *m_Store.serverInfo;
    const QvServerEntry entry = info.GetStunServerEntry();
    const std::vector<CStunServerAddress>& servers = socket.IsStream() ? entry.tcpAddresses : entry.udpAddresses;
    if (servers.empty())
        return false;

    CStunServerAddress server = servers.front();
    const bool authenticate = m_Options.AuthenticateBindingRequests() &&
                              static_cast<uint64_t>(PAL::GetTimeMs()) > info.GetAuthenticationExpiryTime();
    uint32_t serverValue = 0;
    return socket.DetectAddressPort(server, m_Options.SendSoftwareAttribute(), authenticate,
                                    authenticate ? info.GetStunUsername() : "",
                                    authenticate ? info.GetStunPassword() : "", serverValue);
}

bool CQvChannel::DetectStunMappedAddress(IpPort& mapped, const PAL::AbortSignalPtr& cancel)
{
    ESocket socket(PAL::Network::kFamilyIpv4, PAL::Network::kSocketDatagram, PAL::Network::kProtocolUdp);
    socket.SetAbortSignal(PAL::AbortSignal::Create({m_pAbortSignal, cancel}));
    if (!IsMsOcsMode()) {
        socket.m_bTurnAuthToBeEnforced = m_Store.serverInfo->IsAuthenticationEnforced();
        socket.SetTurnAuthenticationToken(m_Store.serverInfo->GetTurnAuthenticationToken());
    }
    if (!AskStunServer(socket)) {
        Log(5, "Failed to detect STUN address and port");
        return false;
    }
    mapped.SetAddrPort(socket.GetMappedAddrPort());
    return true;
}

void CQvChannel::UpdateSymmetricNatPortPrediction(const IpPort& predicted)
{
    Log(6, "**************Entering UpdateSymmetricNatPortPrediction");
    if (m_Options.IsStunTurnOnlyProfile() || m_Connect.allocateResponseSignal)
        return;

    PAL::Critical_Section lock(m_pMutex);
    m_pSockInfo->m_LocalAddresses.udp.serverReflexive = predicted;
    for (const CandidatePtr& candidate : m_pLocalInfo->GetLocalCandidates()) {
        const IpPortPair address = candidate->GetAddrPort();
        if (!candidate->IsUdp() || candidate->GetType() != ECandidateType::ServerReflexive ||
            address.m_u32Ip != predicted.m_u32Ip)
            continue;
        if (address.m_u16Port != predicted.m_u16Port) {
            Log(6, "Firewall[UDP] info: ", predicted);
            candidate->SetPort(predicted.m_u16Port);
        }
        return;
    }
    uint32_t preference = kHighestLocalPreference;
    AddUdpCandidate(predicted, ECandidateType::ServerReflexive, preference, GetFirstUdpHostAddress(), nullptr);
}
