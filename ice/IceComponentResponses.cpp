// The peer's responses to this side's checks (RFC 5245 section 7.1.3), and the wait for a better pair.
#include "ice/IceComponent.h"

#include "ice/IceCandidateList.h"
#include "stun/StunMessage.h"

namespace {

// The item type that ties ScheduleWaitForBetterCandidate to OnScheduledItemReady, which ignores
// other types.
constexpr uint32_t kBetterCandidateItem = 0;
constexpr int kBetterCandidateWaitMs = 500;

constexpr char kWarning[] = "WARNING @ IceComponent::ProcessStunBindingResponse() # ";

} // namespace

void IceComponent::ProcessStunBindingResponse(const CBaseStunMessage& response, IpPortPair source, bool overUdp,
                                              bool fromRelay)
{
    // Held to the end, so the handlers called below work on the lists and roles under the same
    // lock.
    PAL::Critical_Section lock(m_pContext->pMutex);
    const auto media = GetLiveMedia();
    if (!media)
        return;
    if (m_pChannel->IsClosed())
        return Log(5, kWarning, "Discarded incoming packet because the channel is closed.");
    if (std::string software; response.GetAttribute(EStunSoftware, software))
        LogIce(6, "Remote Software: ", software);

    switch (response.GetType()) {
    case EStunBindingErrorResponse: return ProcessErrorResponse(response, source, fromRelay);
    case EStunBindingResponse: return ProcessSuccessResponse(response, source, overUdp, fromRelay);
    default: LogIce(5, kWarning, "Received message is neither STUN Binding Response nor Error Response.");
    }
}

// Only a role conflict is acted on. After any other error the check runs on until it times out.
void IceComponent::ProcessErrorResponse(const CBaseStunMessage& response, IpPortPair source, bool fromRelay)
{
    LogIce(9, "Received STUN Binding Error Response ", fromRelay ? "from relay" : "on UDP");
    uint32_t code = 0;
    if (!response.GetError(code) || code != EStunRoleConflict)
        return;
    // A missing check list is treated like an unknown transaction: without the original request
    // there is no telling which role it claimed.
    const IceCheckPtr check =
        m_pCheckList ? m_pCheckList->FindCheckByTransactionId(response.GetTransactionId()) : nullptr;
    if (!check)
        return LogIce(5, kWarning, "Role conflict error occurred but corresponding candidate pair not found.");
    // The new role is the opposite of the one the request claimed, not of the current one. If two
    // checks sent as controlling both meet a conflict, the second error asks for Controlled again
    // instead of switching back.
    if (check->IsAuthentic(response, source))
        GetParentIceMedia()->ChangeMyRoleTo(check->WasRequestControlling() ? IceRole::Controlled : IceRole::Controller);
}

void IceComponent::ProcessSuccessResponse(const CBaseStunMessage& response, IpPortPair source, bool overUdp,
                                          bool fromRelay)
{
    LogIce(
        9, "Received STUN Binding Response", overUdp ? "(UDP): " : "(TCP): ", "with transaction ID ",
        [&] { return response.GetTransactionIdHex(); }, fromRelay ? " (from relay)" : "");
    if (!m_pCheckList)
        return LogIce(5, "ProcessStunBindingResponse: No check list");

    IceCheckPtr check;
    // Fills in the check that the response belongs to, or leaves it null if there is none.
    const IceResponseOutcome outcome = m_pCheckList->ProcessResponse(response, source, check);
    // The flag is only ever raised here, so a later response without the attribute does not undo
    // what an earlier one has shown.
    m_bImplementationVersionEnabled |= outcome.implementationVersion;
    if (check)
        check->SetImplementationVersion(m_bImplementationVersionEnabled);
    else if (overUdp)
        LogIce(5, kWarning, "ICE check not found in the check list.");

    // The first three handlers use the check without a null test, so ProcessResponse must have set
    // it whenever it gives one of these results.
    switch (outcome.result) {
    case EIceResultSucceeded: HandleValidCheck(check, ""); break;
    case EIceResultNewPeerReflexive: HandlePeerReflexiveCheck(check, outcome.mappedAddress); break;
    case EIceResultFailed: HandleFailedCheck(check); break;
    default:
        LogIce(6, "ProcessStunBindingResponse: default ", outcome.result);
        // Over UDP an unmatched response ends here. Over TCP it may answer a check of the RTCP
        // component.
        if (!overUdp)
            PassToRtcpComponent(response, source, fromRelay);
    }
    if (GetComponentId() == kRtpComponentId)
        GetParentIceMedia()->MoveIceChecksWithDifferentComponentSameFoundationToWaiting(
            kRtpComponentId, check ? check->GetFoundation() : std::string());
}

// In MS-OCS mode both components share a TCP connection, which the RTP channel reads.
void IceComponent::PassToRtcpComponent(const CBaseStunMessage& response, IpPortPair source, bool fromRelay) const
{
    // Only the RTP component passes a response on. If RTCP cannot match it either, its own call
    // returns here, so the response does not go round in circles.
    if (!m_pChannel->IsMsOcsMode() || GetComponentId() != kRtpComponentId)
        return;
    LogIce(6, "Try ProcessStunBindingResponse for second component");
    if (const auto rtcp = GetComponentRemoteInfoManagerById(kRtcpComponentId)) {
        LogIce(6, "@ IceComponent::ProcessStunBindingResponse() # Passing to RTCP component for processing.");
        rtcp->ProcessStunBindingResponse(response, source, false, fromRelay);
    }
}

void IceComponent::HandleFailedCheck(const IceCheckPtr& check)
{
    LogIce(6, "Ice check failed -\r\n", Describe(*check));
    // One pair that has not failed is enough to carry on, so a single failure is reported only
    // when it was the last hope.
    if (m_pCheckList->HasNonFailedCheck())
        return;
    ReportFailure();
    LogIce(4, "All ICE checks failed");
}

void IceComponent::HandlePeerReflexiveCheck(const IceCheckPtr& check, IpPortPair mapped)
{
    // The mapped address may belong to a candidate that is already listed for this transport. Only
    // an address that is new gives a peer reflexive candidate.
    const CandidatePtr known = m_localInfo.GetLocalCandidate(mapped, check->GetLocalCandidate()->GetTransport());
    const CandidatePtr local = known ? known : LearnLocalCandidate(*check, mapped);
    // The pair that proved valid starts at the mapped address, not at the candidate that sent the
    // check. An existing pair with these addresses is reused, so the list does not get a second
    // one.
    IceCheckPtr validPair = m_pCheckList->FindCheckByAddresses(mapped, check->GetRemoteCandidate()->GetAddrPort());
    if (!validPair) {
        validPair = std::make_shared<CIceCheckCandidatePair>(*check, local);
        m_pCheckList->AddCheck(validPair);
    }
    // Must come before HandleValidCheck, which looks at the favored and USE-CANDIDATE state of the
    // valid pair and no longer at the original check.
    check->HandOverTo(validPair);
    HandleValidCheck(validPair, known ? "[Server Reflexive] " : "[Peer reflexive]");
}

CandidatePtr IceComponent::LearnLocalCandidate(const CIceCheckCandidatePair& check, IpPortPair mapped)
{
    // The new candidate differs from its base in address, type and priority. It keeps the
    // foundation and transport, and uses the socket of the check.
    const CCandidate& base = *check.GetLocalCandidate();
    auto candidate =
        std::make_shared<CCandidate>(IpPort(mapped), GetComponentId(), base.GetFoundation(), base.GetTransport(),
                                     AsPeerReflexivePriority(base.GetPriority()), ECandidateType::PeerReflexive,
                                     base.GetAddress(), m_pChannel->IsMsOcsMode(), check.GetSocket());
    // Insertion may lower the priority in place. The same object is returned, so the new pair is
    // built with the final value.
    m_localInfo.AddLocalCandidate(candidate);
    m_lastPeerReflexiveAddress = mapped;
    return candidate;
}

void IceComponent::HandleValidCheck(const IceCheckPtr& check, const char* origin)
{
    const auto localAddress = [&] { return check->GetLocalCandidate()->GetAddressString(); };
    const auto remoteAddress = [&] { return check->GetRemoteCandidate()->GetAddressString(); };
    SetCheckSucceeded(check);
    Log(9, "Channel ", GetChannelId(), " : Received ICE check response from ", origin, remoteAddress, "-->",
        localAddress);
    // A pair is selected if it was already favored or if USE-CANDIDATE went out for it. Any other
    // success only makes it valid.
    if (check->IsFavored() || check->IsUseCandidateSent()) {
        check->SetFavored(true);
        Log(9, "Channel ", GetChannelId(), " : Favoured Candidate ", localAddress, " and ", remoteAddress);
        SelectCheck(check);
    }
    // Runs for plain successes too, and comes last so that the medium sees the succeeded state and
    // any selection.
    GetParentIceMedia()->CheckIceCheckCompletion();
}

void IceComponent::ScheduleWaitForBetterCandidate()
{
    // Does not set m_bWaitingForBetterCandidate. The item has no effect unless that flag is set
    // when it comes due.
    ScheduleItem(kBetterCandidateWaitMs, kBetterCandidateItem, 0);
}

void IceComponent::OnScheduledItemReady(uint32_t type, uintptr_t)
{
    PAL::Critical_Section lock(m_pContext->pMutex);
    const auto media = GetLiveMedia();
    // The item can come due after the medium has gone or the wait has ended, so both are tested
    // under the lock.
    if (!media || type != kBetterCandidateItem || !m_bWaitingForBetterCandidate)
        return;
    // Cleared first, so that the completion check no longer finds a wait in progress.
    m_bWaitingForBetterCandidate = false;
    media->CheckIceCheckCompletion();
}

void IceComponent::SendUseCandidateToSelectedPair()
{
    // Sends at most once until RebuildLists clears the flag.
    if (!m_pCheckList || m_bUseCandidateSentToSelectedPair)
        return;
    m_pChannel->CancelIceComponentTimer();
    const IceCheckPtr check = m_pValidList->FindFirstCheckInState(EIceCheckState::Succeeded);
    if (!check)
        return;
    // The flag is still clear here, so a call that comes before the answer does not use up the one
    // send.
    if (!GetParentIceMedia()->IsSuccessAnswerSdpReceived())
        return LogIce(4, "ERROR @ IceComponent::SendUseCandidateToSelectedPair() # 200 Ok is not received, so "
                         "USE-CANDIDATE could NOT be sent.");
    m_bUseCandidateSentToSelectedPair = true;
    check->SendUseCandidate();
    LogIce(6, "500 ms timeout: Send USE_CANDIDATE for\r\n", Describe(*check));
}
