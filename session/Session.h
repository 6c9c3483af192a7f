// One call: its media streams, one ICE session for each peer, the thread that runs their checks, and its last SDP.
// Owned by its "sevent" channel and ended by Close. Application threads, SDP workers and both polling threads call it;
// an operation takes the ICE mutex itself unless its group says otherwise.
#pragma once

#include "Sources/pal/AbortSignal.h"
#include "Sources/pal/Lock.h"
#include "ice/IceContext.h"
#include "ice/IceInterfaces.h"
#include "session/SdpConstructionQueue.h"

#include <qorvane/Qorvane.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMediaStream;
class CQvChannel;
class CQvSchedulerClientInterface;
class CQvServerInfoManager;
class IceRemoteSdp;
class SdpRecord;
class SessionInfoSender;

// What a channel puts into an MS-TURN bandwidth reservation.
struct LocationProfile {
    uint32_t peerLocation = 2;
    uint32_t selfLocation = 2;
    uint32_t federation = 0;
};

// What GetSessionProperty answers when there is no such session or property.
constexpr uint32_t kNoSessionProperty = 0xFFFFFFFF;

enum class ESessionItem : uint32_t {
    ConfirmCandidates = 1,
    SessionInfoReport = 2,
    StopIceThread = 3,
};

class CSession final : public IceSessionOwner, public std::enable_shared_from_this<CSession> {
public:
    using StreamPtr = std::shared_ptr<CMediaStream>;
    using IceSessionPtr = std::shared_ptr<IceSession>;

    // ---- Life, attributes and events (Session.cpp)

    // Call Init before anything else: it needs the shared pointer that owns the session.
    CSession(int32_t sessionId, int32_t storeId, uintptr_t applicationValue,
             std::shared_ptr<CQvSharedObjects> sharedObjects, PAL::AbortSignalPtr engineShutdown);
    void Init();
    // Cancels a running offer or answer, ends ICE and lets the channels go, without waiting for any thread. False when
    // the session was closed already.
    bool Close();

    // The rest of this group takes leaf locks only, so a channel may call it under its own mutex.
    int32_t GetSessionId() const override { return m_iSessionId; }
    int32_t GetStoreId() const { return m_iStoreId; }
    uintptr_t GetApplicationValue() const { return m_uApplicationValue; }
    const std::string& GetTieBreaker() const { return m_sTieBreaker; }
    bool IsOpen() const { return m_bOpen; }
    // Raised by Close and when the engine shuts down.
    const PAL::AbortSignalPtr& GetAbortSignal() const { return m_pAbortSignal; }
    const std::shared_ptr<PAL::Mutex>& GetIceMutex() const { return m_pIceContext->pMutex; }
    // Held for a whole offer, answer or change of media, gathering and name lookups included. No close takes it.
    PAL::Mutex& GetBuildMutex() { return m_BuildMutex; }
    SdpConstructionQueue& GetSdpConstructions() { return m_SdpConstructions; }
    // Null once that store has been closed.
    std::shared_ptr<CQvServerInfoManager> GetStore() const { return GetStore(m_iStoreId); }
    std::shared_ptr<CQvServerInfoManager> GetStore(int32_t storeId) const;
    std::shared_ptr<CQvHttpProxyInfo> GetHttpProxyInfo() const override;

    LocationProfile GetLocationProfile() const;
    void SetLocationProfile(const LocationProfile& profile);
    std::string GetSipCallIdentifier() const;
    std::string GetSipDialogIdentifier() const;
    // Stores each text that is short enough. False only when neither is.
    bool SetSipIdentifier(const std::string& callId, const std::string& dialogId);
    std::string GetDescription() const;
    void SetDescription(const std::string& description);
    bool IsProactiveSelection() const override { return false; }
    bool IsUpdatedOfferOnlyOnChange() const override { return m_bUpdatedOfferOnlyOnChange; }
    void SetUpdatedOfferOnlyOnChange(bool onlyOnChange) { m_bUpdatedOfferOnlyOnChange = onlyOnChange; }
    // Whether the peer that gave the success answer was found to be an IBM peer.
    bool IsIbmMode() const;

    const SdpSessionInfo* GetSdpSessionInfo() const;
    // Frees the previous record.
    void SetSdpSessionInfo(std::shared_ptr<const SdpRecord> record);
    // GetSdpSessionInfo gives null until the next record, though the application may go on reading the present one.
    void HideSdpSessionInfo();

    std::shared_ptr<CQvChannel> GetEventChannel() const;
    void SetEventChannel(std::shared_ptr<CQvChannel> channel);

    // ---- Events (Session.cpp); under any lock above a channel's

    // The code on the session's channel, then a record on the store's event channel.
    void SendEvent(int32_t event) override { SendChannelEvent(event, m_iSessionId); }
    void SendChannelEvent(int32_t event, int32_t channel);
    // The code alone.
    void SendSDPEvent(int32_t event);

    // ---- Media streams (SessionMedia.cpp)

    // In the order of the m= lines.
    std::vector<StreamPtr> GetMediaStreams() const;
    // The serial counts, from 1, the streams whose name is equal ignoring case. Null when there is none.
    StreamPtr GetMediaStreamByNameAndSerial(const std::string& mediaName, int serial) const;
    // Every ICE session gets the medium too.
    void AddMediaStream(const StreamPtr& stream);
    // The channels stay open, as plain channels.
    bool RemoveMediaStream(const StreamPtr& stream);
    void RemoveMediaStreamAndNotify(const StreamPtr& stream);
    bool IsBandwidthAvailable() const;
    void DisableBandwidthManagement();
    void MarkSuccessAnswerSent();
    // The offerer is the controlling agent.
    void SetOfferer(bool offerer);
    uint32_t GetProperty(int32_t property) const;
    EQvConnectionType GetConnectionType() const;

    // ---- One ICE session for each peer (SessionPeers.cpp)

    // Blocks while it connects to a peer without ICE, so the caller holds no lock but the build mutex.
    bool Connect(const IceRemoteSdp& sdp, bool remoteIsAnswer, bool isFinal, const std::string& peerId);
    // Tells the channels the offerer's addresses, for their bandwidth requests. False for an offer without ICE.
    bool ParseRemoteSDPForAddresses(const IceRemoteSdp& sdp, const std::string& peerId);
    // True too while there is no peer, or more than one.
    bool IsIceInUse() const;
    void RemoveIceComponentFromAllIceSessions(const CMediaStream& stream, uint16_t componentId);
    void EnableIceRestartForAllIceMedia(const CMediaStream& stream);
    // Holds completion back until the next remote SDP.
    void ResetScheduledItemOfIceCompletionCheck();
    // After a change of media: unfinished checks go on towards their outcome, which may be due already.
    void ReconsiderIceCompletion();
    std::shared_ptr<IceComponentRemoteInfoManager> GetComponentRemoteInfoManager(const std::string& remoteUserFrag,
                                                                                 const std::string& mediaName,
                                                                                 uint16_t componentId) const;
    bool HasSuccessAnswerIceSession() const { return GetSuccessAnswerIceSession() != nullptr; }
    void SetSuccessAnswerIceSession(const IceSessionPtr& iceSession) override;
    void ClearSuccessAnswerIceSession(const IceSession* iceSession) override;

    // ---- The ICE thread and the outcome of the checks (SessionIceThread.cpp); the caller holds the ICE mutex

    bool IsIceProcessingThreadRunning() const override { return m_bIceThreadRunning; }
    void StartIceProcessingThread() override;
    void NotifyIceCheckCompleted() override;
    void NotifyIceCheckFailed() override;

    // ---- Timers (Session.cpp) and the session-information report (SessionReport.cpp)

    void OnScheduledItemReady(ESessionItem item);
    // Sends the final report, if there has been any other.
    void StopSessionInfoReport();

private:
    // Those that touch the streams, the peers or the thread need the ICE mutex.
    bool SendEventCode(int32_t event);
    void RemoveAllScheduledItems();
    void RemoveMediaStreamsNotInAnswer();

    IceSessionPtr GetIceSession(const std::string& peerId) const;
    IceSessionPtr GetSuccessAnswerIceSession() const;
    IceSessionPtr AddIceSession(const std::string& peerId);
    void AddIceMediaToAllIceSessions(const StreamPtr& stream);
    void RemoveIceMediaFromAllIceSessions(const CMediaStream& stream);
    void RemoveOtherIceSessions(const std::string& peerId);
    void RemoveIceSessionCollection();
    bool IsAnyPeerChecking() const;

    void IceProcessingThread();
    bool EndIceProcessingThread();
    void StopIceProcessingThread();
    void ScheduleIceThreadStop();
    bool IsIceSettled() const { return m_nPendingConfirmations == 0 && !IsAnyPeerChecking(); }
    void ReconsiderIceThread();
    void StopIceThreadIfSettled();
    void TransferChannelSockets(const std::shared_ptr<PAL::PollArray>& pollArray);
    void ConfirmIceCandidates();

    void SendSessionInfoReport();
    std::shared_ptr<SessionInfoSender> MakeSessionInfoSender() const;
    std::shared_ptr<SessionInfoSender> TakeSessionInfoSender();

    const int32_t m_iSessionId;
    const int32_t m_iStoreId;
    const uintptr_t m_uApplicationValue;
    const std::string m_sTieBreaker;
    const std::shared_ptr<CQvSharedObjects> m_pSharedObjects;
    const PAL::AbortSignalPtr m_pEngineShutdown;
    const PAL::AbortSignalPtr m_pAbortSignal;
    // The ICE mutex, and the scheduler and poll set that the ICE thread serves.
    const IceContextPtr m_pIceContext;
    // The session's items on the engine's scheduler and on its own.
    std::shared_ptr<CQvSchedulerClientInterface> m_pGlobalTimers;
    std::shared_ptr<CQvSchedulerClientInterface> m_pSessionTimers;

    std::atomic<bool> m_bOpen{true};
    std::atomic<bool> m_bUpdatedOfferOnlyOnChange{false};
    PAL::Mutex m_BuildMutex;
    SdpConstructionQueue m_SdpConstructions;

    // Under the ICE mutex.
    std::vector<StreamPtr> m_vMediaStreams;
    std::vector<IceSessionPtr> m_vIceSessions;
    bool m_bOfferer = false;
    bool m_bSdpOfferer = true; // this side made the SDP last handled
    bool m_bIceFailureReported = false;
    int m_nPendingConfirmations = 0;
    bool m_bIceThreadExists = false;
    std::atomic<bool> m_bIceThreadRunning{false}; // the thread's stop signal, which it reads without the mutex

    mutable PAL::Mutex m_AttributeMutex;
    LocationProfile m_LocationProfile;
    std::string m_sSipCallIdentifier;
    std::string m_sSipDialogIdentifier;
    std::string m_sDescription;
    std::shared_ptr<CQvChannel> m_pEventChannel;
    std::weak_ptr<IceSession> m_pSuccessAnswerIceSession;
    std::shared_ptr<const SdpRecord> m_pSdpRecord;
    bool m_bSdpRecordHidden = false;
    std::shared_ptr<SessionInfoSender> m_pSessionInfoSender;
};
