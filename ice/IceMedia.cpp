#include "ice/IceMedia.h"

#include "Sources/pal/Clock.h"
#include "Sources/pal/Event.h"
#include "ice/IceCandidateList.h"
#include "ice/IceSession.h"
#include "store/QVWUtil.h"

namespace {

// The life of a check. A direct TCP check has no time-out, so the wait for one needs its own.
constexpr int64_t kNamedCheckTimeoutMs = 7900;
constexpr int kNamedCheckWaitSliceMs = 100;

// False for a medium without an RTP component.
template <typename Test>
bool HoldsForRtpAndRtcp(const IceMedia& media, Test test)
{
    const auto rtp = media.GetComponent(kRtpComponentId);
    const auto rtcp = media.GetComponent(kRtcpComponentId);
    return rtp && test(*rtp) && (!rtcp || test(*rtcp));
}

} // namespace

IceMedia::IceMedia(IceContextPtr context, std::weak_ptr<IceSession> session,
                   std::shared_ptr<IceMediaLocalInfoManager> stream)
    : m_pContext(std::move(context)), m_pParentIceSession(std::move(session)), m_pStream(std::move(stream))
{}

void IceMedia::Close()
{
    m_pStream->ResetIceMedia(this);
    while (!m_components.empty())
        Remove(m_components.front()->GetComponentId());
}

void IceMedia::Add(IceComponentChannel channel)
{
    const auto component = std::make_shared<IceComponent>(m_pContext, std::move(channel), weak_from_this(), m_pStream);
    const auto position = std::find_if(m_components.begin(), m_components.end(), [&](const ComponentPtr& other) {
        return other->GetComponentId() > component->GetComponentId();
    });
    {
        PAL::Critical_Section lock(m_leafMutex);
        m_components.insert(position, component);
    }
    component->Open();
}

void IceMedia::Remove(uint16_t componentId)
{
    const ComponentPtr component = GetComponent(componentId);
    if (!component)
        return;
    component->Close();
    PAL::Critical_Section lock(m_leafMutex);
    std::erase(m_components, component);
}

int32_t IceMedia::GetComponentCount() const
{
    PAL::Critical_Section lock(m_leafMutex);
    return static_cast<int32_t>(m_components.size());
}

IceMedia::ComponentPtr IceMedia::GetComponent(uint16_t id) const
{
    PAL::Critical_Section lock(m_leafMutex);
    return FindFirst(m_components, [&](const IceComponent& component) { return component.GetComponentId() == id; });
}

std::shared_ptr<IceComponentRemoteInfoManager> IceMedia::GetRtpComponentRemoteInfoManager() const
{
    return GetComponent(kRtpComponentId);
}

std::shared_ptr<IceComponentRemoteInfoManager> IceMedia::GetRtcpComponentRemoteInfoManager() const
{
    return GetComponent(kRtcpComponentId);
}

IceMedia::ComponentPtr IceMedia::GetComponentRemoteInfoManager(const std::string& remoteUserFrag,
                                                               const std::string& mediaName, uint16_t componentId) const
{
    return remoteUserFrag == GetRemoteUserFrag() && mediaName == GetMediaName() ? GetComponent(componentId) : nullptr;
}

bool IceMedia::HasSameDescription(const std::string& mediaName, std::span<const int32_t> channelNumbers) const
{
    return mediaName == GetMediaName() &&
           std::equal(
               channelNumbers.begin(), channelNumbers.end(), m_components.begin(), m_components.end(),
               [](int32_t number, const ComponentPtr& component) { return number == component->GetChannelId(); });
}

void IceMedia::ClearRemoteCandidates()
{
    m_previousRemoteCredentials = m_remoteCredentials;
    m_bRemoteCandidatesReceived = false;
    SetDefaultDestination({});
    for (const ComponentPtr& component : m_components)
        component->ClearRemoteCandidates();
}

IceCredentials IceMedia::GetRemoteCredentials() const
{
    PAL::Critical_Section lock(m_leafMutex);
    return m_remoteCredentials;
}

void IceMedia::SetRemoteIceUsernamePassword(IceCredentials credentials)
{
    for (const ComponentPtr& component : m_components)
        component->SetRemoteCredentials(credentials);
    PAL::Critical_Section lock(m_leafMutex);
    m_remoteCredentials = std::move(credentials);
}

IceDefaultDestination IceMedia::GetDefaultDestination() const
{
    PAL::Critical_Section lock(m_leafMutex);
    return m_defaultDestination;
}

void IceMedia::SetDefaultDestination(IceDefaultDestination destination)
{
    PAL::Critical_Section lock(m_leafMutex);
    m_defaultDestination = std::move(destination);
}

bool IceMedia::AddRemoteCandidate(const CandidatePtr& candidate)
{
    const ComponentPtr component = GetComponent(candidate->GetComponentId());
    if (component)
        component->AddRemoteCandidate(candidate);
    return component != nullptr;
}

void IceMedia::SetRemoteCandidates(const std::vector<CRemoteCandidate>& entries)
{
    for (const CRemoteCandidate& entry : entries) {
        if (const ComponentPtr component = GetComponent(static_cast<uint16_t>(entry.componentId)))
            component->SetReceivedRemoteCandidate(entry);
    }
    m_bRemoteCandidatesReceived = true;
}

void IceMedia::SetDefaultRemoteCandidates()
{
    for (const ComponentPtr& component : m_components)
        component->SetDefaultDestination(GetDefaultRemoteCandidate(component->GetComponentId()));
}

CRemoteCandidate IceMedia::GetDefaultRemoteCandidate(uint16_t componentId) const
{
    const IceDefaultDestination& peer = m_defaultDestination;
    return componentId == kRtpComponentId ? CRemoteCandidate(componentId, peer.ip, peer.port)
                                          : CRemoteCandidate(componentId, peer.rtcpIp, peer.rtcpPort);
}

// RFC 5245 section 5.1: a default that is no candidate was rewritten on the way by something that knows no ICE.
bool IceMedia::IsMcLineInRemoteCandidates() const
{
    return HoldsForRtpAndRtcp(*this, [this](const IceComponent& component) {
        const CRemoteCandidate destination = GetDefaultRemoteCandidate(component.GetComponentId());
        return FindFirst(component.GetRemoteCandidates(),
                         [&](const CCandidate& candidate) { return destination == candidate; }) != nullptr;
    });
}

void IceMedia::HandleReceivedRemoteCandidates()
{
    const PAL::Deadline deadline(kNamedCheckTimeoutMs);
    while (const ComponentPtr component = FindComponentWithRunningNamedCheck()) {
        if (deadline.HasPassed())
            return;
        component->GetCheckEvent().Wait(kNamedCheckWaitSliceMs);
    }
}

IceMedia::ComponentPtr IceMedia::FindComponentWithRunningNamedCheck()
{
    PAL::Critical_Section lock(m_pContext->pMutex);
    ComponentPtr running;
    for (const ComponentPtr& component : m_components) {
        if (m_bIceStarted && !component->HandleReceivedRemoteCandidate())
            running = component;
    }
    return running;
}

std::vector<std::function<void()>> IceMedia::NonIceConnect() const
{
    std::vector<std::function<void()>> connects;
    if (m_defaultDestination.ip.empty()) {
        Log(4, "ERROR @ IceMedia::NonIceConnect() # IP of peer's default candidate found empty.");
        return connects;
    }
    for (const ComponentPtr& component : m_components) {
        const CRemoteCandidate peer = GetDefaultRemoteCandidate(component->GetComponentId());
        // Linux would deliver what is sent to the unspecified address to this host.
        if (peer.port == 0 || peer.address == kUnspecifiedHost)
            continue;
        const std::string target =
            MakeServerEntry(EQvServerLabel::Public, peer.address, peer.port, EQvServerTransport::Udp);
        connects.push_back([channel = component->GetChannel(), target] { channel->Connect(target); });
    }
    return connects;
}

void IceMedia::Start(bool offer, bool controller, bool proactive)
{
    if (NeedsFreshChecks())
        EnableIceRestart();
    m_bOffer = offer;
    m_bController = controller;
    m_bProactiveSelection = proactive;
    m_bIceStarted = true;
}

void IceMedia::SetController(bool controller)
{
    if (!m_bIceStarted)
        m_bController = controller;
}

void IceMedia::ApplyRole(bool controller, bool recomputePriorities)
{
    m_bController = controller;
    for (const ComponentPtr& component : m_components) {
        if (recomputePriorities)
            component->SetControllerAndRecomputePriorities(controller);
        else
            component->SetRole(controller);
    }
}

bool IceMedia::MakeCheckLists()
{
    const bool restart = m_bIceRestart.exchange(false);
    if (restart || !m_bIceStarted)
        m_bIceCheckCompleted = false;
    if (!m_bIceStarted)
        return false;
    for (const ComponentPtr& component : m_components)
        component->MakeCheckLists({m_bOffer, m_bController, m_bProactiveSelection, restart});
    // Kept lists may hold Waiting pairs, which the pacing must go on serving.
    m_bChecksStarted = HasWaitingChecks();
    return true;
}

void IceMedia::StartTriggerChecksForEarlyPrflx()
{
    for (const ComponentPtr& component : m_components) {
        component->StartTriggerCheckForEarlyPrflx();
        component->TakeNoteOfProcessedAnswer();
        m_bChecksStarted = true;
    }
}

void IceMedia::TakeNoteOfSuccessAnswerSdpReceipt()
{
    m_pStream->SetIceMedia(shared_from_this());
    for (const ComponentPtr& component : m_components)
        component->TakeNoteOfSuccessAnswerSdpReceipt();
}

bool IceMedia::AreSelectedPairsDefault() const
{
    return HoldsForRtpAndRtcp(*this, [](const IceComponent& component) { return component.IsSelectedPairDefault(); });
}

void IceMedia::ConfirmIceCandidates()
{
    for (const ComponentPtr& component : m_components)
        component->ConfirmIceCandidates();
}

void IceMedia::ResetScheduledItemOfIceCompletionCheck()
{
    for (const ComponentPtr& component : m_components)
        component->ResetScheduledItemOfIceCompletionCheck();
}

void IceMedia::RemoveAllComponentsScheduledItems()
{
    for (const ComponentPtr& component : m_components)
        component->StopAllChecks();
}

void IceMedia::LogCurrentState() const
{
    for (const ComponentPtr& component : m_components)
        component->LogCurrentState();
}

bool IceMedia::IsSuccessAnswerSdpReceived() const
{
    const auto session = m_pParentIceSession.lock();
    return session && session->IsSuccessAnswerSdpReceived();
}

void IceMedia::NotifyIceCheckFailed()
{
    if (const auto session = m_pParentIceSession.lock())
        session->NotifyIceCheckFailed();
}

void IceMedia::ChangeMyRoleTo(IceRole role)
{
    if (const auto session = m_pParentIceSession.lock())
        session->ChangeMyRoleTo(role);
}
