// How a channel follows its ICE checks: from the check list, to the selected pair, to giving up the unused relays.
#include "Sources/relay/ESocket.h"
#include "channel/QvChannel.h"
#include "engine/QorvaneManager.h"
#include "ice/IceCheckCandidatePair.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"

namespace {

const char* TypeName(ECandidateType type)
{
    switch (type) {
    case ECandidateType::Host: return "host";
    case ECandidateType::ServerReflexive: return "server reflx";
    case ECandidateType::PeerReflexive: return "peer reflx";
    case ECandidateType::Relay: return "relay";
    default: return "Unknown candidate type";
    }
}

} // namespace

void CQvChannel::PrepareForIceCheckListFormation()
{
    Log(6, "PrepareForIceCheckListFormation()");
    {
        PAL::Critical_Section lock(m_pMutex);
        if (m_eState == EQvChannelState::EIdle) {
            Log(4, "failed to make check list before gather candidates");
            return;
        }
        if (IsClosed()) {
            Log(5, "failed to make check list after close");
            return;
        }
        m_eState = EQvChannelState::EConnect;
    }
    StartConnectionReport();
}

void CQvChannel::TakeNoteOfIceCheckListFormation()
{
    Log(6, "TakeNoteOfIceCheckListFormation()");
    PAL::Critical_Section lock(m_pMutex);
    if (!IsClosed()) {
        m_eState = EQvChannelState::EConnect;
        m_bConnected = true;
        m_Path.dataReceived = false;
        ForgetLostConnection();
    }
}

void CQvChannel::TakeNoteOfFinalIceCheckStart()
{
    Log(6, "TakeNoteOfFinalIceCheckStart()");
    ScheduleIceOutcome(GetIceComponent());
}

void CQvChannel::TakeNoteOfFinalIceCheckStart(const ComponentPtr& component)
{
    Log(6, "TakeNoteOfFinalIceCheckStart() with IceComponentRemoteInfoManager");
    ScheduleIceOutcome(component);
}

void CQvChannel::TakeNoteOfIceCheckCompletion(const ComponentPtr& component)
{
    Log(6, "TakeNoteOfIceCheckCompletion()");
    SetIceComponent(component);
    const PairPtr selected = component->GetSelectedCandidatePair();

    PAL::Critical_Section lock(m_pMutex);
    if (IsClosed())
        return;
    m_eState = EQvChannelState::EConnected;
    m_bConnected = true;
    StopListening();
    StampLastSend();
    MarkWritable();
    if (const int64_t seconds = m_Options.GetKeepAliveSeconds(); seconds > 0)
        Schedule(EQvChannelItem::EItemKeepAlive, seconds * 1000);
    if (selected)
        SelectSocketsOf(*selected);
    else
        Log(5, "WARNING @ CQvChannel::TakeNoteOfIceCheckCompletion() # No favoured check!");
}

// The caller holds m_pMutex.
void CQvChannel::SelectSocketsOf(const CIceCheckCandidatePair& pair)
{
    CSockInfo& sockets = *m_pSockInfo;
    sockets.m_pSelectedControlSocket.reset();
    if (pair.HasDataConnection()) {
        sockets.SetSelectedMemberSocket(pair.GetDataSocket());
        sockets.SetSelectedControlSocket(pair.GetSocket());
    } else {
        sockets.SetSelectedMemberSocket(pair.GetSocket());
    }
    // An earlier completion may have taken them out of the poll set.
    for (const SocketPtr& socket : {sockets.m_pSelectedMemberSocket, sockets.m_pSelectedControlSocket})
        if (socket)
            Poll(*socket);
    if (m_Options.PollOnlySelectedSockets()) {
        PollOnlySelectedSockets();
    } else {
        Log(6, "@ CQvChannel::NotifyIceCheckCompleted() # Ice check completed but sockets other than selected one are "
               "not removed from poll array as packet filter is disabled.");
    }
}

void CQvChannel::ConfirmIceCandidates()
{
    m_pLocalInfo->SetIceConfirmed();
    if (!HasIceComponent()) {
        Log(6, "QvChannel: ConfirmIceCandidates() # Unexpectedly, finalComponentRemoteInfoManager is null");
        return;
    }
    const PairPtr pair = GetIceSelectedCheck();
    if (!pair) {
        SetConnectionType(EQvConnectionFailed);
        return;
    }
    ConfirmPair(*pair, pair->GetSocket());
    CommitUnlessShared(*pair, GetComponentId());
}

void CQvChannel::ConfirmIceCandidates(const PairPtr& pair, bool offerer, uint32_t componentId)
{
    if (!pair) {
        Log(4, "ERROR @ CQvChannel::ConfirmIceCandidates() # Invalid argument for ICE selected candidate pair.");
        SetConnectionType(EQvConnectionFailed);
        return;
    }
    ConfirmPair(*pair, pair->GetLocalCandidate()->GetSocket());
    if (!offerer)
        CommitUnlessShared(*pair, componentId);
}

void CQvChannel::ConfirmPair(const CIceCheckCandidatePair& pair, const SocketPtr& localSocket)
{
    const CCandidate& local = *pair.GetLocalCandidate();
    const bool relayed = local.IsRelay() || pair.GetRemoteCandidate()->IsRelay();
    Log(6, "QvChannel: Confirmed ICE candidate pair: ", pair);
    m_eLocalAddress = static_cast<EQvTransportState>(local.GetType());
    Log(6, "QvChannel: m_eLocalAddress is ", TypeName(local.GetType()));
    Log(6, "QvChannel: Confirmed ICE candidate...", relayed ? "Relay" : "P2P");
    {
        PAL::Critical_Section lock(m_pMutex);
        m_pSockInfo->m_ConnectionReport.connectionKind =
            relayed ? QvConnectionReport::EKindRelay : QvConnectionReport::EKindDirect;
        if (local.IsRelay())
            CloseUdpHostSockets();
        // A bandwidth reservation lives on an allocation, so a direct pair keeps one too.
        if (local.IsRelay() || IsBandwidthManagementEnabled())
            ReleaseRelaysOfOtherTransport(local, localSocket);
        else
            ReleaseAllRelays(local);
    }
    SetConnectionType(GetConnectionTypeFromIceResult(relayed));
}

// With equal ports a host socket is the relay socket itself. The caller holds m_pMutex, as for the next two.
void CQvChannel::CloseUdpHostSockets()
{
    if (m_Ports.iUdpHostPort == m_Ports.iUdpServerConnectionPort)
        return;
    for (const SocketPtr& socket : m_pSockInfo->m_vUdpHostSocket) {
        if (socket != m_pSockInfo->m_pUdpRelaySocket) {
            UnregisterSocket(socket);
            socket->CloseSocket();
        }
    }
}

void CQvChannel::ReleaseRelaysOfOtherTransport(const CCandidate& local, const SocketPtr& localSocket)
{
    m_pSockInfo->SetReleaseFlag(false);
    if (local.IsUdp() && !(localSocket && localSocket->IsStream())) {
        Log(6, "@ QvChannel::ConfirmIceCandidates() # Releasing TCP relay allocation");
        CancelTimersOf(m_pSockInfo->CloseTcpRelaySockets(*m_pPollArray));
    } else {
        Log(6, "@ QvChannel::ConfirmIceCandidates() # Releasing UDP relay allocation");
        CancelTimersOf(m_pSockInfo->ReleaseUdpTurnAllocations(*m_pPollArray));
    }
}

void CQvChannel::ReleaseAllRelays(const CCandidate& local)
{
    Log(6, "QvChannel: Releasing stun-relay allocation");
    if (m_Ports.iUdpHostPort == m_Ports.iUdpServerConnectionPort)
        m_pSockInfo->SetReleaseFlag(false);
    else if (local.GetType() == ECandidateType::Host)
        m_pSockInfo->SetReleaseFlag(true);
    CancelTimersOf(m_pSockInfo->ReleaseAllTurnAllocations(*m_pPollArray));
}

// Over TCP, RTCP travels on the RTP channel's connection, whose reservation covers it.
void CQvChannel::CommitUnlessShared(const CIceCheckCandidatePair& pair, uint32_t componentId)
{
    if (IsBandwidthManagementEnabled() && (componentId != kRtcpComponentId || pair.GetLocalCandidate()->IsUdp()))
        CommitBW(pair);
}

EQvConnectionType CQvChannel::GetConnectionTypeFromIceResult(bool relayed) const
{
    if (!relayed)
        return EQvConnectionP2P;
    const EQvConnectionType streamRelay = m_Relay.overTls ? EQvConnectionTlsRelay : EQvConnectionTcpRelay;
    switch (GetManager().GetFirewallType(m_Store.id)) {
    case EQvOverallFirewallNone: return EQvConnectionUdpRelay;
    case EQvOverallFirewallNat: {
        const PairPtr confirmed = m_pLocalInfo->IsIceConfirmed() ? GetIceSelectedCheck() : nullptr;
        return confirmed && !confirmed->GetLocalCandidate()->IsUdp() ? streamRelay : EQvConnectionUdpRelay;
    }
    case EQvOverallFirewallTcpOnly: return streamRelay;
    case EQvOverallFirewallProxyOnly: return EQvConnectionHttpRelay;
    case EQvOverallFirewallBlocked: return EQvConnectionFailed;
    default: return EQvConnectionUnknown;
    }
}
