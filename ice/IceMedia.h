// The ICE state of one medium for one peer: its components, the peer's credentials and defaults, and its nomination.
// Owned by its IceSession, which must Close it. Apart from the leaf operations of IceMediaInterface and
// HandleReceivedRemoteCandidates, every operation needs the session's ICE mutex.
#pragma once

#include "ice/IceComponent.h"

#include <functional>
#include <span>

// Where the peer takes media without ICE. Ports in host order; 0 marks a medium that it refused.
struct IceDefaultDestination {
    std::string ip = kUnspecifiedHost;
    uint16_t port = 0;
    std::string rtcpIp = kUnspecifiedHost;
    uint16_t rtcpPort = 0;
};

class IceMedia final : public IceMediaInterface, public std::enable_shared_from_this<IceMedia> {
public:
    using ComponentPtr = std::shared_ptr<IceComponent>;

    IceMedia(IceContextPtr context, std::weak_ptr<IceSession> session,
             std::shared_ptr<IceMediaLocalInfoManager> stream);
    void Close();

    const IceMediaLocalInfoManager* GetStream() const { return m_pStream.get(); }
    void Add(IceComponentChannel channel);
    void Remove(uint16_t componentId);
    // Sorted by component id.
    const std::vector<ComponentPtr>& GetComponents() const { return m_components; }
    ComponentPtr GetComponentRemoteInfoManager(const std::string& remoteUserFrag, const std::string& mediaName,
                                               uint16_t componentId) const;
    bool HasSameDescription(const std::string& mediaName, std::span<const int32_t> channelNumbers) const;
    bool IsBandwidthAvailable() const { return m_pStream->IsBandwidthAvailable(); }

    // What the peer's SDP says. Clearing keeps the credentials, and notes them as the previous ones.
    void ClearRemoteCandidates();
    IceCredentials GetRemoteCredentials() const;
    void SetRemoteIceUsernamePassword(IceCredentials credentials);
    void SetDefaultDestination(IceDefaultDestination destination);
    bool AddRemoteCandidate(const CandidatePtr& candidate);
    void SetRemoteCandidates(const std::vector<CRemoteCandidate>& entries);
    void SetDefaultRemoteCandidates();
    bool IsMcLineInRemoteCandidates() const;
    // ICE has not started, or the peer has restarted it by changing its credentials.
    bool NeedsFreshChecks() const { return !m_bIceStarted || m_remoteCredentials != m_previousRemoteCredentials; }
    // Waits until the checks of the pairs that a=remote-candidates names have ended. Call it with no lock held.
    void HandleReceivedRemoteCandidates();
    // The connects that this medium needs without ICE. They block, so they are run with no lock held.
    std::vector<std::function<void()>> NonIceConnect() const;

    void Start(bool offer, bool controller, bool proactive);
    void ApplyRole(bool controller, bool recomputePriorities);
    bool MakeCheckLists();
    void StartTriggerChecksForEarlyPrflx();
    void TakeNoteOfSuccessAnswerSdpReceipt();
    bool AreSelectedPairsDefault() const;
    void ConfirmIceCandidates();
    void ResetScheduledItemOfIceCompletionCheck();
    void RemoveAllComponentsScheduledItems();
    void LogCurrentState() const;

    // IceMediaChecks.cpp. PeriodicCheck and TriggeredCheck tell whether they started a check.
    bool HaveChecksStarted() const { return m_bChecksStarted; }
    // Gives the Frozen pair that it found, if any.
    IceCheckPtr MoveOneIceCheckFromFrozenToWaitingAndPerformCheck();
    bool HasWaitingChecks() const;
    bool HasTriggeredChecks() const;
    bool PeriodicCheck();
    bool TriggeredCheck();
    void MoveIceChecksWithSameComponentDifferentFoundationToWaiting(uint16_t componentId,
                                                                    const std::string& foundation);
    void MoveIceChecksWithComponent1SameFoundationToWaiting(const std::string& foundation);

    // IceMediaInterface
    std::string GetMediaName() const override { return m_pStream->GetMediaName(); }
    std::string GetRemoteUserFrag() const override { return GetRemoteCredentials().userFrag; }
    std::string GetRemotePassword() const override { return GetRemoteCredentials().password; }
    std::string GetDefaultRemoteIp() const override { return GetDefaultDestination().ip; }
    uint16_t GetDefaultRemotePort() const override { return GetDefaultDestination().port; }
    uint16_t GetDefaultRemoteRtcpPort() const override { return GetDefaultDestination().rtcpPort; }
    int32_t GetComponentCount() const override;
    ComponentPtr GetComponent(uint16_t id) const override;
    std::shared_ptr<IceComponentRemoteInfoManager> GetRtpComponentRemoteInfoManager() const override;
    std::shared_ptr<IceComponentRemoteInfoManager> GetRtcpComponentRemoteInfoManager() const override;
    bool IsSuccessAnswerSdpReceived() const override;
    bool IsIceCheckCompleted() const override { return m_bIceCheckCompleted; }
    bool IsRemoteCandidatesReceived() const override { return m_bRemoteCandidatesReceived; }
    void DisableIceRestart() override { m_bIceRestart = false; }
    void EnableIceRestart() override { m_bIceRestart = true; }
    bool IsIceRestartEnabled() const override { return m_bIceRestart; }
    bool IsOffer() const override { return m_bOffer; }
    bool IsController() const override { return m_bController; }
    bool IsIceStarted() const override { return m_bIceStarted; }
    void SetOffer(bool offer) override { m_bOffer = offer; }
    void SetController(bool controller) override;
    void SetIceStarted(bool started) override { m_bIceStarted = started; }
    void CheckIceCheckCompletion() override;
    void NotifyIceCheckFailed() override;
    void ChangeMyRoleTo(IceRole role) override;
    void MoveIceChecksWithDifferentComponentSameFoundationToWaiting(uint16_t componentId,
                                                                    const std::string& foundation) override;
    void MoveIceChecksOfComponentWithId1FromFrozenToWaitingState(const std::string& foundation) override;
    bool RequestTCPSocketForTURN(const IceCheckPtr& check) override;
    void ResumeChecks() override;

    IceDefaultDestination GetDefaultDestination() const;

private:
    CRemoteCandidate GetDefaultRemoteCandidate(uint16_t componentId) const;
    ComponentPtr FindComponentWithRunningNamedCheck();

    // IceMediaChecks.cpp
    IceCheckPtr GetHighestPriorityCheckInState(EIceCheckState state) const;
    IceCheckPtr GetHighestPriorityTriggeredCheckInState(EIceCheckState state) const;
    bool PerformOneWaitingIceCheck();
    bool StartCheck(const IceCheckPtr& check);
    void Unfreeze(IceComponent& component, const std::string& foundation);

    // IceMediaNomination.cpp
    bool Nominate();
    bool NominatePairs(IceComponent& rtp, const IceCheckPtr& rtpPair, const IceCheckPtr& rtcpPair);
    bool IsAnyHigherPairCandidateICECheckPending(const IceComponent& rtp, const IceCheckPtr& check) const;
    void CompleteIfAllComponentsHave();

    const IceContextPtr m_pContext;
    const std::weak_ptr<IceSession> m_pParentIceSession;
    const std::shared_ptr<IceMediaLocalInfoManager> m_pStream;

    std::atomic<bool> m_bOffer{false};
    std::atomic<bool> m_bIceStarted{false};
    std::atomic<bool> m_bController{false};
    std::atomic<bool> m_bIceCheckCompleted{false};
    std::atomic<bool> m_bRemoteCandidatesReceived{false};
    // The next check lists are formed from scratch.
    std::atomic<bool> m_bIceRestart{false};
    bool m_bProactiveSelection = false;
    // The pacing serves the medium.
    bool m_bChecksStarted = false;
    IceCredentials m_previousRemoteCredentials;

    // Writers of the members below hold it as well as the ICE mutex, so a reader needs either.
    mutable PAL::Mutex m_leafMutex;
    std::vector<ComponentPtr> m_components;
    IceCredentials m_remoteCredentials;
    IceDefaultDestination m_defaultDestination;
};
