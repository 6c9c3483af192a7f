// What the ICE engine and the session layer may ask of a channel. CQvChannel implements it; ICE objects hold it weakly.
// Called from any thread, with or without the session's ICE mutex.
#pragma once

#include "Sources/pal/IpPort.h"

#include <qorvane/Types.h>

#include <cstdint>
#include <memory>
#include <string>

class CBaseStunMessage;
class CCandidate;
class CIceCheckCandidatePair;
class ESocket;
class IceComponentRemoteInfoManager;

class ChannelInterface {
public:
    using SocketPtr = std::shared_ptr<ESocket>;
    using PairPtr = std::shared_ptr<CIceCheckCandidatePair>;
    using ComponentPtr = std::shared_ptr<IceComponentRemoteInfoManager>;

    virtual ~ChannelInterface() = default;

    // The milestones of a component's checks.
    virtual void PrepareForIceCheckListFormation() = 0;
    virtual void TakeNoteOfIceCheckListFormation() = 0;
    virtual void TakeNoteOfFinalIceCheckStart() = 0;
    virtual void TakeNoteOfFinalIceCheckStart(const ComponentPtr& component) = 0;
    virtual void TakeNoteOfIceCheckCompletion(const ComponentPtr& component) = 0;
    virtual void SetConnectionType(EQvConnectionType type) = 0;
    virtual void CancelIceComponentTimer() = 0;
    virtual void ConfirmIceCandidates(const PairPtr& pair, bool offerer, uint32_t componentId) = 0;
    // Connects to a peer that does not speak ICE. Blocks.
    virtual bool Connect(const std::string& target) = 0;

    virtual bool IsBandwidthAvailable() const = 0;
    virtual bool IsIbmMode() const = 0;
    virtual bool IsMsOcsMode() const = 0;
    // The STUN-and-TURN-only profile is selected.
    virtual bool GetOption0Flag() const = 0;
    virtual std::string GetName() const = 0;
    virtual int32_t GetChannelId() const = 0;
    virtual bool IsClosed() const = 0;
    virtual bool IsPassiveSocket(const SocketPtr& socket) const = 0;
    virtual bool IsActiveSocket(const SocketPtr& socket) const = 0;
    virtual bool IsSimultaneousOpenSocket(const SocketPtr& socket) const = 0;
    virtual bool IsBandwidthManagementEnabled() const = 0;
    virtual bool IsForbiddenCandidate(const std::shared_ptr<CCandidate>& candidate, bool local) const = 0;
    // Binding requests carry the SOFTWARE attribute.
    virtual bool GetOption11Flag() const = 0;

    // What does not exist reads as an empty pointer or an invalid address.
    virtual SocketPtr GetUdpRelaySocket() const = 0;
    virtual SocketPtr GetUdpHostSocket(size_t index) const = 0;
    virtual size_t GetUdpHostSocketCount() const = 0;
    virtual IpPort GetUdpRelayAddress() const = 0;
    virtual size_t GetTcpRelayAddressCount() const = 0;
    virtual IpPort GetFirstTcpRelayAddress() const = 0;
    virtual size_t GetTcpRelaySocketCount() const = 0;
    virtual SocketPtr GetFirstTcpRelaySocket() const = 0;
    // A check has just connected this TCP socket of the channel, which is to be read from now on.
    virtual void PollConnectedSocket(const SocketPtr& socket) = 0;
    // A check is about to connect it, and replaces its descriptor if that fails.
    virtual void StopPollingSocket(const SocketPtr& socket) = 0;

    // The channel holds components weakly. A plain pointer is only compared, so a destructor may pass `this`.
    virtual void Add(const ComponentPtr& component) = 0;
    virtual void Remove(const IceComponentRemoteInfoManager* component) = 0;
    virtual void RemoveScheduledItemsFor(const IceComponentRemoteInfoManager* component) = 0;
    virtual void RemoveIceCompletionCheck(const IceComponentRemoteInfoManager* component) = 0;
    virtual void SetIceComponent(const ComponentPtr& component) = 0;
    virtual void ResetIceComponent(const IceComponentRemoteInfoManager* component) = 0;
    virtual bool HasIceComponent() const = 0;

    // Checks that wait for a Connect or ConnectionBind response (RFC 6062), by the socket it will arrive on.
    virtual void AddPendingConnectCheck(const PairPtr& pair, const SocketPtr& socket) = 0;
    virtual PairPtr FindPendingConnectCheck(const SocketPtr& socket) const = 0;
    virtual void ScheduleConnectTcpTimeout() = 0;
    virtual void CancelConnectTcpTimeout() = 0;
    virtual void ScheduleConnectionBindTimeout() = 0;
    virtual void CancelConnectionBindTimeout() = 0;
    virtual void RemovePendingConnectCheck(const SocketPtr& socket) = 0;
    // Opens the data connection that the message's CONNECTION-ID names. 0, or -1 on failure.
    virtual int32_t OpenTcpRelayDataConnection(const CBaseStunMessage& message, const SocketPtr& controlSocket,
                                               const PairPtr& pair) = 0;

    // False once the channel's session has begun to close. Without a session: true until the channel closes.
    virtual bool IsSessionActive() const = 0;
};
