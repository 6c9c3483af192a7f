// Helpers for lists in descending priority, such as the local and the remote candidates of a component. No state.
#pragma once

#include "channel/Candidate.h"

#include <algorithm>
#include <vector>

// The first element that satisfies the test, or null.
template <typename Pointer, typename Test>
Pointer FindFirst(const std::vector<Pointer>& pointers, Test test)
{
    const auto found =
        std::find_if(pointers.begin(), pointers.end(), [&](const Pointer& pointer) { return test(*pointer); });
    return found == pointers.end() ? nullptr : *found;
}

// The candidate goes behind those of its own priority, and loses one point for each. False when one of them has its
// address.
bool InsertCandidate(std::vector<CandidatePtr>& candidates, const CandidatePtr& candidate);
CandidatePtr FindCandidate(const std::vector<CandidatePtr>& candidates, IpPortPair address,
                           ECandidateTransport transport);

constexpr uint32_t WithoutTypePreference(uint32_t priority)
{
    return priority & 0x00FFFFFF;
}

// RFC 5245 section 7.1.2.1.
constexpr uint32_t AsPeerReflexivePriority(uint32_t priority)
{
    return (110u << 24) | WithoutTypePreference(priority);
}
