// Decides which local candidates of a medium go into the SDP, in which order and with which foundations.
// Lives for one medium of one SDP build, on the builder's thread.
#pragma once

#include "session/ComponentCandidates.h"

#include <string>
#include <vector>

class CandidateLines {
public:
    // Every candidate of a medium's only component, but for the peer-reflexive ones.
    void AddAllLocalCandidatesToSdp(const ComponentCandidates& component);
    // The candidates that have a partner in the other component. Each pair gets the next number as its foundation, and
    // the candidates keep it, since the checks must use what the peer was told.
    void AddAllLocalCandidatesToSdp(const ComponentCandidates& rtp, const ComponentCandidates& rtcp, bool msOcsMode);
    // `selected` is the local candidate of the pair that ICE selected, or null.
    void AddIceSelectedLocalCandidateToSdp(const ComponentCandidates& component, const CandidatePtr& selected);

    // The values of the a=candidate lines.
    const std::vector<std::string>& GetValues() const { return m_vValues; }

private:
    void AddHostPairs(const ComponentCandidates& rtp, const ComponentCandidates& rtcp, CandidateKind kind);
    void AddBestPair(const ComponentCandidates& rtp, const ComponentCandidates& rtcp, CandidateKind kind);
    void AddPair(const ComponentCandidates& rtp, const CandidatePtr& rtpCandidate, const ComponentCandidates& rtcp,
                 const CandidatePtr& rtcpCandidate);
    void AddCandidateToSdp(const ComponentCandidates& component, const CandidatePtr& candidate);

    std::vector<std::string> m_vValues;
    int m_nNextFoundation = 1;
};
