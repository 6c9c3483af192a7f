#include "session/Session.h"

#include "Sources/log/Log.h"
#include "Sources/pal/PollArray.h"
#include "Sources/pal/Random.h"
#include "channel/QvChannel.h"
#include "engine/QorvaneManager.h"
#include "engine/QvScheduler.h"
#include "engine/QvSharedObjects.h"
#include "ice/IceSession.h"
#include "session/MediaStream.h"
#include "session/SdpRecord.h"
#include "store/QvServerInfoManager.h"

#include <utility>

namespace {

constexpr uint32_t kTieBreakerLength = 8;
constexpr size_t kMaxSipIdentifierLength = 256;

// A scheduler client has one scheduler, and a session has items on two.
class SessionSchedulerImpl final : public CQvSchedulerClientInterface {
public:
    SessionSchedulerImpl(std::weak_ptr<CSession> session, std::shared_ptr<CQvScheduler> scheduler)
        : m_pSession(std::move(session))
    {
        SetScheduler(std::move(scheduler));
    }
    ~SessionSchedulerImpl() override { CleanUp(); }

    void OnScheduledItemReady(uint32_t type, uintptr_t) override
    {
        if (const auto session = m_pSession.lock())
            session->OnScheduledItemReady(static_cast<ESessionItem>(type));
    }

private:
    const std::weak_ptr<CSession> m_pSession;
};

using GlobalSchedulerImpl = SessionSchedulerImpl;

IceContextPtr MakeIceContext(std::shared_ptr<CQvSharedObjects> sharedObjects)
{
    auto context = std::make_shared<IceContext>();
    context->pMutex = std::make_shared<PAL::Mutex>();
    context->pScheduler = std::make_shared<CQvScheduler>();
    context->pPollArray = std::make_shared<PAL::PollArray>();
    context->pSharedObjects = std::move(sharedObjects);
    return context;
}

} // namespace

CSession::CSession(int32_t sessionId, int32_t storeId, uintptr_t applicationValue,
                   std::shared_ptr<CQvSharedObjects> sharedObjects, PAL::AbortSignalPtr engineShutdown)
    : m_iSessionId(sessionId), m_iStoreId(storeId), m_uApplicationValue(applicationValue),
      m_sTieBreaker(PAL::RandomString(kTieBreakerLength)), m_pSharedObjects(std::move(sharedObjects)),
      m_pEngineShutdown(std::move(engineShutdown)), m_pAbortSignal(PAL::AbortSignal::Create({m_pEngineShutdown})),
      m_pIceContext(MakeIceContext(m_pSharedObjects))
{}

void CSession::Init()
{
    m_pGlobalTimers = std::make_shared<GlobalSchedulerImpl>(weak_from_this(), m_pSharedObjects->m_pScheduler);
    m_pSessionTimers = std::make_shared<SessionSchedulerImpl>(weak_from_this(), m_pIceContext->pScheduler);
}

bool CSession::Close()
{
    if (!m_bOpen.exchange(false))
        return false;
    Log(6, "INFO @ CSession::ResetCloseSessionEvent() # Close session event set now.");
    m_pAbortSignal->Raise();

    PAL::Critical_Section lock(GetIceMutex());
    StopIceProcessingThread();
    RemoveAllScheduledItems();
    RemoveIceSessionCollection();
    for (const StreamPtr& stream : GetMediaStreams())
        RemoveMediaStream(stream);
    return true;
}

void CSession::RemoveAllScheduledItems()
{
    for (const IceSessionPtr& iceSession : m_vIceSessions)
        iceSession->RemoveAllScheduledItems();
    for (const StreamPtr& stream : m_vMediaStreams) {
        for (const auto& channel : stream->GetChannels())
            channel->RemoveScheduledItems();
    }
    Log(9, "Removing scheduled items of Session");
    m_pGlobalTimers->RemoveAllScheduledItems();
    m_pSessionTimers->RemoveAllScheduledItems();
}

void CSession::OnScheduledItemReady(ESessionItem item)
{
    PAL::Critical_Section lock(GetIceMutex());
    if (!IsOpen())
        return;
    switch (item) {
    case ESessionItem::ConfirmCandidates: return ConfirmIceCandidates();
    case ESessionItem::SessionInfoReport: return SendSessionInfoReport();
    case ESessionItem::StopIceThread: return StopIceThreadIfSettled();
    }
}

std::shared_ptr<CQvServerInfoManager> CSession::GetStore(int32_t storeId) const
{
    return m_pSharedObjects->m_pManager->GetServerStore(storeId);
}

std::shared_ptr<CQvHttpProxyInfo> CSession::GetHttpProxyInfo() const
{
    const auto store = GetStore();
    return store ? store->GetHttpProxyInfo() : nullptr;
}

LocationProfile CSession::GetLocationProfile() const
{
    PAL::Critical_Section lock(m_AttributeMutex);
    return m_LocationProfile;
}

void CSession::SetLocationProfile(const LocationProfile& profile)
{
    PAL::Critical_Section lock(m_AttributeMutex);
    m_LocationProfile = profile;
}

std::string CSession::GetSipCallIdentifier() const
{
    PAL::Critical_Section lock(m_AttributeMutex);
    return m_sSipCallIdentifier;
}

std::string CSession::GetSipDialogIdentifier() const
{
    PAL::Critical_Section lock(m_AttributeMutex);
    return m_sSipDialogIdentifier;
}

bool CSession::SetSipIdentifier(const std::string& callId, const std::string& dialogId)
{
    const bool callIdFits = callId.size() <= kMaxSipIdentifierLength;
    const bool dialogIdFits = dialogId.size() <= kMaxSipIdentifierLength;
    if (!callIdFits && !dialogIdFits) {
        Log(6, "CSession::SetSipIdentifier() dose not set Sip Call Identifier && Sip Dialog Identifier.");
        return false;
    }
    if (!callIdFits)
        Log(6, "CSession::SetSipIdentifier() Error set. Dose not set Sip Call Identifier.");
    if (!dialogIdFits)
        Log(6, "CSession::SetSipIdentifier() Error set. Dose not set Sip Dialog Identifier.");

    PAL::Critical_Section lock(m_AttributeMutex);
    if (callIdFits)
        m_sSipCallIdentifier = callId;
    if (dialogIdFits)
        m_sSipDialogIdentifier = dialogId;
    return true;
}

std::string CSession::GetDescription() const
{
    PAL::Critical_Section lock(m_AttributeMutex);
    return m_sDescription;
}

void CSession::SetDescription(const std::string& description)
{
    PAL::Critical_Section lock(m_AttributeMutex);
    m_sDescription = description;
}

bool CSession::IsIbmMode() const
{
    const IceSessionPtr iceSession = GetSuccessAnswerIceSession();
    return iceSession && iceSession->IsIbmMode();
}

const SdpSessionInfo* CSession::GetSdpSessionInfo() const
{
    PAL::Critical_Section lock(m_AttributeMutex);
    return m_pSdpRecord && !m_bSdpRecordHidden ? &m_pSdpRecord->GetInfo() : nullptr;
}

void CSession::SetSdpSessionInfo(std::shared_ptr<const SdpRecord> record)
{
    PAL::Critical_Section lock(m_AttributeMutex);
    m_pSdpRecord = std::move(record);
    m_bSdpRecordHidden = false;
}

void CSession::HideSdpSessionInfo()
{
    PAL::Critical_Section lock(m_AttributeMutex);
    m_bSdpRecordHidden = true;
}

std::shared_ptr<CQvChannel> CSession::GetEventChannel() const
{
    PAL::Critical_Section lock(m_AttributeMutex);
    return m_pEventChannel;
}

void CSession::SetEventChannel(std::shared_ptr<CQvChannel> channel)
{
    // Swapped, so that the previous channel is let go outside the lock.
    PAL::Critical_Section lock(m_AttributeMutex);
    m_pEventChannel.swap(channel);
}

bool CSession::SendEventCode(int32_t event)
{
    const auto channel = GetEventChannel();
    if (!channel || !IsOpen())
        return false;
    channel->SendTo({reinterpret_cast<const uint8_t*>(&event), sizeof event}, std::nullopt, 0);
    return true;
}

void CSession::SendChannelEvent(int32_t event, int32_t channel)
{
    if (SendEventCode(event))
        m_pSharedObjects->m_pManager->SendEvent(event, channel, m_iStoreId);
}

void CSession::SendSDPEvent(int32_t event)
{
    Log(3, "CSession::SendSDPEvent: ", event, ", session ID = ", m_iSessionId);
    SendEventCode(event);
}
