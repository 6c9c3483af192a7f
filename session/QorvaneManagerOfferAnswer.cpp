// The manager's operations that drive a session's offer/answer exchange (RFC 3264).
#include "engine/QorvaneManager.h"

#include "Sources/pal/WorkerGroup.h"
#include "channel/QvChannel.h"
#include "engine/QvSharedObjects.h"
#include "ice/IceRemoteSdp.h"
#include "ice/IceUtil.h"
#include "session/MediaStream.h"
#include "session/SdpBuilder.h"
#include "session/SdpRecord.h"
#include "session/Session.h"
#include "store/QvServerInfoManager.h"

#include <algorithm>

namespace {

void LogRemoteSdp(const char* operation, const char* heading, int32_t session, const std::string& peerId,
                  const std::string& sdp)
{
    Log(6, "@ CQorvaneManager::", operation, "() # Peer Id = ", peerId, ", session ID = ", session);
    Log(6, heading);
    Log(6, [&] { return IceMaskPasswords(sdp); });
}

// Blocks while the candidates' names are looked up. A text without an m= line is no SDP, and gives nothing: taken at
// its word, it would refuse every medium.
std::optional<IceRemoteSdp> ReadRemoteSdp(const CSession& session, const std::string& text)
{
    IceRemoteSdp sdp(text, session.GetStore().get(), session.GetAbortSignal());
    if (sdp.GetMediaSections().empty())
        return std::nullopt;
    return sdp;
}

void ParseSDPForAddresses(CSession& session, const IceRemoteSdp& offer, const std::string& peerId)
{
    if (session.ParseRemoteSDPForAddresses(offer, peerId))
        return;
    Log(6, "@ CQorvaneManager::ParseSDPForAddresses() # Found non-ICE SDP, disabling CAC for this session.");
    session.DisableBandwidthManagement();
}

// When no medium has bandwidth the application is to refuse the call as a whole, so all of them stay.
void RemoveMediaWithoutBandwidth(CSession& session)
{
    if (!session.IsBandwidthAvailable())
        return;
    for (const auto& stream : session.GetMediaStreams()) {
        if (stream->IsBandwidthAvailable())
            continue;
        Log(6, stream->GetMediaName(), " removed due to insufficient bandwidth.");
        session.RemoveMediaStreamAndNotify(stream);
    }
}

// The first build gathers what the checks need. The second says what has become of the offer: which media are left,
// and whether ICE is used.
SdpRecordPtr BuildAnswer(CSession& session, const SdpConstructionJob& job, const CandidatePreferenceOrder& order)
{
    LogRemoteSdp("MakeAnswer", "Make Answer Input:============>", session.GetSessionId(), job.peerId, job.remoteSdp);
    const std::optional<IceRemoteSdp> offer = ReadRemoteSdp(session, job.remoteSdp);
    if (!offer)
        return nullptr;

    constexpr bool kIsOffer = false;
    constexpr bool kRemoteIsAnswer = false;
    constexpr bool kIsFinal = true;
    ParseSDPForAddresses(session, *offer, job.peerId);
    if (!BindSession(session, kIsOffer, order) || !session.Connect(*offer, kRemoteIsAnswer, kIsFinal, job.peerId))
        return nullptr;

    SdpRecordPtr answer;
    if (!session.IsIceInUse()) {
        Log(6, "@ CQorvaneManager::MakeAnswer() # MakeNonIceSDP()...");
        answer = MakeNonIceSDP(session);
    } else {
        Log(6, "@ CQorvaneManager::MakeAnswer() # BindSession()...");
        answer = BindSession(session, kIsOffer, order);
    }
    // Either build has written the answer by now, and it stays as written: what has no bandwidth leaves the session
    // afterwards, and the application learns it from the events.
    RemoveMediaWithoutBandwidth(session);
    return answer;
}

} // namespace

const SdpSessionInfo* CQorvaneManager::ConstructSdp(CSession& session, const SdpConstructionJob& job)
{
    const SdpConstructionQueue::Scope underWay(session.GetSdpConstructions());
    SdpRecordPtr record;
    {
        PAL::Critical_Section lock(session.GetBuildMutex());
        const CandidatePreferenceOrder order = GetDefaultCandidatePreferenceOrder();
        record = job.isOffer ? BindSession(session, true, order) : BuildAnswer(session, job, order);
        if (record)
            session.SetSdpSessionInfo(record);
        else if (!job.isOffer)
            Log(6, "@ CQorvaneManager::MakeAnswer() # return empty.");
    }
    // The handlers of the build's events have run by now, and may have closed the session or replaced the record.
    const SdpSessionInfo* const current = session.IsOpen() ? session.GetSdpSessionInfo() : nullptr;
    return record && current == &record->GetInfo() ? current : nullptr;
}

const SdpSessionInfo* CQorvaneManager::MakeOffer(int32_t sessionId)
{
    if (const auto session = FindSession(sessionId))
        return ConstructSdp(*session, {});
    if (const ChannelPtr channel = GetChannel(sessionId))
        channel->SetLastError(EQvErrorNoSession);
    else
        Log(6, "Output:============>");
    return nullptr;
}

const SdpSessionInfo* CQorvaneManager::MakeAnswer(int32_t sessionId, const std::string& remoteOffer,
                                                  const std::string& peerId)
{
    if (const auto session = FindSession(sessionId))
        return ConstructSdp(*session, {.isOffer = false, .remoteSdp = remoteOffer, .peerId = peerId});
    Log(2, "@ CQorvaneManager::MakeAnswer() # No need to process the answer. Session already closed for channel ",
        sessionId);
    return nullptr;
}

void CQorvaneManager::MakeOfferAsync(int32_t session)
{
    SDPGenerationThreadStarter(session, {});
}

void CQorvaneManager::MakeAnswerAsync(int32_t session, const std::string& remoteOffer, const std::string& peerId)
{
    SDPGenerationThreadStarter(session, {.isOffer = false, .remoteSdp = remoteOffer, .peerId = peerId});
}

void CQorvaneManager::SDPGenerationThreadStarter(int32_t sessionId, SdpConstructionJob job)
{
    const auto session = FindSession(sessionId);
    if (!session)
        return;
    const int32_t event = job.isOffer ? EQvEventOfferSDPAvailable : EQvEventAnswerSDPAvailable;
    if (!session->GetSdpConstructions().Push(std::move(job)))
        return;
    if (m_pSharedObjects->m_pWorkers->Start([this, session] { SDPGenerationThread(*session); }))
        return;

    session->GetSdpConstructions().Abandon();
    session->HideSdpSessionInfo();
    session->SendSDPEvent(event);
}

void CQorvaneManager::SDPGenerationThread(CSession& session)
{
    const SdpConstructionQueue::Scope underWay(session.GetSdpConstructions());
    while (const std::optional<SdpConstructionJob> job = session.GetSdpConstructions().Pop()) {
        if (!session.IsOpen())
            continue;
        // The event comes either way, and the application must not take the previous record for the new one.
        if (!ConstructSdp(session, *job))
            session.HideSdpSessionInfo();
        if (!job->isOffer)
            Log(3, "Session: Sending event EQvEventAnswerSDPAvailable*********************");
        session.SendSDPEvent(job->isOffer ? EQvEventOfferSDPAvailable : EQvEventAnswerSDPAvailable);
    }
}

bool CQorvaneManager::ProcessAnswer(int32_t sessionId, const std::string& remoteSdp, bool isFinal,
                                    const std::string& peerId)
{
    LogRemoteSdp("ProcessAnswer", "Process Answer Input:============>", sessionId, peerId, remoteSdp);
    const auto session = FindSession(sessionId);
    if (!session)
        return false;

    const SdpConstructionQueue::Scope underWay(session->GetSdpConstructions());
    PAL::Critical_Section lock(session->GetBuildMutex());
    const std::optional<IceRemoteSdp> answer = ReadRemoteSdp(*session, remoteSdp);
    constexpr bool kRemoteIsAnswer = true;
    return answer && session->Connect(*answer, kRemoteIsAnswer, isFinal, peerId);
}

void CQorvaneManager::MarkSuccessAnswerSent(int32_t sessionId)
{
    if (const auto session = FindSession(sessionId))
        session->MarkSuccessAnswerSent();
    else if (!GetChannel(sessionId))
        Log(4, "ERROR @ CQorvaneManager::MarkSuccessAnswerSent() # Event channel with session ID ", sessionId,
            " not available.");
}

const SdpSessionInfo* CQorvaneManager::GetSessionSDP(int32_t sessionId) const
{
    const auto session = FindSession(sessionId);
    return session ? session->GetSdpSessionInfo() : nullptr;
}

void CQorvaneManager::SetDefaultCandidatePreferenceOrder(const uint32_t* codes, int32_t count, bool updatedOfferPolicy)
{
    std::vector<uint32_t> kept(codes, codes + (codes ? std::clamp(count, 0, kQvMaxCandidatePreferences) : 0));
    std::string keptText;
    for (const uint32_t code : kept)
        keptText += JoinText(code, " ");
    Log(6, "@ CQorvaneManager::SetDefaultCandidatePreferenceOrder() # Size of preference order list = ", count);
    Log(6, "@ CQorvaneManager::SetDefaultCandidatePreferenceOrder() # Given preference order for default candidate: ",
        keptText);

    PAL::Critical_Section lock(m_SessionMutex);
    m_CandidatePreferenceOrder = std::move(kept);
    m_bUpdatedOfferOnlyOnChange = updatedOfferPolicy;
}

void CQorvaneManager::ClearDefaultCandidatePreferenceOrder()
{
    PAL::Critical_Section lock(m_SessionMutex);
    m_CandidatePreferenceOrder.reset();
    m_bUpdatedOfferOnlyOnChange = false;
}

CandidatePreferenceOrder CQorvaneManager::GetDefaultCandidatePreferenceOrder() const
{
    PAL::Critical_Section lock(m_SessionMutex);
    return m_CandidatePreferenceOrder;
}
