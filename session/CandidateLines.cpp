#include "session/CandidateLines.h"

#include "Sources/log/Log.h"

#include <algorithm>

namespace {

using enum ECandidateType;
using enum ECandidateTransport;

struct PairedKind {
    CandidateKind kind;
    bool knownToMsIce2 = true;
};

constexpr PairedKind kOrderOfPairs[] = {
    {{Host, Udp}},
    {{Host, TcpPassive}},
    {{Host, TcpActive}},
    {{Host, TcpSimultaneousOpen}, false},
    {{Relay, TcpPassive}},
    {{Relay, Udp}},
    {{Relay, TcpActive}},
    {{ServerReflexive, Udp}},
    {{ServerReflexive, TcpActive}},
    {{ServerReflexive, TcpPassive}, false},
    {{ServerReflexive, TcpSimultaneousOpen}, false},
};

bool IsAllowedInPair(const char* componentName, const ComponentCandidates& component, const CandidatePtr& candidate)
{
    if (!component.isForbidden(candidate))
        return true;
    Log(7, "WARNING @ CQorvaneManager::AddLocalCandidateToSdp() # For ", componentName, " channel ", component.channel,
        ", found forbidden candidate: ", [&] { return candidate->GetSdpLine(); });
    return false;
}

} // namespace

void CandidateLines::AddAllLocalCandidatesToSdp(const ComponentCandidates& component)
{
    for (const CandidatePtr& candidate : component.candidates) {
        if (candidate->GetType() != PeerReflexive)
            AddCandidateToSdp(component, candidate);
    }
}

void CandidateLines::AddAllLocalCandidatesToSdp(const ComponentCandidates& rtp, const ComponentCandidates& rtcp,
                                                bool msOcsMode)
{
    if (rtp.candidates.size() != rtcp.candidates.size())
        Log(5, "WARNING @ CQorvaneManager::AddAllLocalCandidatesToSdp(2) # Number of local candidates of RTP and RTCP "
               "components did not match.");

    for (const PairedKind& paired : kOrderOfPairs) {
        if (msOcsMode && !paired.knownToMsIce2)
            continue;
        if (paired.kind.type == Host)
            AddHostPairs(rtp, rtcp, paired.kind);
        else
            AddBestPair(rtp, rtcp, paired.kind);
    }
}

void CandidateLines::AddIceSelectedLocalCandidateToSdp(const ComponentCandidates& component,
                                                       const CandidatePtr& selected)
{
    if (selected)
        AddCandidateToSdp(component, selected);
    else
        Log(5, "WARNING @ CQorvaneManager::AddIceSelectedLocalCandidateToSdp() # ICE-selected local candidate was not "
               "found and so could not be added to SDP.");
}

void CandidateLines::AddHostPairs(const ComponentCandidates& rtp, const ComponentCandidates& rtcp, CandidateKind kind)
{
    const std::vector<CandidatePtr> rtcpCandidates = rtcp.CollectLocalCandidates(kind);
    for (const CandidatePtr& rtpCandidate : rtp.CollectLocalCandidates(kind)) {
        const auto partner = std::find_if(rtcpCandidates.begin(), rtcpCandidates.end(), [&](const CandidatePtr& other) {
            return other->GetAddrPort().m_u32Ip == rtpCandidate->GetAddrPort().m_u32Ip;
        });
        if (partner != rtcpCandidates.end())
            AddPair(rtp, rtpCandidate, rtcp, *partner);
    }
}

void CandidateLines::AddBestPair(const ComponentCandidates& rtp, const ComponentCandidates& rtcp, CandidateKind kind)
{
    const CandidatePtr rtpCandidate = rtp.FindLocalCandidate(kind);
    const CandidatePtr rtcpCandidate = rtcp.FindLocalCandidate(kind);
    if (rtpCandidate && rtcpCandidate)
        return AddPair(rtp, rtpCandidate, rtcp, rtcpCandidate);

    const char* const missing = rtpCandidate ? "RTCP" : rtcpCandidate ? "RTP" : "RTP and RTCP";
    Log(9, "@CQorvaneManager::AddLocalCandidateToSdp # Failing to add Local candidate in sdp for inavailability ",
        missing, " or UDP of valid socket.");
}

void CandidateLines::AddPair(const ComponentCandidates& rtp, const CandidatePtr& rtpCandidate,
                             const ComponentCandidates& rtcp, const CandidatePtr& rtcpCandidate)
{
    const bool rtpAllowed = IsAllowedInPair("RTP", rtp, rtpCandidate);
    const bool rtcpAllowed = IsAllowedInPair("RTCP", rtcp, rtcpCandidate);
    if (!rtpAllowed || !rtcpAllowed)
        return;

    const std::string foundation = std::to_string(m_nNextFoundation++);
    rtpCandidate->SetFoundation(foundation);
    rtcpCandidate->SetFoundation(foundation);
    AddCandidateToSdp(rtp, rtpCandidate);
    AddCandidateToSdp(rtcp, rtcpCandidate);
}

void CandidateLines::AddCandidateToSdp(const ComponentCandidates& component, const CandidatePtr& candidate)
{
    const auto line = [&] { return candidate->GetSdpLine(); };
    if (component.isForbidden(candidate))
        return Log(7, "WARNING @ CQorvaneManager::AddCandidateToSdp() # Found forbidden candidate: ", line);

    Log(9, "@CQorvaneManager::AddCandidateToSdp# adding candidate to sdp: ", line);
    m_vValues.push_back(candidate->GetCandidateAttribute());
}
