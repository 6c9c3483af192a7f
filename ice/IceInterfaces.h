// The interfaces through which ICE objects, channels, media streams and sessions reach each other.
// Operations marked "leaf" take no lock but a leaf's, so the send and receive paths may call them under a channel's
// mutex. The others take the session's ICE mutex: call them holding no channel or socket lock.
#pragma once

#include "Sources/pal/IpPort.h"
#include "channel/Candidate.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBaseStunMessage;
class ChannelInterface;
class CIceCheckCandidatePair;
class CQvHttpProxyInfo;
class ESocket;
class IceComponent;
class IceMediaInterface;
class IceSession;

using IceCheckPtr = std::shared_ptr<CIceCheckCandidatePair>;

enum class IceRole : bool {
    Controlled = false,
    Controller = true,
};

enum class EIceCheckState : int32_t {
    Frozen = 0,
    Waiting = 1,
    InProgress = 2,
    Succeeded = 3,
    Failed = 4,
};

// The local side of one component. Addresses and ports are in network order; what is not found is null.
class IceComponentLocalInfoManager {
public:
    virtual ~IceComponentLocalInfoManager() = default;

    // Leaf.
    virtual bool AddLocalCandidate(const CandidatePtr& candidate) = 0;
    virtual std::vector<CandidatePtr> GetLocalCandidates() const = 0;
    virtual CandidatePtr GetLocalCandidate(IpPortPair address, ECandidateTransport transport) const = 0;
    virtual std::string GetTieBreaker() const = 0;
    virtual uint16_t GetComponentId() const = 0;
    virtual std::string GetLocalUserFrag() const = 0;
    virtual std::string GetLocalPassword() const = 0;

    virtual void SetController(bool controller) = 0;
};

// A channel that is to become a component. The component keeps it alive until it is removed.
struct IceComponentChannel {
    std::shared_ptr<ChannelInterface> pChannel;
    // The channel's own.
    IceComponentLocalInfoManager* pLocalInfo = nullptr;
};

// One ICE component as its channel sees it. What is not found is null.
class IceComponentRemoteInfoManager {
public:
    virtual ~IceComponentRemoteInfoManager() = default;

    // Leaf.
    virtual bool IsIceCheckCompleted() const = 0;
    virtual IceCheckPtr GetSelectedCandidatePair() const = 0;
    virtual IceCheckPtr GetHighestPrioritySucceededCheck() const = 0;
    // Ports in host order.
    virtual IceCheckPtr GetCheckForDefaultCandidate(const std::string& localHost, uint16_t localPort,
                                                    const std::string& remoteHost, uint16_t remotePort) const = 0;
    virtual std::shared_ptr<IceComponentRemoteInfoManager> GetComponentRemoteInfoManagerById(uint16_t id) const = 0;
    // The peer's addresses from its SDP, in network order.
    virtual uint32_t GetRemoteUdpRelayIp() const = 0;
    virtual uint16_t GetRemoteUdpRelayPort() const = 0;
    virtual uint32_t GetRemoteTcpRelayIp() const = 0;
    virtual uint16_t GetRemoteTcpRelayPort() const = 0;
    virtual uint32_t GetRemoteIp() const = 0;
    virtual uint16_t GetRemotePort() const = 0;
    virtual bool IsIceNeeded() const = 0;
    virtual bool IsIceCandidateConfirmed() const = 0;
    virtual void ClearIceNeeded() = 0;
    // Ignored once ICE has started: from then on the role is the IceSession's.
    virtual void SetController(bool controller) = 0;
    virtual std::shared_ptr<IceMediaInterface> GetParentIceMedia() const = 0;

    // True when the checks have completed. Otherwise unfinished checks are reported as failed.
    virtual bool CheckIfIceUnfinishedAndNotFailed() = 0;
    virtual IceCheckPtr GetHighestPriorityCheckInState(EIceCheckState state) const = 0;
    // Sets *discarded, when given, for a request that gets no answer.
    virtual void ProcessStunBindingRequest(const CBaseStunMessage& request, IpPortPair source, bool overUdp,
                                           bool fromRelay, bool* discarded, const std::shared_ptr<ESocket>& socket) = 0;
    virtual void ProcessStunBindingResponse(const CBaseStunMessage& response, IpPortPair source, bool overUdp,
                                            bool fromRelay) = 0;
    virtual void ProcessConnectionBindResponse(const CBaseStunMessage& response,
                                               const std::shared_ptr<ESocket>& dataSocket) = 0;
    virtual int32_t ProcessConnectionBindErrorResponse(const CBaseStunMessage& response,
                                                       const std::shared_ptr<ESocket>& dataSocket) = 0;
    virtual int32_t ProcessConnectionAttemptIndication(const CBaseStunMessage& indication,
                                                       const std::shared_ptr<ESocket>& controlSocket) = 0;
};

// One medium of one IceSession.
class IceMediaInterface {
public:
    virtual ~IceMediaInterface() = default;

    // Leaf. Ports in host order.
    virtual std::string GetMediaName() const = 0;
    virtual std::string GetRemoteUserFrag() const = 0;
    virtual std::string GetRemotePassword() const = 0;
    virtual std::string GetDefaultRemoteIp() const = 0;
    virtual uint16_t GetDefaultRemotePort() const = 0;
    virtual uint16_t GetDefaultRemoteRtcpPort() const = 0;
    virtual int32_t GetComponentCount() const = 0;
    virtual std::shared_ptr<IceComponent> GetComponent(uint16_t id) const = 0;
    virtual std::shared_ptr<IceComponentRemoteInfoManager> GetRtpComponentRemoteInfoManager() const = 0;
    virtual std::shared_ptr<IceComponentRemoteInfoManager> GetRtcpComponentRemoteInfoManager() const = 0;
    virtual bool IsSuccessAnswerSdpReceived() const = 0;
    virtual bool IsIceCheckCompleted() const = 0;
    virtual bool IsRemoteCandidatesReceived() const = 0;
    virtual void DisableIceRestart() = 0;
    virtual void EnableIceRestart() = 0;
    virtual bool IsIceRestartEnabled() const = 0;
    virtual bool IsOffer() const = 0;
    virtual bool IsController() const = 0;
    virtual bool IsIceStarted() const = 0;
    virtual void SetOffer(bool offer) = 0;
    // Ignored once ICE has started: from then on the role is the IceSession's.
    virtual void SetController(bool controller) = 0;
    virtual void SetIceStarted(bool started) = 0;

    // For the medium's components, which hold the ICE mutex.
    virtual void CheckIceCheckCompletion() = 0;
    virtual void NotifyIceCheckFailed() = 0;
    virtual void ChangeMyRoleTo(IceRole role) = 0;
    virtual void MoveIceChecksWithDifferentComponentSameFoundationToWaiting(uint16_t componentId,
                                                                            const std::string& foundation) = 0;
    virtual void MoveIceChecksOfComponentWithId1FromFrozenToWaitingState(const std::string& foundation) = 0;
    virtual bool RequestTCPSocketForTURN(const IceCheckPtr& check) = 0;
    // The peer's check gave this side a check to run, which needs the pacing tick and the ICE thread.
    virtual void ResumeChecks() = 0;
};

// A media stream as the ICE objects read it, with the ICE mutex held. Ports in host order.
class IceMediaLocalInfoManager {
public:
    virtual ~IceMediaLocalInfoManager() = default;

    virtual std::string GetDefaultRtpIp() const = 0;
    virtual uint16_t GetDefaultRtpPort() const = 0;
    virtual std::string GetDefaultRtcpIp() const = 0;
    virtual uint16_t GetDefaultRtcpPort() const = 0;
    virtual std::string GetLocalUserFrag() const = 0;
    virtual std::string GetLocalPassword() const = 0;
    virtual std::shared_ptr<ChannelInterface> GetChannelInterface(uint32_t componentId) const = 0;
    virtual bool IsBandwidthAvailable() const = 0;
    virtual bool IsOffer() const = 0;
    virtual bool IsController() const = 0;
    // Leaf.
    virtual std::string GetMediaName() const = 0;
    // The stream keeps the medium weakly.
    virtual void SetIceMedia(const std::shared_ptr<IceMediaInterface>& media) = 0;
    virtual void ResetIceMedia(const IceMediaInterface* media) = 0;
};

// The call that an IceSession belongs to. Called with the ICE mutex held.
class IceSessionOwner {
public:
    virtual ~IceSessionOwner() = default;

    virtual int32_t GetSessionId() const = 0;
    virtual void SendEvent(int32_t event) = 0;
    virtual void NotifyIceCheckCompleted() = 0;
    virtual void NotifyIceCheckFailed() = 0;
    virtual bool IsIceProcessingThreadRunning() const = 0;
    virtual void StartIceProcessingThread() = 0;
    // Null when the store is gone.
    virtual std::shared_ptr<CQvHttpProxyInfo> GetHttpProxyInfo() const = 0;
    virtual bool IsProactiveSelection() const = 0;
    // The updated-offer policy: ask for an updated offer only when the selected pairs are not the defaults.
    virtual bool IsUpdatedOfferOnlyOnChange() const = 0;
    virtual void SetSuccessAnswerIceSession(const std::shared_ptr<IceSession>& iceSession) = 0;
    virtual void ClearSuccessAnswerIceSession(const IceSession* iceSession) = 0;
};
