// One channel's local candidates, as the default-candidate rules and the candidate lines see them.
// A snapshot that lives for one SDP build, on the builder's thread.
#pragma once

#include "channel/Candidate.h"

#include <functional>
#include <vector>

struct CandidateKind {
    ECandidateType type;
    ECandidateTransport transport;
};

struct ComponentCandidates {
    int32_t channel = 0;
    // Highest priority first.
    std::vector<CandidatePtr> candidates;
    // Whether the edge server's bandwidth policy rules the candidate out.
    std::function<bool(const CandidatePtr&)> isForbidden;

    std::vector<CandidatePtr> CollectLocalCandidates(CandidateKind kind) const;
    // The best of that kind, or null.
    CandidatePtr FindLocalCandidate(CandidateKind kind) const;
    // The same, but null when that one is forbidden.
    CandidatePtr GetAllowedLocalCandidate(CandidateKind kind) const;
};
