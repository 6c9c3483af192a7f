#include "session/ComponentCandidates.h"

std::vector<CandidatePtr> ComponentCandidates::CollectLocalCandidates(CandidateKind kind) const
{
    std::vector<CandidatePtr> found;
    for (const CandidatePtr& candidate : candidates) {
        if (candidate->GetType() == kind.type && candidate->GetTransport() == kind.transport)
            found.push_back(candidate);
    }
    return found;
}

CandidatePtr ComponentCandidates::FindLocalCandidate(CandidateKind kind) const
{
    const std::vector<CandidatePtr> found = CollectLocalCandidates(kind);
    return found.empty() ? nullptr : found.front();
}

CandidatePtr ComponentCandidates::GetAllowedLocalCandidate(CandidateKind kind) const
{
    CandidatePtr candidate = FindLocalCandidate(kind);
    return candidate && !isForbidden(candidate) ? candidate : nullptr;
}
