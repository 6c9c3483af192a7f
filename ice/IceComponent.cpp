/*
 * Holds the negotiated remote data of one ICE component and the results of its checks, and
 * connects them to the channel. Remote candidates and the addresses named in the SDP come in
 * first; pairs built by MakeCheck run in the check list, SetCheckSucceeded puts them on the valid
 * list, and SelectCheck ends the process with the first nominated one. Members that the send path
 * reads are replaced through Publish and read through Snapshot under a leaf lock, while the rest
 * relies on the ICE mutex. Open must follow construction, and Close ends checks, timers and the
 * channel's use of the component.
 */
#include "ice/IceComponent.h"

#include "Sources/pal/Event.h"
#include "Sources/relay/ESocket.h"
#include "engine/QorvaneManager.h"
#include "engine/QvSharedObjects.h"
#include "ice/IceCandidateList.h"
#include "store/QvServerInfoManager.h"

namespace {

// Remote candidates learned from checks share this foundation, so operations that go by foundation
// treat them as one group.
constexpr char kPeerReflexiveFoundation[] = "9";

} // namespace

// The local info is kept as a reference, so it must outlive the component.
IceComponent::IceComponent(IceContextPtr context, IceComponentChannel channel, std::weak_ptr<IceMediaInterface> media,
                           std::shared_ptr<IceMediaLocalInfoManager> stream)
    : m_pContext(std::move(context)), m_pChannel(std::move(channel.pChannel)), m_localInfo(*channel.pLocalInfo),
      m_pParentIceMedia(std::move(media)), m_pStream(std::move(stream)), m_pCheckEvent(std::make_shared<PAL::Event>())
{
    SetScheduler(m_pContext->pScheduler);
}

// Separate from the constructor because GetSelf uses shared_from_this, which works only once a
// shared_ptr owns the object.
void IceComponent::Open()
{
    m_pChannel->Add(GetSelf());
}

void IceComponent::Close()
{
    // Set first, so that from here on GetLiveMedia gives null and HandleReceivedRemoteCandidate
    // has nothing more to wait for.
    m_bClosed = true;
    CleanUp();
    m_pChannel->Remove(this);
    DropCheckList();
    // Wakes a thread that waits for a running check. When it asks HandleReceivedRemoteCandidate
    // again, the closed flag gives it true.
    m_pCheckEvent->Set();
    m_pChannel->RemoveScheduledItemsFor(this);
    m_pChannel->ResetIceComponent(this);
}

// The channel can hold on to a pair, so a pair does not end by being dropped.
void IceComponent::DropCheckList()
{
    if (m_pCheckList)
        m_pCheckList->StopAllChecks();
    // Only the check list goes. The valid lists and the selected pair stay, so
    // GetSelectedCandidatePair can still answer.
    Publish(m_pCheckList, nullptr);
}

// Unlike DropCheckList this keeps the list, but it also removes the component's own scheduled
// items.
void IceComponent::StopAllChecks()
{
    LogIce(9, "Stopping all ice checks...");
    if (m_pCheckList)
        m_pCheckList->StopAllChecks();
    LogIce(9, "Removing scheduled items of IceComponent");
    RemoveAllScheduledItems();
}

bool IceComponent::AddRemoteCandidate(const CandidatePtr& candidate)
{
    return InsertCandidate(m_remoteCandidates, candidate);
}

CandidatePtr IceComponent::FindRemoteCandidate(IpPortPair address, ECandidateTransport transport) const
{
    return FindCandidate(m_remoteCandidates, address, transport);
}

void IceComponent::ClearRemoteCandidates()
{
    m_remoteCandidates.clear();
    // The component ids survive the reset; only host and port return to unspecified.
    m_receivedRemoteCandidate = {m_receivedRemoteCandidate.componentId, kUnspecifiedHost, 0};
    m_receivedMcCandidate = {m_receivedMcCandidate.componentId, kUnspecifiedHost, 0};
}

CandidatePtr IceComponent::LearnRemoteCandidate(IpPortPair address, ECandidateTransport transport, uint32_t priority)
{
    auto candidate = std::make_shared<CCandidate>(IpPort(address), GetComponentId(), kPeerReflexiveFoundation,
                                                  transport, priority, ECandidateType::PeerReflexive, IpPort(address),
                                                  m_pChannel->IsMsOcsMode(), nullptr);
    // The result of the insertion is not looked at: the caller gets the new candidate either way.
    AddRemoteCandidate(candidate);
    return candidate;
}

// The highest local preference (RFC 5245 section 4.1.2.1).
uint32_t IceComponent::GetDefaultPeerReflexivePriority() const
{
    // The low byte is 256 minus the component id: id 1 gives 0xFFFFFF and id 2 gives 0xFFFFFE, so
    // RTP ranks just above RTCP.
    return AsPeerReflexivePriority(0xFFFF00 | (256u - GetComponentId()));
}

// The pair between the address in a=remote-candidates and the peer's default destination.
IceCheckPtr IceComponent::FindNamedCheck(const IceCheckListPtr& list) const
{
    // The peer's remote candidate is this side's local one, which is why it fills the local
    // arguments.
    return list ? list->FindCheckByAddressTexts(m_receivedRemoteCandidate.address, m_receivedRemoteCandidate.port,
                                                m_receivedMcCandidate.address, m_receivedMcCandidate.port)
                : nullptr;
}

// True means that there is nothing to wait for, not that a pair was found: it is also the answer
// when the component is closed or no pair matches.
bool IceComponent::HandleReceivedRemoteCandidate()
{
    if (m_bClosed || m_pChannel->IsClosed())
        return true;
    if (const IceCheckPtr named = FindNamedCheck(m_pValidList)) {
        named->SetFavored(true);
        // The highest favoured pair need not be the first in the list, which a role change does not sort again.
        for (size_t left = m_pValidList->GetChecks().size(); left > 0; --left) {
            // Each pass takes the favor from one pair that outranks the named one, and the list
            // then picks another. With 90 and 70 favored and 50 named, the passes drop 90, drop 70
            // and then find 50. The list size bounds the loop even if the highest pair does not
            // change.
            const IceCheckPtr highest = m_pValidList->GetHighestPriorityFavoredCheck();
            if (!highest || highest == named)
                break;
            highest->SetFavored(false);
        }
        return true;
    }
    // Not valid yet, so the pair matters only while its check can still succeed.
    const IceCheckPtr named = FindNamedCheck(m_pCheckList);
    if (!named || !named->IsCheckRunning())
        return true;
    // Clears a signal left by an earlier check, which would otherwise end the caller's wait at
    // once.
    m_pCheckEvent->Reset();
    return false;
}

IceCheckPtr IceComponent::GetHighestPriorityCheckInState(EIceCheckState state) const
{
    // Takes the ICE mutex itself because the channel calls this without it. The triggered variant
    // below expects its caller to hold it.
    PAL::Critical_Section lock(m_pContext->pMutex);
    return m_pCheckList ? m_pCheckList->FindFirstCheckInState(state) : nullptr;
}

IceCheckPtr IceComponent::GetHighestPriorityTriggeredCheckInState(EIceCheckState state) const
{
    return m_pCheckList ? m_pCheckList->FindFirstTriggeredCheckInState(state) : nullptr;
}

void IceComponent::MoveAllFrozenChecksWithSameFoundationToWaiting(const std::string& foundation)
{
    LogIce(1, "IceComponent::MoveAllFrozenChecksWithSameFoundationToWaiting");
    if (m_pCheckList)
        m_pCheckList->MoveAllFrozenChecksWithSameFoundationToWaiting(foundation);
}

void IceComponent::MoveAllFrozenChecksWithDifferentFoundationToWaiting(const std::string& foundation)
{
    if (m_pCheckList)
        m_pCheckList->MoveAllFrozenChecksWithDifferentFoundationToWaiting(foundation);
}

// Has no effect once ICE has started or the medium is gone, because existing pairs would keep
// priorities computed for the old role. SetControllerAndRecomputePriorities changes both.
void IceComponent::SetController(bool controller)
{
    const auto media = GetParentIceMedia();
    if (media && !media->IsIceStarted())
        SetRole(controller);
}

void IceComponent::SetControllerAndRecomputePriorities(bool controller)
{
    SetRole(controller);
    if (m_pCheckList)
        m_pCheckList->SetControlling(controller);
}

// Falls back from the stored pair to the highest favored pair of the current valid list, then to
// that of the old one, so media can keep using the earlier path during a restart.
IceCheckPtr IceComponent::GetSelectedCandidatePair() const
{
    if (IceCheckPtr selected = Snapshot(m_pSelectedCheck))
        return selected;
    LogIce(9, "Selected Ice candidate pair not stored!!! Finding on valid lists");
    // Both snapshots hold a reference, so a list replaced meanwhile stays alive for the loop. The
    // component's leaf lock is already released when the list takes its own.
    for (const IceCheckListPtr& list : {Snapshot(m_pValidList), Snapshot(m_pOldValidList)}) {
        if (IceCheckPtr favored = list ? list->GetHighestPriorityFavoredCheck() : nullptr)
            return favored;
    }
    return nullptr;
}

IceCheckPtr IceComponent::GetHighestPrioritySucceededCheck() const
{
    return Snapshot(m_pHighestSucceededCheck);
}

IceCheckPtr IceComponent::GetCheckForDefaultCandidate(const std::string& localHost, uint16_t localPort,
                                                      const std::string& remoteHost, uint16_t remotePort) const
{
    // Snapshot and the search each take just a leaf lock, so this works without the ICE mutex.
    if (const IceCheckListPtr list = Snapshot(m_pCheckList))
        return list->FindCheckByAddressTexts(localHost, localPort, remoteHost, remotePort);
    LogIce(10, "@ IceComponent::GetCheckForDefaultCandidate() # Check list found NULL.");
    return nullptr;
}

std::shared_ptr<IceComponentRemoteInfoManager> IceComponent::GetComponentRemoteInfoManagerById(uint16_t id) const
{
    const auto media = GetParentIceMedia();
    return media ? media->GetComponent(id) : nullptr;
}

bool IceComponent::IsSelectedPairDefault() const
{
    const uint16_t id = GetComponentId();
    // Any id other than that of RTP is compared with the RTCP default. Without a selected pair the
    // answer is false.
    const CRemoteCandidate localDefault =
        id == kRtpComponentId ? CRemoteCandidate(id, m_pStream->GetDefaultRtpIp(), m_pStream->GetDefaultRtpPort())
                              : CRemoteCandidate(id, m_pStream->GetDefaultRtcpIp(), m_pStream->GetDefaultRtcpPort());
    const IceCheckPtr selected = GetSelectedCandidatePair();
    return selected && localDefault == *selected->GetLocalCandidate() &&
           m_receivedMcCandidate == *selected->GetRemoteCandidate();
}

std::shared_ptr<CQvServerInfoManager> IceComponent::GetServerStore() const
{
    CQorvaneManager* manager = m_pContext->pSharedObjects->m_pManager;
    return manager->GetServerStore(manager->GetServerStoreIdOfChannel(GetChannelId()));
}

bool IceComponent::IsFingerprintEnabled() const
{
    const auto store = GetServerStore();
    // A channel without a server store counts as having fingerprints off.
    return store && store->IsFingerprintEnabled();
}

IceCredentials IceComponent::GetLocalCredentials() const
{
    return {m_localInfo.GetLocalUserFrag(), m_localInfo.GetLocalPassword()};
}

IceCheckSettings IceComponent::GetCheckSettings() const
{
    return {.pContext = m_pContext,
            .pCheckEvent = m_pCheckEvent,
            .pChannel = m_pChannel,
            .channelId = GetChannelId(),
            .mediaComponentId = m_sMediaComponentId,
            .tieBreaker = m_localInfo.GetTieBreaker(),
            .software = m_pChannel->GetOption11Flag(),
            .fingerprint = IsFingerprintEnabled(),
            .msOcs = m_pChannel->IsMsOcsMode()};
}

// The role and the version flag are those of this moment. A later role change reaches the pair
// through the SetControlling of its check list.
IceCheckPtr IceComponent::MakeCheck(CandidatePtr local, CandidatePtr remote, SocketPtr socket) const
{
    auto check = std::make_shared<CIceCheckCandidatePair>(std::move(local), std::move(remote), std::move(socket),
                                                          GetCheckSettings(), m_bController);
    check->SetImplementationVersion(m_bImplementationVersionEnabled);
    return check;
}

// The pair joins the valid list.
void IceComponent::SetCheckSucceeded(const IceCheckPtr& check)
{
    // The state changes while the pair still reports to the check list, so that list's counters
    // are corrected before AddCheck below makes the valid list the listener.
    check->SetState(EIceCheckState::Succeeded);
    check->StopCheck();
    // On equal priority the pair that succeeded first stays.
    if (!m_pHighestSucceededCheck || check->GetPriority() > m_pHighestSucceededCheck->GetPriority())
        Publish(m_pHighestSucceededCheck, check);
    m_pValidList->AddCheck(check);
}

// The first nominated pair completes the component; later ones change nothing.
void IceComponent::SelectCheck(const IceCheckPtr& check)
{
    if (m_bIceCheckCompleted)
        return;
    // Published before the completed flag is set, so a thread that sees the flag also finds the
    // pair.
    Publish(m_pSelectedCheck, check);
    m_bIceCheckCompleted = true;
    m_pChannel->TakeNoteOfIceCheckCompletion(GetSelf());
    LogIce(3, "ICE check list moved to Completed State");
    // Pairs of higher priority run on: when 70 is selected, 50 is stopped and 90 may still
    // succeed.
    m_pCheckList->StopLowerPriorityChecks(check->GetPriority());
}

// Despite the name, true means that the checks have completed. Otherwise the result is false, and
// a failure is reported if ICE is needed and a check list exists.
bool IceComponent::CheckIfIceUnfinishedAndNotFailed()
{
    PAL::Critical_Section lock(m_pContext->pMutex);
    if (m_bIceCheckCompleted)
        return true;
    if (m_bICENeeded && m_pCheckList)
        ReportFailure();
    return false;
}

void IceComponent::ReportFailure()
{
    m_pChannel->SetConnectionType(EQvConnectionFailed);
    // A closed component still marks the channel as failed but no longer notifies the medium.
    if (const auto media = GetLiveMedia())
        media->NotifyIceCheckFailed();
}

void IceComponent::TakeNoteOfSuccessAnswerSdpReceipt()
{
    m_pChannel->SetIceComponent(GetSelf());
}

void IceComponent::ResetScheduledItemOfIceCompletionCheck()
{
    constexpr char kWhere[] = "@ IceComponent::ResetScheduledItemOfIceCompletionCheck() # ";
    if (!m_pChannel->HasIceComponent())
        LogIce(10, kWhere, "Final component is not selected yet.");
    else if (!m_bICENeeded)
        LogIce(10, kWhere, "ICE is not enabled.");
    else
        RestartOutcomeTimer();
}

void IceComponent::RestartOutcomeTimer()
{
    // The old timer is removed first, or its earlier deadline would still apply beside the new
    // one.
    m_pChannel->RemoveIceCompletionCheck(this);
    m_pChannel->TakeNoteOfFinalIceCheckStart(GetSelf());
}

void IceComponent::ConfirmIceCandidates()
{
    m_bIceCandidateConfirmed = true;
    // The pair can be null when nothing has been selected or favored.
    m_pChannel->ConfirmIceCandidates(GetSelectedCandidatePair(), m_bOffer, GetComponentId());
}

void IceComponent::LogCurrentState() const
{
    std::string text = "@ IceComponent::LogCurrentState() # Current values for data member:\n";
    const auto add = [&](const std::string& name, const std::string& value) { text += name + " = " + value + "\n"; };
    const auto addFlag = [&](const char* name, bool value) { add(name, value ? "true" : "false"); };
    const auto addList = [&](const char* name, const IceCheckListPtr& list) {
        add(name, list ? list->ToString() : "NULL");
    };
    const EarlyPeerReflexive& early = m_earlyPeerReflexive;

    add("Component ID obtained from local info manager", std::to_string(GetComponentId()));
    addFlag("m_bIceCheckCompleted", m_bIceCheckCompleted);
    addFlag("m_bIceCandidateConfirmed", m_bIceCandidateConfirmed);
    add("m_receivedRemoteCandidate", m_receivedRemoteCandidate.ToString());
    add("m_receivedMcCandidate", m_receivedMcCandidate.ToString());
    addFlag("m_bICENeeded", m_bICENeeded);
    add("m_sRemoteUserFrag", m_remoteCredentials.userFrag);
    // The password itself stays out of the log, which tells only whether there is one.
    add("m_sRemotePassword", m_remoteCredentials.password.empty() ? "(not set)" : "(set)");
    add("m_sMediaComponentId", m_sMediaComponentId);
    addFlag("m_bProcessedAnswer", m_bProcessedAnswer);
    add("m_pEarlyRemotePeerCandidate", early.pCandidate ? early.pCandidate->GetSdpLine() : "NULL");
    add("m_ipEarlyPrFlxLearnedByAddr", early.learnedByAddress.ToString());
    add("m_pEarlyPrFlxSocket", early.pSocket ? early.pSocket->GetLocalAddrPortString() : "NULL");
    addFlag("implementaionVersionEnabled", m_bImplementationVersionEnabled);
    for (size_t i = 0; i < m_remoteCandidates.size(); ++i)
        add("m_pRemoteCandidateList[" + std::to_string(i) + "]", m_remoteCandidates[i]->GetSdpLine());
    // The lists and the relay addresses are read without Snapshot, which is allowed because the
    // caller holds the ICE mutex.
    addList("m_pCheckList", m_pCheckList);
    addList("m_pValidList", m_pValidList);
    addList("m_pOldValidList", m_pOldValidList);
    addFlag("m_bOffer", m_bOffer);
    addFlag("m_bController", m_bController);
    addFlag("m_bProactiveSelection", m_bProactiveSelection);
    add("remoteUdpRelayIp:remoteUdpRelayPort", m_remoteUdpRelay.ToString());
    add("remoteTcpRelayIp:remoteTcpRelayPort", m_remoteTcpRelay.ToString());
    add("remoteIp:remotePort", m_remoteHost.ToString());
    addFlag("waitingForBetterCandidate", m_bWaitingForBetterCandidate);
    // The medium is the only one of these held weakly, so it alone is tested; the others are fixed
    // at construction.
    LogIce(6, text, "parentChannel is NOT NULL\nparentIceMedia is ", GetParentIceMedia() ? "NOT NULL" : "NULL",
           "\nlocalInfoProvider is NOT NULL\ncomponentLocalInfoManager is NOT NULL\n");
}
