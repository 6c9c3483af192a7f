// From a remote SDP to the first checks, or to a connection without ICE.
#include "ice/IceSession.h"

#include "Sources/relay/ESocket.h"
#include "ice/IceCandidateList.h"
#include "ice/IceMedia.h"
#include "stun/StunMessage.h"

#include <utility>

namespace {

constexpr char kWhere[] = "@ IceSession:Connect() # ";

// Far enough to open this side's NAT, and not far enough for the peer's NAT to take offence.
constexpr int kNatOpeningTtl = 2;

// Sends to every valid server reflexive candidate, or, if there is none, to the last valid host
// candidate. With two host candidates and one server reflexive, only the latter gets a packet;
// with the two host ones alone, the second does. A stream socket is left out because the opening
// is made by single datagrams.
void OpenNat(const IceComponent& component, std::span<const uint8_t> packet)
{
    const auto socket = component.GetChannel()->GetUdpRelaySocket();
    if (!socket || socket->IsStream() || component.GetChannel()->GetOption0Flag())
        return;
    bool hasServerReflexive = false;
    CandidatePtr lastHost;
    for (const CandidatePtr& candidate : component.GetRemoteCandidates()) {
        if (!candidate->GetAddrPort().IsValid())
            continue;
        if (candidate->GetType() == ECandidateType::ServerReflexive) {
            // ESocket::OpenConduit would pause after the packet, with the ICE mutex held and the first check waiting.
            const IpPortPair address = candidate->GetAddrPort();
            socket->SendToWithTtl(packet, address.m_u32Ip, address.m_u16Port, kNatOpeningTtl);
            hasServerReflexive = true;
        } else if (candidate->GetType() == ECandidateType::Host) {
            lastHost = candidate;
        }
    }
    if (lastHost && !hasServerReflexive)
        socket->SendToRawWithBuffering(packet, lastHost->GetAddrPort());
}

std::function<void()> InSequence(std::vector<std::function<void()>> steps)
{
    // The closure owns the steps and what they captured, so it can be run after the function that
    // built it has returned. With no steps it does nothing.
    return [steps = std::move(steps)] {
        for (const auto& step : steps)
            step();
    };
}

} // namespace

// The order matters. Old remote candidates are cleared before the SDP is parsed, and early peer
// reflexive ones are added after that, or they would be cleared too. Refused media leave before
// DoesPeerUseIce judges those that remain. Reporting is allowed again before the last completion
// check, which would otherwise stay silent.
std::function<void()> IceSession::Connect(const IceRemoteSdp& sdp, bool offerer, EQvServerStoreMode storeMode)
{
    const auto owner = m_pSession.lock();
    // An empty step rather than a null function, so the caller can run the result without testing
    // it.
    if (!owner)
        return [] {};
    m_bIceCheckFailureReported = false;
    for (const MediaPtr& media : m_vIceMedia)
        media->ClearRemoteCandidates();
    const bool sdpIndicatesIce = ParseRemoteSDP(sdp);
    if (offerer)
        AddEarlyPeerReflexiveCandidates();
    RemoveRefusedMedia();
    if (!sdpIndicatesIce) {
        Log(6, kWhere, "Received Non-ICE SDP");
        if (storeMode == EQvStoreModeIbm)
            m_bIbmMode = m_bNonIceIbmPeer = true;
    }
    m_bIceInUse = sdpIndicatesIce && DoesPeerUseIce(offerer);
    for (const MediaPtr& media : m_vIceMedia)
        media->SetDefaultRemoteCandidates();

    auto remainder = m_bIceInUse ? ConnectWithIce(*owner, offerer, storeMode) : ConnectWithoutIce(offerer);
    m_bReportIceCompletion = true;
    m_bCompletionHeldUntilConnect = false;
    // This SDP may have refused the one medium that the others were waiting for.
    if (m_bChecking)
        CheckIceCheckCompletion();
    return remainder;
}

// The peer can send checks as soon as it has the offer, so they may arrive before its answer.
// Candidates learned that way need not be listed in the SDP.
void IceSession::AddEarlyPeerReflexiveCandidates()
{
    for (const MediaPtr& media : m_vIceMedia) {
        for (const auto& component : media->GetComponents()) {
            if (const CandidatePtr& candidate = component->GetEarlyRemotePeerCandidate()) {
                component->AddRemoteCandidate(candidate);
                Log(6, kWhere, "Added prflx candidate: ", candidate->GetSdpLine());
            }
        }
    }
}

void IceSession::RemoveRefusedMedia()
{
    const auto isRefused = [](const IceMedia& media) { return media.GetDefaultRemotePort() == 0; };
    // Remove erases from m_vIceMedia, so the search starts afresh each time instead of going on
    // with invalid iterators.
    while (const MediaPtr media = FindFirst(m_vIceMedia, isRefused)) {
        Remove(media);
        m_bRemoteChannelDoesNotExist = true;
    }
}

// An offerer needs only one medium left. An answerer also needs each medium's m= and c= address
// among the candidates: a mismatch suggests that something on the way rewrote the SDP, and a
// single one turns ICE off for the whole session. Without media the result is false either way.
bool IceSession::DoesPeerUseIce(bool offerer) const
{
    if (offerer) {
        Log(6, kWhere, "Offer..");
        return !m_vIceMedia.empty();
    }
    for (size_t i = 0; i < m_vIceMedia.size(); ++i) {
        Log(6, kWhere, "Answer..");
        if (!m_vIceMedia[i]->IsMcLineInRemoteCandidates()) {
            Log(5, "WARNING ", kWhere, "m/c line mismatch for remote (offerer) SDP in media #", i + 1);
            return false;
        }
    }
    return !m_vIceMedia.empty();
}

std::function<void()> IceSession::ConnectWithoutIce(bool offerer)
{
    Log(6, kWhere, "SDP does not indicate ICE support");
    m_eRole = IceRole::Controlled;
    // An earlier SDP of this peer may have started checks.
    if (std::exchange(m_bChecking, false))
        RemoveAllScheduledItems();
    // Connecting is only collected here, not done, because the caller still holds the ICE mutex.
    std::vector<std::function<void()>> steps;
    for (const MediaPtr& media : m_vIceMedia) {
        for (auto& connect : media->NonIceConnect())
            steps.push_back(std::move(connect));
    }
    // The exchange stands last, so the flag is used up only when the request is really added. A
    // later answer then adds no second one.
    if (offerer && m_bNonIceIbmPeer && !std::exchange(m_bUpdatedOfferRequested, true))
        steps.push_back([self = GetSelf()] { self->RequestUpdatedOffer(); });
    return InSequence(std::move(steps));
}

void IceSession::RequestUpdatedOffer()
{
    // Runs after the caller has released the mutex, so it takes the lock itself. Close may have
    // come in between, so the owner is looked up again.
    PAL::Critical_Section lock(m_pContext->pMutex);
    if (const auto owner = m_pSession.lock())
        owner->SendEvent(EQvEventICENeedUpdatedOffer);
}

std::function<void()> IceSession::ConnectWithIce(IceSessionOwner& owner, bool offerer, EQvServerStoreMode storeMode)
{
    Log(6, kWhere, "SDP indicates ICE support, session ID = ", owner.GetSessionId());
    // Must precede the loop, because Start is given the role.
    ChooseRole(offerer);
    Log(6, "proactive value :: ", owner.IsProactiveSelection() ? 1 : 0);

    std::vector<std::function<void()>> waits;
    bool firstStart = false;
    for (const MediaPtr& media : m_vIceMedia) {
        if (!media->IsBandwidthAvailable())
            continue;
        // This and the next line ask about the medium as it was before Start.
        firstStart |= !media->IsIceStarted();
        const bool pairsAreNamed = !offerer && !media->NeedsFreshChecks() && media->IsRemoteCandidatesReceived();
        media->Start(offerer, m_eRole == IceRole::Controller, owner.IsProactiveSelection());
        // Such a medium keeps its running checks and gets no new check list. The wait is handed
        // back to the caller, and the captured pointer keeps the medium alive until then.
        if (pairsAreNamed) {
            waits.push_back([media] { media->HandleReceivedRemoteCandidates(); });
            continue;
        }
        // Otherwise BeginChecking would leave m_bChecking false, and the tick would return before
        // starting any check.
        if (media->IsIceRestartEnabled())
            m_bIceCheckCompletionReported = false;
        media->MakeCheckLists();
        if (offerer)
            media->StartTriggerChecksForEarlyPrflx();
    }
    // An SDP that only updates started media sends none. One medium starting for the first time is
    // enough to send them for all.
    if (firstStart && storeMode != EQvStoreModeIbm) {
        Log(9, kWhere, "Sending Invalid STUN packets over all media streams");
        SendInvalidStunPackets();
    }
    StartFirstChecks(owner);
    return InSequence(std::move(waits));
}

// An SDP that only updates running checks must not undo the outcome of a role conflict (RFC 5245 section 5.2).
void IceSession::ChooseRole(bool offerer)
{
    // The role belongs to the session, so one medium that needs fresh checks has it chosen again
    // for all. A lite peer cannot control, so this side does, even as the answerer.
    if (FindFirst(m_vIceMedia, [](const IceMedia& media) { return media.NeedsFreshChecks(); }))
        ApplyMyRole(offerer || m_bRemoteIceLite ? IceRole::Controller : IceRole::Controlled, true);
}

// No agent answers a message of type 0.
void IceSession::SendInvalidStunPackets()
{
    CBaseStunMessage message;
    message.Start(EStunUnknownMessage);
    message.SetAttribute(EStunInvalidAttribute, std::string_view("InvalidAttribute"));
    const std::vector<uint8_t> packet = message.Encode();
    for (const MediaPtr& media : m_vIceMedia) {
        for (const auto& component : media->GetComponents())
            OpenNat(*component, packet);
    }
}

void IceSession::StartFirstChecks(IceSessionOwner& owner)
{
    constexpr char kNotProceeding[] = " for current ICE media. Not proceeding to move an ICE check to waiting state.";
    Log(3, kWhere, "Move highest priority check in first media stream from frozen to waiting and perform check");
    bool needsPacing = false;
    for (const MediaPtr& media : m_vIceMedia) {
        if (media->IsIceCheckCompleted()) {
            Log(6, kWhere, "ICE check found complete", kNotProceeding);
        } else if (!media->IsBandwidthAvailable()) {
            Log(6, kWhere, "Bandwidth found unavailable", kNotProceeding);
        } else {
            BeginChecking(owner);
            const IceCheckPtr first = media->MoveOneIceCheckFromFrozenToWaitingAndPerformCheck();
            // The other foundations of this component are only made Waiting; the tick starts them
            // later, at its own pace.
            if (first)
                media->MoveIceChecksWithSameComponentDifferentFoundationToWaiting(
                    first->GetLocalCandidate()->GetComponentId(), first->GetFoundation());
            // Waiting checks without a new first one need pacing only if no tick is pending, since
            // a pending tick will reach them.
            needsPacing |= first || (media->HasWaitingChecks() && m_nPendingTicks == 0);
        }
    }
    // Called once after the loop, because each call schedules a tick and each tick schedules its
    // successor. A call per medium would multiply the pace.
    if (needsPacing)
        StartPacing(owner);
}
