// What an accepted check of the peer sets off: a learnt candidate, a check in return, a nomination
// (RFC 5245 sections 7.2.1.3 to 7.2.1.5).
#include "ice/IceComponent.h"

#include "Sources/relay/ESocket.h"
#include "stun/StunMessage.h"

namespace {

// The server-reflexive address, else the local one.
IpPortPair GetMappedAddress(ESocket& socket)
{
    return {socket.GetMappedAddr(), socket.GetMappedPort()};
}

} // namespace

void IceComponent::TriggerCheck(IncomingCheck& incoming)
{
    if (!incoming.pRemoteCandidate) {
        uint32_t priority = 0;
        if (!incoming.request.GetUInt32Attribute(EStunPriority, priority)) {
            priority = GetDefaultPeerReflexivePriority();
            LogIce(6, "Binding Request has no PRIORITY field: using ", priority);
        }
        incoming.pRemoteCandidate = LearnRemoteCandidate(incoming.source, incoming.remoteTransport, priority);
        incoming.learned = true;
    }
    Log(9, "Local candidate type: ", incoming.localTransport, " Remote candidate type: ", incoming.remoteTransport);
    if (const IceCheckPtr check = FindCheck(incoming))
        TriggerKnownCheck(incoming, check);
    else
        TriggerUnknownCheck(incoming);
}

IpPortPair IceComponent::GetLocalAddress(const IncomingCheck& incoming) const
{
    ESocket& socket = *incoming.socket;
    if (!incoming.fromRelay || !socket.IsTurnAllocated())
        return socket.GetLocalAddrPort();
    return socket.IsUdpRelay() ? socket.GetRelayedAddrPort() : m_pChannel->GetFirstTcpRelayAddress().GetAddrPort();
}

IceCheckPtr IceComponent::FindCheck(const IncomingCheck& incoming) const
{
    if (!m_pCheckList)
        return nullptr;
    for (const IpPortPair local :
         {GetLocalAddress(incoming), GetMappedAddress(*incoming.socket), m_lastPeerReflexiveAddress}) {
        if (const IceCheckPtr check = m_pCheckList->FindCheckByAddressesAndTransports(
                local, incoming.localTransport, incoming.source, incoming.remoteTransport)) {
            // Behind a NAT the check arrives at the host address, but it is the reflexive pair that is valid.
            const IceCheckPtr validPair = check->GetValidPair();
            return validPair ? validPair : check;
        }
    }
    return nullptr;
}

void IceComponent::TriggerKnownCheck(const IncomingCheck& incoming, const IceCheckPtr& check)
{
    const auto localAddress = [&] { return check->GetLocalCandidate()->GetAddressString(); };
    const auto remoteAddress = [&] { return check->GetRemoteCandidate()->GetAddressString(); };
    LogIce(9, "Check found...");
    Log(9, "Channel ", GetChannelId(), " : Incoming ICE check request from ", remoteAddress, "-->", localAddress);
    const bool nominated = incoming.request.HasAttribute(EStunUseCandidate) && TakeNomination(check);

    switch (check->GetStoredState()) {
    case EIceCheckState::Frozen:
        LogIce(9, "Frozen, moving to Waiting -\r\n", Describe(*check));
        check->MoveFromFrozenToWaitingState();
        [[fallthrough]];
    case EIceCheckState::Waiting:
        LogIce(9, "Waiting, start ICE check -\r\n", Describe(*check));
        return StartCheckNow(check);
    case EIceCheckState::InProgress:
        LogIce(9, "In-Progress, set for triggered check -\r\n", Describe(*check));
        Revive(*check);
        return;
    case EIceCheckState::Failed:
        if (!Revive(*check))
            LogIce(9, "Failed, abandon triggered check -\r\n", Describe(*check));
        return;
    case EIceCheckState::Succeeded:
        if (!nominated)
            return;
        Log(9, "Channel ", GetChannelId(), " : Favored Candidate ", localAddress, " and ", remoteAddress);
        if (!m_bIceCheckCompleted) {
            SelectCheck(check);
            GetParentIceMedia()->CheckIceCheckCompletion();
        }
    }
}

// False for a repeat that has nothing to add.
bool IceComponent::TakeNomination(const IceCheckPtr& check)
{
    LogIce(9, "Received Binding Request with USE_CANDIDATE");
    const bool msOcs = m_pChannel->IsMsOcsMode();
    if (check->IsFavored() && m_bIceCheckCompleted && !msOcs)
        return false;
    // An MS-ICE2 peer's nomination is proof enough.
    if (msOcs) {
        SetCheckSucceeded(check);
        LogIce(9, "setting ICE check state to SUCCEEDED");
    }
    check->SetFavored(true);
    return true;
}

// The peer cannot answer before it has this side's SDP, which may reach it long after the checks have timed out.
bool IceComponent::Revive(CIceCheckCandidatePair& check)
{
    if (m_bIceCheckCompleted || !check.ReviveCheck())
        return false;
    GetParentIceMedia()->ResumeChecks();
    return true;
}

void IceComponent::TriggerUnknownCheck(const IncomingCheck& incoming)
{
    LogIce(9, "Binding request did not match known candidate pairs");
    if (!HasExpectedUserName(incoming.request))
        return;
    if (m_bOffer && !m_bProcessedAnswer && incoming.learned)
        SaveEarlyPeerReflexive(incoming);
    else
        AddTriggeredCheck(incoming);
}

// Before the answer the peer's half of the name is unknown. A peer older than RFC 5389 may leave out the colon.
bool IceComponent::HasExpectedUserName(const CBaseStunMessage& request) const
{
    std::string name;
    request.GetAttribute(EStunUsername, name);
    name = name.substr(0, name.find('\0'));
    const std::string local = m_localInfo.GetLocalUserFrag();
    const std::string& remote = m_remoteCredentials.userFrag;
    const bool legacy = !request.IsRfc5389() && !request.HasAttribute(EStunFingerprint);
    const std::string prefix = legacy && !name.starts_with(local + ":") ? local : local + ":";
    if (m_bProcessedAnswer ? name == prefix + remote : name.starts_with(prefix))
        return true;
    LogIce(9, "Invalid credentials.");
    LogIce(9, "sReceivedUsername = ", name, ", m_sLocalUserFrag = ", local, ", m_sRemoteUserFrag = ", remote);
    return false;
}

void IceComponent::SaveEarlyPeerReflexive(const IncomingCheck& incoming)
{
    const CandidatePtr& candidate = incoming.pRemoteCandidate;
    const CandidatePtr& saved = m_earlyPeerReflexive.pCandidate;
    if (saved && saved->GetPriority() >= candidate->GetPriority())
        return LogIce(9, "Ignoring lower priority peer candidate: ", candidate->GetSdpLine());
    m_earlyPeerReflexive = {candidate, GetLocalAddress(incoming), incoming.socket};
    LogIce(9, "Saving peer candidate: ", candidate->GetSdpLine());
}

// The new pair waits its turn in the pacing.
void IceComponent::AddTriggeredCheck(const IncomingCheck& incoming)
{
    IpPortPair localAddress = GetLocalAddress(incoming);
    CandidatePtr local = m_localInfo.GetLocalCandidate(localAddress, incoming.localTransport);
    if (!local) {
        localAddress = GetMappedAddress(*incoming.socket);
        local = m_localInfo.GetLocalCandidate(localAddress, incoming.localTransport);
    }
    if (!local)
        return Log(4, "Did not find local candidate: ", localAddress, " transport: ", incoming.localTransport);

    // Without a check list every repeat of the check ends up here, for as long as the call lasts.
    const IceCheckPtr early =
        m_pCheckList ? nullptr
                     : m_pEarlyCheckList->FindCheckByAddressesAndTransports(localAddress, incoming.localTransport,
                                                                            incoming.source, incoming.remoteTransport);
    const IceCheckPtr check = early ? early : MakeCheck(local, incoming.pRemoteCandidate, incoming.socket);
    LogIce(6, "New Triggered Check: -\r\n", Describe(*check));
    if (m_pCheckList) {
        if (m_bOffer && incoming.learned)
            m_earlyPeerReflexive = {incoming.pRemoteCandidate, localAddress, incoming.socket};
        m_pCheckList->AddCheck(check);
        GetParentIceMedia()->ResumeChecks();
    } else if (!early) {
        m_pEarlyCheckList->AddCheck(check);
        LogIce(7, "@ CIceComponent::ProcessStunBindingRequest #  Early check is added\n", Describe(*check));
    }
    // A peer that nominates aggressively has its answer and will not ask again.
    if (incoming.request.HasAttribute(EStunUseCandidate)) {
        LogIce(7, "Received Binding Request with USE_CANDIDATE. Unexpected case.");
        check->SetFavored(true);
    }
    check->MoveFromFrozenToWaitingState();
    LogIce(9, "Triggered check added. MoveFromFrozenToWaitingState -\r\n", Describe(*check));
}

void IceComponent::StartTriggerCheckForEarlyPrflx()
{
    const EarlyPeerReflexive& early = m_earlyPeerReflexive;
    const CandidatePtr local = m_localInfo.GetLocalCandidate(early.learnedByAddress, ECandidateTransport::Udp);
    if (!local || !early.pCandidate)
        return;
    const bool direct = local->GetType() == ECandidateType::Host || local->GetType() == ECandidateType::ServerReflexive;
    if (direct && m_pChannel->IsIbmMode())
        return;
    const IceCheckPtr check = MakeCheck(local, early.pCandidate, early.pSocket);
    LogIce(6, "StartTriggerCheckForEarlyPrflx: New Triggered Check: -\r\n", Describe(*check));
    if (!m_pCheckList)
        return;
    m_pCheckList->AddCheck(check);
    check->SetTypeTriggered();
    check->MoveFromFrozenToWaitingState();
    StartCheckNow(check);
}

void IceComponent::StartCheckNow(const IceCheckPtr& check)
{
    check->SetImplementationVersion(m_bImplementationVersionEnabled);
    if (check->NeedsTcpRelayDataConnection())
        GetParentIceMedia()->RequestTCPSocketForTURN(check);
    else
        check->PerformCheck(GetLocalCredentials(), m_remoteCredentials, m_bProactiveSelection);
}
