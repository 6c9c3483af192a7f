// Regular nomination by the controlling side (RFC 5245 section 8.1.1.1), and the completion of a medium.
#include "ice/IceMedia.h"

#include "engine/QvSharedObjects.h"
#include "engine/VNSelect.h"
#include "ice/IceSession.h"

#include <algorithm>

namespace {

constexpr char kWhere[] = "@ IceMedia::CheckIceCheckCompletion() # ";

} // namespace

void IceMedia::CheckIceCheckCompletion()
{
    if (!m_bController || Nominate())
        CompleteIfAllComponentsHave();
}

// Takes the best valid RTP pair that has an RTCP partner, if it needs one. True once the peer has confirmed them.
bool IceMedia::Nominate()
{
    const ComponentPtr rtp = GetComponent(kRtpComponentId);
    const ComponentPtr rtcp = GetComponent(kRtcpComponentId);
    const auto refuse = [](const char* reason) {
        Log(4, "ERROR ", kWhere, reason);
        return false;
    };
    if (m_components.empty())
        return refuse("No component exists.");
    if (!rtp || !rtp->GetValidList())
        return refuse("VALID LIST for RTP component not found.");
    if (rtcp && !rtcp->GetValidList())
        return refuse("VALID LIST for RTCP component not found.");

    for (const IceCheckPtr& rtpPair : rtp->GetValidList()->GetChecks()) {
        Log(6, kWhere, "RTP valid list candidate:\n", Describe(*rtpPair), "component count = ", m_components.size());
        if (!rtcp)
            return NominatePairs(*rtp, rtpPair, nullptr);
        const IceCheckPtr rtcpPair = rtp->GetChannel()->IsMsOcsMode()
                                         ? rtcp->GetValidList()->FindCheckByFoundation(rtpPair->GetFoundation())
                                         : rtcp->GetValidList()->FindSimilarCheck(*rtpPair);
        if (rtcpPair) {
            Log(6, kWhere, "RTCP valid list candidate:\n", Describe(*rtcpPair));
            return NominatePairs(*rtp, rtpPair, rtcpPair);
        }
    }
    return false;
}

bool IceMedia::NominatePairs(IceComponent& rtp, const IceCheckPtr& rtpPair, const IceCheckPtr& rtcpPair)
{
    if (rtpPair->IsFavored() && (!rtcpPair || rtcpPair->IsFavored()))
        return true;
    if (rtp.MayWaitForBetterCandidate() && IsAnyHigherPairCandidateICECheckPending(rtp, rtpPair)) {
        rtp.ScheduleWaitForBetterCandidate();
    } else if (rtcpPair) {
        for (const IceCheckPtr& pair : {rtpPair, rtcpPair}) {
            if (pair->IsFavored() || pair->IsUseCandidateSent())
                continue;
            if (IsSuccessAnswerSdpReceived())
                pair->SendUseCandidate();
            else
                Log(6, kWhere, "200 OK is not received, so USE-CANDIDATE could not be sent.");
        }
    } else if (IsSuccessAnswerSdpReceived()) {
        rtpPair->SendUseCandidate();
    } else {
        Log(4, "ERROR ", kWhere, "200 Ok is not received, so USE-CANDIDATE could NOT be sent.");
    }
    return false;
}

bool IceMedia::IsAnyHigherPairCandidateICECheckPending(const IceComponent& rtp, const IceCheckPtr& check) const
{
    constexpr char kPrefix[] = "@ IceMedia::IsAnyHigherPairCandidateICECheckPending() # ";
    if (!rtp.GetCheckList())
        return false;
    for (const IceCheckPtr& higher : rtp.GetCheckList()->GetChecks()) {
        if (higher == check) {
            Log(6, kPrefix, "No need to wait for better candidate while ICE check succedded for ", Describe(*check));
            return false;
        }
        const EIceCheckState state = higher->GetStoredState();
        if (state != EIceCheckState::Frozen && state != EIceCheckState::Failed) {
            Log(6, kPrefix, "Wait for better candidate while ICE check succedded for", Describe(*check),
                " Pending for: ", Describe(*higher), " Pending State:", state);
            return true;
        }
    }
    return false;
}

void IceMedia::CompleteIfAllComponentsHave()
{
    if (!std::all_of(m_components.begin(), m_components.end(),
                     [](const ComponentPtr& component) { return component->IsIceCheckCompleted(); }))
        return;
    for (const ComponentPtr& component : m_components)
        m_pContext->pSharedObjects->m_pVNSelect->AddEvents(component->GetChannelId(), EQvSelectWritable);
    m_bIceCheckCompleted = true;
    m_pStream->SetIceMedia(shared_from_this());
    if (const auto session = m_pParentIceSession.lock())
        session->CheckIceCheckCompletion();
}
