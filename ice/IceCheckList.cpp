/*
 * Keeps candidate pairs in a vector ordered by priority and answers searches by walking it from
 * the front. AddCheck makes the list the pair's listener; from then on the pair's callbacks
 * maintain two counters and the highest favored pair, so asking for waiting or triggered checks
 * needs no walk. Removal goes through Trim, which undoes what AddCheck and those callbacks
 * recorded. The remaining operations pass state, role and stop requests on to the pairs, or offer
 * them a STUN response until one accepts it.
 */
#include "ice/IceCheckList.h"

#include "Sources/log/Log.h"
#include "ice/IceCandidateList.h"
#include "ice/RemoteCandidate.h"
#include "stun/StunMessage.h"

#include <iterator>

namespace {

using Check = CIceCheckCandidatePair;

// The component id is taken from the candidate itself, so it cannot cause a mismatch and the host
// and port decide.
bool IsAt(const CCandidate& candidate, const std::string& host, uint16_t port)
{
    return CRemoteCandidate(candidate.GetComponentId(), host, port) == candidate;
}

// Ports are left out because two components on one host use different ones. UDP candidates on the
// same IP with ports 5000 and 5001 are similar; a UDP and a TCP candidate on that IP are not, even
// with equal foundations.
bool AreSimilar(const CCandidate& first, const CCandidate& second)
{
    return first.GetTransport() == second.GetTransport() &&
           (first.GetAddrPort().m_u32Ip == second.GetAddrPort().m_u32Ip ||
            first.GetFoundation() == second.GetFoundation());
}

bool Joins(const Check& check, IpPortPair local, IpPortPair remote)
{
    return check.GetLocalCandidate()->GetAddrPort() == local && check.GetRemoteCandidate()->GetAddrPort() == remote;
}

bool HasTransports(const Check& check, ECandidateTransport local, ECandidateTransport remote)
{
    return check.GetLocalCandidate()->GetTransport() == local && check.GetRemoteCandidate()->GetTransport() == remote;
}

// Reads the stored state, because GetState can let a timed-out pair fail and a search should not
// change what it looks at.
bool IsAvailableIn(const Check& check, EIceCheckState state)
{
    return check.GetStoredState() == state && !(state == EIceCheckState::Waiting && check.IsAwaitingDataConnection());
}

template <typename Test>
std::vector<IceCheckPtr> FindAll(const std::vector<IceCheckPtr>& checks, Test test)
{
    std::vector<IceCheckPtr> found;
    std::copy_if(checks.begin(), checks.end(), std::back_inserter(found),
                 [&](const IceCheckPtr& check) { return test(*check); });
    return found;
}

} // namespace

void CIceCheckList::AddCheck(const IceCheckPtr& check)
{
    if (!check)
        return;
    // Comes before the membership test on purpose: a pair that has since entered another list
    // reports here again once it is re-added, although its place and the counters stay as they
    // are.
    check->SetListener(weak_from_this());
    if (FindMember(*check))
        return;
    // The pair may arrive in any state, so its current one is counted here; later changes come
    // through OnStateChanged.
    Count(*check, check->GetStoredState(), +1);
    // Stops at the first strictly lower priority. With members 50, 30, 30, 10, a new 30 goes in
    // front of the 10. With no lower member the position is the end.
    const auto position = std::find_if(m_checks.begin(), m_checks.end(), [&](const IceCheckPtr& member) {
        return member->GetPriority() < check->GetPriority();
    });
    PAL::Critical_Section lock(m_leafMutex);
    m_checks.insert(position, check);
}

void CIceCheckList::Trim(size_t maximumCount)
{
    while (m_checks.size() > maximumCount) {
        // This copy keeps the pair alive past pop_back. It is declared before the lock, so if it
        // is the last reference, the pair is destroyed after the lock is released.
        const IceCheckPtr check = m_checks.back();
        Count(*check, check->GetStoredState(), -1);
        check->SetListener({});
        // Keeps m_pHighestFavored from naming a pair outside the list. SetHighestFavored takes the
        // leaf lock itself, so the lock below is taken only afterwards.
        if (check == m_pHighestFavored)
            SetHighestFavored(nullptr);
        PAL::Critical_Section lock(m_leafMutex);
        m_checks.pop_back();
    }
}

bool CIceCheckList::HasNonFailedCheck() const
{
    // GetState may change a pair's state during the walk. The resulting OnStateChanged only
    // touches counters, not the vector, so the iteration stays valid. An empty list gives false.
    return FindFirst(m_checks, [](Check& check) { return check.GetState() != EIceCheckState::Failed; }) != nullptr;
}

IceCheckPtr CIceCheckList::GetHighestPriorityFavoredCheck() const
{
    PAL::Critical_Section lock(m_leafMutex);
    return m_pHighestFavored;
}

IceCheckPtr CIceCheckList::FindCheckByAddressTexts(const std::string& localHost, uint16_t localPort,
                                                   const std::string& remoteHost, uint16_t remotePort) const
{
    PAL::Critical_Section lock(m_leafMutex);
    return FindFirst(m_checks, [&](const Check& check) {
        return IsAt(*check.GetLocalCandidate(), localHost, localPort) &&
               IsAt(*check.GetRemoteCandidate(), remoteHost, remotePort);
    });
}

IceCheckPtr CIceCheckList::FindCheckByAddresses(IpPortPair local, IpPortPair remote) const
{
    return FindFirst(m_checks, [&](const Check& check) { return Joins(check, local, remote); });
}

IceCheckPtr CIceCheckList::FindCheckByAddressesAndTransports(IpPortPair local, ECandidateTransport localTransport,
                                                             IpPortPair remote,
                                                             ECandidateTransport remoteTransport) const
{
    return FindFirst(m_checks, [&](const Check& check) {
        return Joins(check, local, remote) && HasTransports(check, localTransport, remoteTransport);
    });
}

IceCheckPtr CIceCheckList::FindCheckByTypes(ECandidateType localType, ECandidateTransport localTransport,
                                            ECandidateType remoteType, ECandidateTransport remoteTransport) const
{
    return FindFirst(m_checks, [&](const Check& check) {
        return check.GetLocalCandidate()->GetType() == localType &&
               check.GetRemoteCandidate()->GetType() == remoteType &&
               HasTransports(check, localTransport, remoteTransport);
    });
}

IceCheckPtr CIceCheckList::FindCheckByTransactionId(const std::string& transactionId) const
{
    return FindFirst(m_checks, [&](const Check& check) { return check.IsMyTransaction(transactionId); });
}

IceCheckPtr CIceCheckList::FindCheckByFoundation(const std::string& foundation) const
{
    return FindFirst(m_checks, [&](const Check& check) { return check.GetFoundation() == foundation; });
}

IceCheckPtr CIceCheckList::FindSimilarCheck(const CIceCheckCandidatePair& check) const
{
    // The given pair need not be a member. Both sides must be similar, so a match on the local
    // side alone is not enough.
    return FindFirst(m_checks, [&](const Check& member) {
        return AreSimilar(*member.GetLocalCandidate(), *check.GetLocalCandidate()) &&
               AreSimilar(*member.GetRemoteCandidate(), *check.GetRemoteCandidate());
    });
}

IceCheckPtr CIceCheckList::FindFirstCheckInState(EIceCheckState state) const
{
    return FindFirst(m_checks, [&](const Check& check) { return IsAvailableIn(check, state); });
}

IceCheckPtr CIceCheckList::FindFirstTriggeredCheckInState(EIceCheckState state) const
{
    return FindFirst(m_checks, [&](const Check& check) { return check.IsTriggered() && IsAvailableIn(check, state); });
}

IceCheckPtr CIceCheckList::FindMember(const CIceCheckCandidatePair& check) const
{
    // Compares identity, not content: another pair object with the same two candidates is not this
    // member.
    return FindFirst(m_checks, [&](const Check& member) { return &member == &check; });
}

std::vector<IceCheckPtr> CIceCheckList::GetSucceededChecks() const
{
    return FindAll(m_checks, [](const Check& check) { return check.GetStoredState() == EIceCheckState::Succeeded; });
}

std::vector<IceCheckPtr> CIceCheckList::GetPendingHigherPriorityChecks(uint64_t priority) const
{
    // Pending means neither Succeeded nor Failed, so Frozen pairs count too. For priority 40, a
    // pair of 60 in progress is returned, but a succeeded 50 and a waiting 40 are not.
    return FindAll(m_checks, [&](const Check& check) {
        return check.GetPriority() > priority && check.GetStoredState() != EIceCheckState::Succeeded &&
               check.GetStoredState() != EIceCheckState::Failed;
    });
}

void CIceCheckList::MoveAllFrozenChecksWithSameFoundationToWaiting(const std::string& foundation)
{
    Log(1, "CIceCheckList::MoveAllFrozenChecksWithSameFoundationToWaiting");
    for (const IceCheckPtr& check : m_checks) {
        if (check->GetFoundation() == foundation)
            check->MoveFromFrozenToWaitingState();
    }
}

void CIceCheckList::MoveAllFrozenChecksWithDifferentFoundationToWaiting(const std::string& foundation)
{
    for (const IceCheckPtr& check : m_checks) {
        if (check->GetFoundation() != foundation)
            check->MoveFromFrozenToWaitingState();
    }
}

void CIceCheckList::StopAllChecks()
{
    for (const IceCheckPtr& check : m_checks)
        check->StopCheck();
}

void CIceCheckList::StopLowerPriorityChecks(uint64_t priority)
{
    for (const IceCheckPtr& check : m_checks) {
        // Strictly lower, so the pair whose priority was passed in, and its equals, keep running.
        if (check->GetPriority() < priority)
            check->StopCheck();
    }
}

void CIceCheckList::SetControlling(bool controlling)
{
    for (const IceCheckPtr& check : m_checks) {
        check->SetControlling(controlling);
        check->ComputePriority(controlling);
    }
}

IceResponseOutcome CIceCheckList::ProcessResponse(const CBaseStunMessage& response, IpPortPair source,
                                                  IceCheckPtr& check)
{
    // Each pair is asked in turn. "No request" and "other transaction" mean that the response is
    // not for that pair; the first different outcome ends the walk. An ignored response also ends
    // it, but leaves the caller's pair untouched.
    for (const IceCheckPtr& member : m_checks) {
        const IceResponseOutcome outcome = member->ProcessResponse(response, source);
        Log(9, "CIceCheckList::ProcessResponse eResult: ", outcome.result);
        if (outcome.result == EIceResultNoRequest || outcome.result == EIceResultOtherTransaction)
            continue;
        if (outcome.result != EIceResultIgnored)
            check = member;
        return outcome;
    }
    return {EIceResultNoRequest};
}

std::string CIceCheckList::ToString() const
{
    std::string text = "ICECheckList: The check list has " + std::to_string(m_checks.size()) + " candidate pairs:\r\n";
    for (const IceCheckPtr& check : m_checks)
        text += check->ToString();
    return text;
}

// A triggered pair going from Waiting to InProgress takes one from the waiting counter and adds
// one to the triggered counter; an ordinary pair only does the former.
void CIceCheckList::OnStateChanged(EIceCheckState oldState, EIceCheckState newState, CIceCheckCandidatePair& check)
{
    Count(check, oldState, -1);
    Count(check, newState, +1);
}

// States other than these two are not counted. The InProgress part depends on the pair's type, so
// a type change during a check must arrive through OnTypeTriggered or OnTypePeriodic, or the later
// decrement would not match.
void CIceCheckList::Count(const CIceCheckCandidatePair& check, EIceCheckState state, int change)
{
    if (state == EIceCheckState::Waiting)
        m_nWaitingCount += change;
    else if (state == EIceCheckState::InProgress && check.IsTriggered())
        m_nTriggeredCount += change;
}

void CIceCheckList::OnFavoredChanged(CIceCheckCandidatePair& check, bool favored)
{
    if (favored) {
        const IceCheckPtr member = FindMember(check);
        if (!member)
            return;
        // On equal priority the pair favored earlier stays.
        if (!m_pHighestFavored || m_pHighestFavored->GetPriority() < check.GetPriority())
            SetHighestFavored(member);
        Log(9, "Highest priority check is set to ", Describe(*m_pHighestFavored));
    } else if (&check == m_pHighestFavored.get()) {
        Log(9, Describe(check), " is set as NOT FAVORED");
        // The pair must have cleared its own favored flag before this callback, or the search
        // could find it again. The reference stays valid after the swap because the vector still
        // holds the pair.
        SetHighestFavored(FindFirst(m_checks, [](const Check& member) { return member.IsFavored(); }));
        if (m_pHighestFavored)
            Log(9, "New highest priority favoured check is ", Describe(*m_pHighestFavored));
        else
            Log(4, Describe(check), " is set as not favored, but the check is not found in the ice checklist");
    }
}

void CIceCheckList::SetHighestFavored(IceCheckPtr check)
{
    PAL::Critical_Section lock(m_leafMutex);
    // The swap leaves the old pair in the parameter, which is released after the lock, so no pair
    // is destroyed while the lock is held.
    m_pHighestFavored.swap(check);
}
