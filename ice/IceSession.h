// ICE with one peer: turns its SDP into paced checks, and reports completion or failure to the call.
// Owned by the CSession, which must Close it. Every operation needs the session's ICE mutex, except the three marked.
#pragma once

#include "engine/QvScheduler.h"
#include "ice/IceContext.h"
#include "ice/IceInterfaces.h"
#include "ice/IceRemoteSdp.h"

#include <qorvane/Qorvane.h>

#include <atomic>
#include <functional>
#include <optional>

class IceMedia;

class IceSession final : public CQvSchedulerClientInterface {
public:
    using MediaPtr = std::shared_ptr<IceMedia>;
    using Stream = IceMediaLocalInfoManager;

    IceSession(IceContextPtr context, std::weak_ptr<IceSessionOwner> owner, bool msOcsMode);
    // Stops every check, and detaches from the channels, the streams and the owner.
    void Close();

    void SetPeerId(std::string peerId);
    const std::string& GetPeerId() const { return m_sPeerId; }

    // Makes the stream's medium, with a component for each of the channels.
    void Add(const std::shared_ptr<Stream>& stream, const std::vector<IceComponentChannel>& channels);
    // Two media may have one name, so they are told apart by their streams.
    void Remove(const Stream* stream);
    bool HasIceMedia(const Stream* stream) const { return FindMedia(stream) != nullptr; }
    void EnableIceRestart(const Stream* stream);
    // Holds completion back until the next Connect or ResumeCompletionReporting.
    void RemoveIceComponent(const Stream* stream, uint16_t componentId);
    // For an added medium, which cannot complete before the peer's next SDP takes it up: holds completion back until
    // the next Connect, or until a resume finds that no added medium is left.
    void ResetScheduledItemOfIceCompletionCheck();
    // Reports completion at once if the media that are left have completed and no added medium is waiting.
    void ResumeCompletionReporting();
    // The serial counts, from 1, the media whose name is equal ignoring case.
    MediaPtr GetIceMediaByNameAndSerial(const std::string& name, int serial) const;
    MediaPtr GetIceMediaByIndex(size_t index) const;
    std::shared_ptr<IceComponentRemoteInfoManager> GetComponentRemoteInfoManager(const std::string& remoteUserFrag,
                                                                                 const std::string& mediaName,
                                                                                 uint16_t componentId) const;
    void RemoveAllScheduledItems();
    void LogCurrentState() const;

    // Takes the peer's offer or, for the offerer, its answer. The result is the part of the work that waits: connecting
    // to a peer without ICE, and waiting for the pairs that a=remote-candidates names. The caller must run it, once it
    // has released the ICE mutex and the session mutex.
    [[nodiscard]] std::function<void()> Connect(const IceRemoteSdp& sdp, bool offerer, EQvServerStoreMode storeMode);
    // Both tell whether the SDP indicates ICE.
    bool ParseRemoteSDP(const IceRemoteSdp& sdp);
    bool ParseRemoteSdpForAddresses(const IceRemoteSdp& sdp);
    void TakeNoteOfSuccessAnswerSdpReceipt();
    void CheckIceCheckCompletionForAllMedia();
    bool IsUpdatedOfferNeeded() const;
    // Checks run whose outcome has not been reported, so the ICE thread is needed.
    bool IsChecking() const { return m_bChecking; }
    void SetMyRole(IceRole role);

    // These three take no lock and need none.
    bool IsIceInUse() const { return m_bIceInUse; }
    bool IsIbmMode() const { return m_bIbmMode; }
    bool IsSuccessAnswerSdpReceived() const { return m_bSuccessAnswerReceived; }

    // For the media.
    void CheckIceCheckCompletion();
    void NotifyIceCheckFailed();
    void ChangeMyRoleTo(IceRole role);
    void MoveIceChecksOfComponentWithId1FromFrozenToWaitingState(const std::string& mediaName,
                                                                 const std::string& foundation);
    void ResumeChecks();

    // The pacing tick.
    void OnScheduledItemReady(uint32_t type, uintptr_t param) override;

private:
    std::shared_ptr<IceSession> GetSelf() { return std::static_pointer_cast<IceSession>(shared_from_this()); }
    MediaPtr FindMedia(const Stream* stream) const;
    void Remove(MediaPtr media);
    void RemoveIceMediaCollection();
    void ApplyMyRole(IceRole role, bool recomputePriorities);

    // IceSessionConnect.cpp
    void AddEarlyPeerReflexiveCandidates();
    void RemoveRefusedMedia();
    bool DoesPeerUseIce(bool offerer) const;
    std::function<void()> ConnectWithoutIce(bool offerer);
    void RequestUpdatedOffer();
    std::function<void()> ConnectWithIce(IceSessionOwner& owner, bool offerer, EQvServerStoreMode storeMode);
    void ChooseRole(bool offerer);
    void SendInvalidStunPackets();
    void StartFirstChecks(IceSessionOwner& owner);

    // IceSessionPacing.cpp
    void BeginChecking(IceSessionOwner& owner);
    void StartPacing(IceSessionOwner& owner);
    void ScheduleTick(int64_t delayMs);
    void CancelTicks();
    int StartChecksOfOneTick(IceMedia& media);
    bool HasHttpProxy() const;

    const IceContextPtr m_pContext;
    const bool m_bMsOcsMode;
    // Empty after Close.
    std::weak_ptr<IceSessionOwner> m_pSession;
    std::string m_sPeerId;
    std::vector<MediaPtr> m_vIceMedia;
    IceRole m_eRole = IceRole::Controlled;

    std::atomic<bool> m_bIceInUse{false};
    std::atomic<bool> m_bIbmMode{false};
    std::atomic<bool> m_bSuccessAnswerReceived{false};
    bool m_bRemoteIceLite = false;
    std::string m_sRemoteIceOptions;
    bool m_bNonIceIbmPeer = false;
    bool m_bUpdatedOfferRequested = false;
    bool m_bRemoteChannelDoesNotExist = false;

    // Set once the first checks have started.
    std::optional<int64_t> m_nIceCheckStartTime;
    int m_nPendingTicks = 0;
    bool m_bChecking = false;
    bool m_bReportIceCompletion = true;
    bool m_bCompletionHeldUntilConnect = false;
    bool m_bIceCheckCompletionReported = false;
    bool m_bIceCheckFailureReported = false;
};
