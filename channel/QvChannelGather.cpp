// The order in which a channel gathers its candidates, and the steps that all kinds of candidate share.
#include "channel/QvChannel.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/relay/ESocket.h"
#include "channel/CandidatePriority.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "store/QVWUtil.h"

std::string CQvChannel::GatherCandidate(const PAL::AbortSignalPtr& cancel)
{
    const QvChannelConnectState::Operation operation(m_Connect, m_pAbortSignal, cancel);
    const bool gatheredBefore = m_bGathered;
    // The exchanges read their own answers: the caller may be a handler, and so be keeping the polling thread busy.
    if (!gatheredBefore && !IsConnected())
        RemoveAllSockets();
    std::string info = GatherOnce();
    if (!gatheredBefore && PAL::IsRaised(cancel) && !IsConnected()) {
        // Half a set of candidates would otherwise be all that the channel's next session gets.
        ForgetLocalPaths();
        Bind();
        info.clear();
    }
    return info;
}

std::string CQvChannel::GatherOnce()
{
    const EQvFirewallType tcpFirewall = GetTcpFirewallType();
    if (!IsMsOcsMode() && GetUdpFirewallType() == EQvFirewallUnknown &&
        (tcpFirewall == EQvFirewallUnknown || tcpFirewall == EQvFirewallBlocked))
        return GatherCandidatesWithoutNetworkDetection();

    if (IsClosed())
        return {};
    if (m_bGathered)
        return m_Connect.infoText;

    constexpr const char* kLog = "@ CQvChannel::GatherCandidate() # ";
    if (ChooseGatheringSteps(kLog)) {
        GatherUdpCandidates();
        PollGatheredUdpSockets(kLog);
    }
    if (m_Connect.gatherTcpCandidates)
        GatherTcpCandidates();
    return FinishGathering("");
}

std::string CQvChannel::GatherCandidatesWithoutNetworkDetection()
{
    Log(6, "@CQvChannel::GatherCandidatesWithoutNetworkDetection() # Entered...");
    if (IsClosed())
        return {};
    if (m_bGathered)
        return m_Connect.infoText;

    constexpr const char* kLog = "@ CQvChannel::GatherCandidatesWithoutNetworkDetection() # ";
    if (ChooseGatheringSteps(kLog)) {
        uint32_t relayPreference = kHighestLocalPreference;
        uint32_t reflexivePreference = kHighestLocalPreference;
        GatherHostCandidates();
        GatherUdpRelayCandidateWithoutNetworkDetection(relayPreference);
        if (!ObeyRelayOnlySignal())
            GatherUdpServerReflexiveCandidatesWithoutNetworkDetection(GetUdpRelaySocket(), reflexivePreference);
        PollGatheredUdpSockets(kLog);
    }
    return FinishGathering(kLog);
}

// Returns whether UDP candidates are wanted.
bool CQvChannel::ChooseGatheringSteps(const char* logPrefix)
{
    Log(6, logPrefix, "MS-OCS Mode is ", IsMsOcsMode() ? "Enabled" : "Disabled");
    if (!IsMsOcsMode())
        m_Connect.gatherTcpCandidates = WantsTcpCandidates() && !m_Connect.boundWithoutIce;
    return IsDatagramType() && (!IsMsOcsMode() || m_Options.IsMsOcsGathering());
}

void CQvChannel::GatherUdpCandidates()
{
    if (!GetUdpRelaySocket())
        Bind();
    // The dialect may have been chosen after the sockets were made.
    ConfigureAllSockets();

    uint32_t relayPreference = kHighestLocalPreference;
    uint32_t reflexivePreference = kHighestLocalPreference;
    GatherUPnPCandidate(GetUdpRelaySocket(), reflexivePreference);
    GatherHostCandidates();
    GatherUdpRelayCandidate(relayPreference);
    if (!ObeyRelayOnlySignal())
        GatherUdpServerReflexiveCandidate(GetUdpRelaySocket(), reflexivePreference);
}

bool CQvChannel::ObeyRelayOnlySignal()
{
    if (!m_Connect.allocateResponseSignal)
        return false;
    PAL::Critical_Section lock(m_pMutex);
    m_pSockInfo->m_bDirectPathUp = false;
    return true;
}

void CQvChannel::PollGatheredUdpSockets(const char* logPrefix)
{
    PAL::Critical_Section lock(m_pMutex);
    const auto poll = [&](const SocketPtr& socket, const char* name) {
        if (socket && RegisterSocket(socket))
            Log(1, logPrefix, "QvChannel: ", name, "->GetSocket(): ", socket->GetSocket(),
                ", channel: ", GetChannelId());
    };
    poll(m_pSockInfo->m_pUdpRelaySocket, "m_pSockInfo->m_pUdpRelaySocket");
    for (const SocketPtr& socket : m_pSockInfo->m_vUdpHostSocket)
        poll(socket, "m_pSockInfo->m_vUdpHostSocket[i]");
    poll(FindUdpRelayOverStream(), "pESocketTCP");
}

std::string CQvChannel::FinishGathering(const char* logPrefix)
{
    m_pLocalInfo->GenerateUserFragAndPassword(GetTcpFirewallType(), GetUdpFirewallType());

    PAL::Critical_Section lock(m_pMutex);
    if (IsClosed())
        return {};
    // This also takes the sockets off the signal that could cancel this gathering.
    ConfigureAllSockets();
    m_bGathered = true;
    if (!IsConnected())
        m_eState = EQvChannelState::EGatherCandidatesDone;

    m_Connect.infoText = MakeInfo();
    if (!m_Connect.infoText.empty())
        Log(6, logPrefix, "Gather Candidates returned: ", m_Connect.infoText);
    return m_Connect.infoText;
}

bool CQvChannel::WantsTcpCandidates() const
{
    return m_eType == EQvChannelType::Tcp || m_eType == EQvChannelType::Data ||
           (IsMediaType() && m_Ports.iTcpPort != 0);
}

std::string CQvChannel::GetNextFoundation()
{
    return std::to_string(m_pLocalInfo->TakeNextFoundation());
}

void CQvChannel::AddCandidate(const IpPort& address, ECandidateTransport transport, uint32_t priority,
                              ECandidateType type, const IpPort& related, const SocketPtr& socket)
{
    m_pLocalInfo->AddLocalCandidate(std::make_shared<CCandidate>(
        address, GetComponentId(), GetNextFoundation(), transport, priority, type, related, IsMsOcsMode(), socket));
}

void CQvChannel::AddUdpCandidate(const IpPort& address, ECandidateType type, uint32_t& preference,
                                 const IpPort& related, const SocketPtr& socket)
{
    const uint32_t priority = ComputeCandidatePriority(type, preference--, GetComponentId());
    AddCandidate(address, ECandidateTransport::Udp, priority, type, related, socket);
    // A channel that gathers for its fallback is sending meanwhile, and keeps its path until the fallback chooses.
    if (type != ECandidateType::Host && socket && !IsConnected())
        m_eLocalAddress = type == ECandidateType::Relay ? EQvTransportState::Relay : EQvTransportState::ServerReflexive;
}

void CQvChannel::AddToPollArray(const SocketList& sockets)
{
    for (const SocketPtr& socket : sockets) {
        Log(1, "@ CQvChannel::AddToPollArray() # fd = ", socket->GetSocket(),
            ", port = ", PAL::NetworkToHost16(socket->GetLocalPort()));
        RegisterSocket(socket);
    }
}

std::string CQvChannel::MakeInfo() const
{
    using enum EQvServerLabel;
    using enum EQvServerTransport;

    std::string info;
    const auto add = [&info](EQvServerLabel label, const std::vector<IpPort>& addresses, EQvServerTransport transport) {
        for (const IpPort& address : addresses)
            if (address.IsValid())
                info += MakeServerEntryFromAddress(label, address, transport);
    };

    PAL::Critical_Section lock(m_pMutex);
    const QvAddressSet& local = m_pSockInfo->m_LocalAddresses;
    for (const IpPort& address : local.udp.host)
        info += MakeServerEntryFromAddress(Local, address, Udp);
    add(Local, local.tcp.host, Tcp);
    if (!local.tls.host.empty())
        add(Local, {local.tls.host.front()}, Tls);
    add(Firewall, {local.udp.serverReflexive}, Udp);
    add(UPnP, {local.udp.upnp}, Udp);
    add(Relay, {local.udp.relay}, Udp);
    add(Firewall, local.tcp.serverReflexive, Tcp);
    add(Relay, local.tcp.relay, Tcp);
    return info;
}
