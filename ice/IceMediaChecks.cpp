// Choosing, starting and unfreezing the checks of a medium.
#include "ice/IceMedia.h"

#include "Sources/relay/ESocket.h"
#include "ice/IceSession.h"

#include <algorithm>

namespace {

// Of two pairs of equal priority the earlier one stays.
void KeepBetter(IceCheckPtr& best, IceCheckPtr check)
{
    if (check && (!best || check->GetPriority() > best->GetPriority()))
        best = std::move(check);
}

bool HoldsForAnyCheckList(const std::vector<IceMedia::ComponentPtr>& components, bool (CIceCheckList::*test)() const)
{
    return std::any_of(components.begin(), components.end(), [&](const auto& component) {
        return component->GetCheckList() && std::invoke(test, component->GetCheckList());
    });
}

bool SendConnectRequest(ChannelInterface& channel, const std::shared_ptr<ESocket>& controlSocket,
                        const IceCheckPtr& check)
{
    const IpPortPair peer = check->GetRemoteCandidate()->GetAddrPort();
    if (!peer.IsValid())
        return false;
    if (channel.FindPendingConnectCheck(controlSocket))
        Log(5, "Another ICE Check ", Describe(*check), " is in the process of acquiring data connection");
    channel.AddPendingConnectCheck(check, controlSocket);
    if (controlSocket->SendTurnConnectRequest(peer) < 0) {
        channel.RemovePendingConnectCheck(controlSocket);
        return false;
    }
    check->MarkAwaitingDataConnection();
    channel.ScheduleConnectTcpTimeout();
    return true;
}

} // namespace

// Until RTP has completed, only its successes unfreeze the pairs of RTCP.
IceCheckPtr IceMedia::GetHighestPriorityCheckInState(EIceCheckState state) const
{
    const ComponentPtr rtp = GetComponent(kRtpComponentId);
    const bool rtpOnly = state == EIceCheckState::Frozen && !(rtp && rtp->IsIceCheckCompleted());
    IceCheckPtr best;
    for (const ComponentPtr& component : m_components) {
        if (!rtpOnly || component == rtp)
            KeepBetter(best, component->GetHighestPriorityCheckInState(state));
    }
    return best;
}

IceCheckPtr IceMedia::GetHighestPriorityTriggeredCheckInState(EIceCheckState state) const
{
    IceCheckPtr best;
    for (const ComponentPtr& component : m_components)
        KeepBetter(best, component->GetHighestPriorityTriggeredCheckInState(state));
    return best;
}

bool IceMedia::HasWaitingChecks() const
{
    return HoldsForAnyCheckList(m_components, &CIceCheckList::HasWaitingChecks);
}

bool IceMedia::HasTriggeredChecks() const
{
    return HoldsForAnyCheckList(m_components, &CIceCheckList::HasTriggeredChecks);
}

bool IceMedia::StartCheck(const IceCheckPtr& check)
{
    if (check->NeedsTcpRelayDataConnection()) {
        RequestTCPSocketForTURN(check);
        return false;
    }
    check->PerformCheck({m_pStream->GetLocalUserFrag(), m_pStream->GetLocalPassword()}, m_remoteCredentials,
                        m_bProactiveSelection);
    return true;
}

IceCheckPtr IceMedia::MoveOneIceCheckFromFrozenToWaitingAndPerformCheck()
{
    const IceCheckPtr check = GetHighestPriorityCheckInState(EIceCheckState::Frozen);
    if (!check)
        return nullptr;
    check->MoveFromFrozenToWaitingState();
    Log(3, "Ice Media: Move one ice check from frozen to waiting and perform check -\r\n", Describe(*check));
    StartCheck(check);
    m_bChecksStarted = true;
    return check;
}

bool IceMedia::PeriodicCheck()
{
    Log(9, "@ IceMedia::PeriodicCheck()");
    for (const ComponentPtr& component : m_components)
        component->StopChecksWithOverdueDataConnection();
    return PerformOneWaitingIceCheck();
}

bool IceMedia::PerformOneWaitingIceCheck()
{
    const IceCheckPtr check = GetHighestPriorityCheckInState(EIceCheckState::Waiting);
    if (!check) {
        Log(3, "MediaStream::PerformOneWaitingIceCheck() no waiting ice check found!");
        return false;
    }
    Log(3, "MediaStream: Perform one waiting ice check: -\r\n", Describe(*check));
    if (check->NeedsTcpRelayDataConnection() && !check->GetRemoteCandidate()->IsRelay()) {
        check->MoveFromWaitingToFrozenState();
        Log(9, "@CMediaStream:: Skip check for Relay to Srflx");
        return false;
    }
    return StartCheck(check);
}

bool IceMedia::TriggeredCheck()
{
    const IceCheckPtr check = GetHighestPriorityTriggeredCheckInState(EIceCheckState::Waiting);
    if (!check)
        return false;
    Log(3, "@ IceMedia::TriggeredCheck() # Perform one triggered ICE check: -\r\n", Describe(*check));
    return StartCheck(check);
}

void IceMedia::ResumeChecks()
{
    const auto session = m_pParentIceSession.lock();
    if (!session || !m_bIceStarted)
        return;
    m_bChecksStarted = true;
    session->ResumeChecks();
}

void IceMedia::MoveIceChecksWithSameComponentDifferentFoundationToWaiting(uint16_t componentId,
                                                                          const std::string& foundation)
{
    if (const ComponentPtr component = GetComponent(componentId)) {
        component->MoveAllFrozenChecksWithDifferentFoundationToWaiting(foundation);
        m_bChecksStarted = true;
    }
}

void IceMedia::MoveIceChecksWithDifferentComponentSameFoundationToWaiting(uint16_t componentId,
                                                                          const std::string& foundation)
{
    Log(9, "@ IceMedia::MoveIceChecksWithDifferentComponentSameFoundationToWaiting() # Component ID = ", componentId,
        ", foundation = ", foundation);
    for (const ComponentPtr& component : m_components) {
        if (component->GetComponentId() != componentId)
            Unfreeze(*component, foundation);
    }
}

void IceMedia::MoveIceChecksWithComponent1SameFoundationToWaiting(const std::string& foundation)
{
    Log(9, "@ IceMedia::MoveIceChecksWithComponent1SameFoundationToWaiting()");
    if (const ComponentPtr rtp = GetComponent(kRtpComponentId))
        Unfreeze(*rtp, foundation);
}

void IceMedia::Unfreeze(IceComponent& component, const std::string& foundation)
{
    component.MoveAllFrozenChecksWithSameFoundationToWaiting(foundation);
    m_bChecksStarted = true;
}

void IceMedia::MoveIceChecksOfComponentWithId1FromFrozenToWaitingState(const std::string& foundation)
{
    if (const auto session = m_pParentIceSession.lock())
        session->MoveIceChecksOfComponentWithId1FromFrozenToWaitingState(GetMediaName(), foundation);
}

// Two relays can have only one connection between them: the answerer makes it, and the offerer waits for it.
bool IceMedia::RequestTCPSocketForTURN(const IceCheckPtr& check)
{
    if (!check)
        return false;
    if (m_bOffer && check->GetLocalCandidate()->IsRelay()) {
        Log(9, "@CMediaStream::RequestTCPSocketForTURN### as QVE is caller aborting this request for ",
            Describe(*check));
        check->MarkAwaitingDataConnection();
        return true;
    }
    Log(9, "@CMediaStream::RequestTCPSocketForTURN### starts for ", Describe(*check));
    const auto channel = m_pStream->GetChannelInterface(check->GetLocalCandidate()->GetComponentId());
    const auto controlSocket = check->GetControllConnectionSocket();
    if (!controlSocket)
        return true;
    if (check->IsAwaitingDataConnection()) {
        Log(5, "Ice Check ", Describe(*check), " is already in the process of acquiring data connection");
        return false;
    }
    if (channel && SendConnectRequest(*channel, controlSocket, check))
        return true;
    Log(5, "Connect Request sending failed Abandoning this check");
    check->StopCheck();
    return false;
}
