/*
 * Keeps candidate lists ordered by priority and free of duplicates at equal priority, and looks
 * candidates up by address and transport together.
 */
#include "ice/IceCandidateList.h"

bool InsertCandidate(std::vector<CandidatePtr>& candidates, const CandidatePtr& candidate)
{
    // Places are judged by the priority the candidate came with, not by the lowered one. A
    // newcomer of 100 that meets another 100 becomes 99 and goes in behind it, ahead of a 90.
    const uint32_t priority = candidate->GetPriority();
    auto position = candidates.begin();
    for (; position != candidates.end() && (*position)->GetPriority() >= priority; ++position) {
        if ((*position)->GetPriority() != priority)
            continue;
        if ((*position)->GetAddrPort() == candidate->GetAddrPort())
            return false;
        // Wrapping around would turn the worst candidate into the best.
        if (candidate->GetPriority() > 0)
            candidate->SetPriority(candidate->GetPriority() - 1);
    }
    candidates.insert(position, candidate);
    return true;
}

CandidatePtr FindCandidate(const std::vector<CandidatePtr>& candidates, IpPortPair address,
                           ECandidateTransport transport)
{
    return FindFirst(candidates, [&](const CCandidate& candidate) {
        return candidate.GetAddrPort() == address && candidate.GetTransport() == transport;
    });
}
