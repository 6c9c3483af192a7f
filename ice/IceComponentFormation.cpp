// Forming a component's check list from its candidates and the peer's.
#include "ice/IceComponent.h"

#include "Sources/relay/ESocket.h"
#include "Sources/text/TextUtil.h"
#include "ice/IceCandidateList.h"
#include "ice/IcePairingRules.h"
#include "store/QvServerInfoManager.h"

namespace {

// RebuildLists applies this limit once, after every source has added its pairs: 6 local and 5
// remote candidates can give 30 pairs, of which at most 25 stay.
constexpr size_t kMaxCheckListLength = 25;

// Makes a separate pair object with the same local candidate, so the check list does not hold the
// very object that the early list still holds.
IceCheckPtr CopyOf(const CIceCheckCandidatePair& check)
{
    return std::make_shared<CIceCheckCandidatePair>(check, check.GetLocalCandidate());
}

// Compares IPs only, so a local server reflexive candidate on port 4000 and a remote reflexive one
// on port 6000 of the same IP count as a match. Candidates of other types are passed over on both
// sides.
bool AreBehindSameNat(const std::vector<CandidatePtr>& locals, const std::vector<CandidatePtr>& remotes)
{
    for (const CandidatePtr& remote : remotes) {
        if (remote->GetType() != ECandidateType::ServerReflexive && remote->GetType() != ECandidateType::PeerReflexive)
            continue;
        for (const CandidatePtr& local : locals) {
            if (local->GetType() == ECandidateType::ServerReflexive &&
                local->GetAddrPort().m_u32Ip == remote->GetAddrPort().m_u32Ip)
                return true;
        }
    }
    return false;
}

} // namespace

void IceComponent::MakeCheckLists(const IceNegotiation& negotiation)
{
    m_pChannel->PrepareForIceCheckListFormation();
    // The roles are stored before any list is touched, because KeepLists reads m_bOffer and the
    // pairing rules read both m_bOffer and m_bController.
    m_bOffer = negotiation.offer;
    m_bController = negotiation.controller;
    m_bProactiveSelection = negotiation.proactive;
    m_bICENeeded = true;
    m_sMediaComponentId = MakeMediaComponentId();
    if (m_bIceCheckCompleted || negotiation.restart)
        DropCheckList();
    // A restart begins from nothing: the completion flags and the best succeeded check of the
    // previous run must not count for the new one.
    if (negotiation.restart) {
        m_bIceCheckCompleted = false;
        m_bIceCandidateConfirmed = false;
        Publish(m_pHighestSucceededCheck, nullptr);
    }
    MergeEarlyChecks();
    // Must come before RebuildLists, which publishes a new empty valid list. The earlier pairs
    // then stay reachable through m_pOldValidList.
    if (m_pValidList)
        Publish(m_pOldValidList, m_pValidList);

    // The restart flag is tested first because KeepLists is more than a query: it can cut the
    // valid list down to one pair.
    const bool keep = !negotiation.restart && KeepLists();
    if (!keep)
        RebuildLists();
    // After a provisional answer no timer runs, so the final answer must arm it for kept lists too.
    if (m_pChannel->HasIceComponent() && !(keep && m_bIceCheckCompleted))
        RestartOutcomeTimer();
    // Reads the list that RebuildLists has just published, so it must follow it. Kept lists are
    // left in the state they had.
    if (!keep && !negotiation.restart)
        UnfreezeBySucceededChecks();
    m_pChannel->TakeNoteOfIceCheckListFormation();
}

// For a medium named "Audio" and component 1 the result is "MCID:audio 1". The name is lowered, so
// its case makes no difference to the id.
std::string IceComponent::MakeMediaComponentId() const
{
    if (m_pChannel->GetOption0Flag())
        return {};
    return "MCID:" + ToLower(m_pStream->GetMediaName()) + " " + std::to_string(GetComponentId());
}

// Does nothing without a current check list. RebuildLists copies the early checks by itself, so
// this merge matters for lists that are kept.
void IceComponent::MergeEarlyChecks()
{
    for (const IceCheckPtr& early : m_pEarlyCheckList->GetChecks()) {
        if (m_pCheckList && !IsCheckInCheckList(*early)) {
            LogIce(5, " @ CIceComponent::MakeCheckLists() # Added Candidate From Early Check List.");
            m_pCheckList->AddCheck(CopyOf(*early));
        }
    }
}

// Two pairs are the same when the SDP lines match at both ends, even if they are different
// objects. The caller must make sure that m_pCheckList is set.
bool IceComponent::IsCheckInCheckList(const CIceCheckCandidatePair& check) const
{
    const auto isSame = [&](const CIceCheckCandidatePair& member) {
        return member.GetLocalCandidate()->GetSdpLine() == check.GetLocalCandidate()->GetSdpLine() &&
               member.GetRemoteCandidate()->GetSdpLine() == check.GetRemoteCandidate()->GetSdpLine();
    };
    return FindFirst(m_pCheckList->GetChecks(), isSame) != nullptr;
}

// The offerer keeps what has worked. The answerer keeps only the pair that the offer names, and only if it is valid.
bool IceComponent::KeepLists()
{
    // An empty valid list counts like a missing one: nothing has worked yet, so there is nothing
    // to keep and the lists are rebuilt.
    if (!m_pValidList || m_pValidList->GetChecks().empty())
        return false;
    if (m_bOffer)
        return true;
    const IceCheckPtr named = FindNamedCheck(m_pValidList);
    if (!named)
        return false;
    const IceCheckPtr favored = m_pValidList->GetHighestPriorityFavoredCheck();
    // Without a favored pair, or when it is the named one, the valid list stays whole. Otherwise
    // it shrinks to the named pair, which the local pointer keeps alive across Clear.
    if (favored && favored != named) {
        m_pValidList->Clear();
        m_pValidList->AddCheck(named);
    }
    return true;
}

void IceComponent::RebuildLists()
{
    DropCheckList();
    Publish(m_pValidList, std::make_shared<CIceCheckList>());
    // Cleared with the old lists, or SendUseCandidateToSelectedPair would return at once for the
    // new ones.
    m_bUseCandidateSentToSelectedPair = false;

    const auto list = std::make_shared<CIceCheckList>();
    for (const IceCheckPtr& early : m_pEarlyCheckList->GetChecks())
        list->AddCheck(CopyOf(*early));
    AddCandidatePairs(*list);
    AddEarlyTcpPair(*list);
    list->Trim(kMaxCheckListLength);
    LogIce(6, [&] { return list->ToString(); });
    Publish(m_pCheckList, list);
}

void IceComponent::AddCandidatePairs(CIceCheckList& list) const
{
    // Without a server store the pairing rules work with an unknown firewall type.
    const auto store = GetServerStore();
    const IcePairingRules rules{m_bOffer, m_bController, m_pChannel->IsMsOcsMode(),
                                store ? store->GetUdpFirewallType() : EQvFirewallUnknown};
    const std::vector<CandidatePtr> localCandidates = m_localInfo.GetLocalCandidates();
    // The result goes to the log and nowhere else, so the comparison is skipped when level 9 is
    // not heard.
    if (IsLogHeard(9) && AreBehindSameNat(localCandidates, m_remoteCandidates))
        LogIce(9, "bBehindSameNAT = true");

    for (const CandidatePtr& local : localCandidates) {
        // There are three outcomes. No value means that the candidate is not checked at all; a
        // null socket rules out a UDP candidate but not a TCP one; a real socket is used for its
        // pairs. That is why the socket is tested again before a permission is added.
        const auto socket = rules.ChooseCheckSocket(*local, *m_pChannel);
        if (socket && !*socket && local->IsUdp()) {
            LogIce(9, "!pLocalSocket.get() for ", local->GetAddressString());
            continue;
        }
        if (!socket || IsForbidden(local, true))
            continue;
        for (const CandidatePtr& remote : m_remoteCandidates) {
            if (IsForbidden(remote, false) || !rules.ShouldPair(*local, *remote))
                continue;
            list.AddCheck(MakeCheck(local, remote, *socket));
            // A server refuses a permission for the address of a name that did not resolve.
            if (local->IsRelay() && *socket && remote->GetAddrPort().m_u32Ip != 0)
                (*socket)->AddTurnPermission(remote->GetAddrPort().m_u32Ip);
        }
    }
}

// With bandwidth management off nothing is forbidden, and the channel is not asked about the
// candidate.
bool IceComponent::IsForbidden(const CandidatePtr& candidate, bool local) const
{
    if (!m_pChannel->IsBandwidthManagementEnabled() || !m_pChannel->IsForbiddenCandidate(candidate, local))
        return false;
    LogIce(4, "@ IceComponent::MakeCheckLists() # Forbidden ", local ? "local" : "remote",
           " candidate omitted for ICE check: ", candidate->GetSdpLine());
    return true;
}

// A peer that has already connected to a passive candidate is checked over that connection.
void IceComponent::AddEarlyTcpPair(CIceCheckList& list) const
{
    const EarlyPeerReflexive& early = m_earlyPeerReflexive;
    if (!early.pCandidate || early.pCandidate->GetTransport() != ECandidateTransport::TcpActive)
        return;
    // An active end pairs with a passive one, so the local side is looked up as TcpPassive. If
    // there is none, no pair is added.
    if (const auto local = m_localInfo.GetLocalCandidate(early.learnedByAddress, ECandidateTransport::TcpPassive)) {
        list.AddCheck(MakeCheck(local, early.pCandidate, early.pSocket));
        LogIce(6, "@ IceComponent::MakeCheckLists() # Check for remote TCP active peer reflexive candidate added.");
    } else {
        LogIce(6, "@ IceComponent::MakeCheckLists() # Local candidate associated with remote TCP active peer reflexive "
                  "candidate NOT found.");
    }
}

void IceComponent::UnfreezeBySucceededChecks() const
{
    const auto media = GetParentIceMedia();
    // In a medium with two components, RTP takes only the first branch and component 2 only the
    // second. With a single component, id 1 is also the count, so both run.
    for (const IceCheckPtr& check : m_pCheckList->GetSucceededChecks()) {
        if (GetComponentId() == kRtpComponentId)
            media->MoveIceChecksWithDifferentComponentSameFoundationToWaiting(kRtpComponentId, check->GetFoundation());
        if (GetComponentId() == media->GetComponentCount())
            media->MoveIceChecksOfComponentWithId1FromFrozenToWaitingState(check->GetFoundation());
    }
}
