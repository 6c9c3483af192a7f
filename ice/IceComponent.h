// The ICE state of one component (RTP or RTCP) of one medium, for one peer: its remote candidates and its check lists.
// Owned by its IceMedia, which must Close it. The channel calls it through IceComponentRemoteInfoManager, on the thread
// that polls its sockets; every other operation needs the session's ICE mutex.
#pragma once

#include "Sources/log/Log.h"
#include "channel/ChannelInterface.h"
#include "engine/QvScheduler.h"
#include "ice/IceCheckList.h"
#include "ice/RemoteCandidate.h"

class CQvServerInfoManager;
struct IceCheckAnswer;

// The medium's part in the offer and answer that a check list is formed for.
struct IceNegotiation {
    bool offer = false;
    bool controller = false;
    // Aggressive nomination: every check carries USE-CANDIDATE.
    bool proactive = false;
    bool restart = false;
};

class IceComponent final : public CQvSchedulerClientInterface, public IceComponentRemoteInfoManager {
public:
    using SocketPtr = std::shared_ptr<ESocket>;

    IceComponent(IceContextPtr context, IceComponentChannel channel, std::weak_ptr<IceMediaInterface> media,
                 std::shared_ptr<IceMediaLocalInfoManager> stream);
    // From here on the channel hands over its ICE messages.
    void Open();
    void Close();

    uint16_t GetComponentId() const { return m_localInfo.GetComponentId(); }
    int32_t GetChannelId() const { return m_pChannel->GetChannelId(); }
    const std::shared_ptr<ChannelInterface>& GetChannel() const { return m_pChannel; }

    // IceComponent.cpp: what the peer's SDP says.
    bool AddRemoteCandidate(const CandidatePtr& candidate);
    CandidatePtr FindRemoteCandidate(IpPortPair address, ECandidateTransport transport) const;
    const std::vector<CandidatePtr>& GetRemoteCandidates() const { return m_remoteCandidates; }
    // Also forgets the default destination and the a=remote-candidates entry.
    void ClearRemoteCandidates();
    void SetRemoteCredentials(IceCredentials credentials) { m_remoteCredentials = std::move(credentials); }
    void SetReceivedRemoteCandidate(CRemoteCandidate entry) { m_receivedRemoteCandidate = std::move(entry); }
    void SetDefaultDestination(CRemoteCandidate destination) { m_receivedMcCandidate = std::move(destination); }
    void SetRemoteUdpRelayAddress(IpPortPair address) { Publish(m_remoteUdpRelay, address); }
    void SetRemoteTcpRelayAddress(IpPortPair address) { Publish(m_remoteTcpRelay, address); }
    void SetRemoteAddress(IpPortPair address) { Publish(m_remoteHost, address); }
    // Favours the pair that a=remote-candidates names. False while its check is still running.
    bool HandleReceivedRemoteCandidate();
    // Set when a check ends. HandleReceivedRemoteCandidate resets it before it gives false.
    PAL::Event& GetCheckEvent() const { return *m_pCheckEvent; }

    // IceComponent.cpp: the lists, either of which can be null, and the channel.
    const IceCheckListPtr& GetCheckList() const { return m_pCheckList; }
    const IceCheckListPtr& GetValidList() const { return m_pValidList; }
    const IceCheckListPtr& GetOldValidList() const { return m_pOldValidList; }
    IceCheckPtr GetHighestPriorityTriggeredCheckInState(EIceCheckState state) const;
    void MoveAllFrozenChecksWithSameFoundationToWaiting(const std::string& foundation);
    void MoveAllFrozenChecksWithDifferentFoundationToWaiting(const std::string& foundation);
    void SetRole(bool controller) { m_bController = controller; }
    void SetControllerAndRecomputePriorities(bool controller);
    bool IsSelectedPairDefault() const;
    void TakeNoteOfSuccessAnswerSdpReceipt();
    void ResetScheduledItemOfIceCompletionCheck();
    void ConfirmIceCandidates();
    void StopAllChecks();
    void LogCurrentState() const;

    // IceComponentFormation.cpp
    void MakeCheckLists(const IceNegotiation& negotiation);

    // IceComponentTriggeredChecks.cpp
    const CandidatePtr& GetEarlyRemotePeerCandidate() const { return m_earlyPeerReflexive.pCandidate; }
    void StartTriggerCheckForEarlyPrflx();
    void TakeNoteOfProcessedAnswer() { m_bProcessedAnswer = true; }

    // IceComponentResponses.cpp
    // The wait for a better pair is taken once in a component's life.
    bool MayWaitForBetterCandidate() const { return m_bWaitingForBetterCandidate; }
    void ScheduleWaitForBetterCandidate();
    void SendUseCandidateToSelectedPair();
    void OnScheduledItemReady(uint32_t type, uintptr_t param) override;

    // IceComponentTurnTcp.cpp
    void StopChecksWithOverdueDataConnection();

    // IceComponentRemoteInfoManager
    bool IsIceCheckCompleted() const override { return m_bIceCheckCompleted; }
    IceCheckPtr GetSelectedCandidatePair() const override;
    IceCheckPtr GetHighestPrioritySucceededCheck() const override;
    IceCheckPtr GetCheckForDefaultCandidate(const std::string& localHost, uint16_t localPort,
                                            const std::string& remoteHost, uint16_t remotePort) const override;
    std::shared_ptr<IceComponentRemoteInfoManager> GetComponentRemoteInfoManagerById(uint16_t id) const override;
    uint32_t GetRemoteUdpRelayIp() const override { return Snapshot(m_remoteUdpRelay).m_u32Ip; }
    uint16_t GetRemoteUdpRelayPort() const override { return Snapshot(m_remoteUdpRelay).m_u16Port; }
    uint32_t GetRemoteTcpRelayIp() const override { return Snapshot(m_remoteTcpRelay).m_u32Ip; }
    uint16_t GetRemoteTcpRelayPort() const override { return Snapshot(m_remoteTcpRelay).m_u16Port; }
    uint32_t GetRemoteIp() const override { return Snapshot(m_remoteHost).m_u32Ip; }
    uint16_t GetRemotePort() const override { return Snapshot(m_remoteHost).m_u16Port; }
    bool IsIceNeeded() const override { return m_bICENeeded; }
    bool IsIceCandidateConfirmed() const override { return m_bIceCandidateConfirmed; }
    void ClearIceNeeded() override { m_bICENeeded = false; }
    void SetController(bool controller) override;
    std::shared_ptr<IceMediaInterface> GetParentIceMedia() const override { return m_pParentIceMedia.lock(); }
    bool CheckIfIceUnfinishedAndNotFailed() override;
    IceCheckPtr GetHighestPriorityCheckInState(EIceCheckState state) const override;
    void ProcessStunBindingRequest(const CBaseStunMessage& request, IpPortPair source, bool overUdp, bool fromRelay,
                                   bool* discarded, const SocketPtr& socket) override;
    void ProcessStunBindingResponse(const CBaseStunMessage& response, IpPortPair source, bool overUdp,
                                    bool fromRelay) override;
    void ProcessConnectionBindResponse(const CBaseStunMessage& response, const SocketPtr& dataSocket) override;
    int32_t ProcessConnectionBindErrorResponse(const CBaseStunMessage& response, const SocketPtr& dataSocket) override;
    int32_t ProcessConnectionAttemptIndication(const CBaseStunMessage& indication,
                                               const SocketPtr& controlSocket) override;

private:
    // A check from the peer.
    struct IncomingCheck {
        const CBaseStunMessage& request;
        IpPortPair source;
        const SocketPtr& socket;
        bool fromRelay;
        ECandidateTransport localTransport = ECandidateTransport::Udp;
        ECandidateTransport remoteTransport = ECandidateTransport::Udp;
        CandidatePtr pRemoteCandidate{};
        // The remote candidate was not known before this check.
        bool learned = false;
    };

    // A peer-reflexive candidate that gets a triggered check whenever an answer is processed.
    struct EarlyPeerReflexive {
        CandidatePtr pCandidate;
        IpPortPair learnedByAddress{};
        SocketPtr pSocket;
    };

    template <typename... Pieces>
    void LogIce(int level, const Pieces&... pieces) const
    {
        Log(
            level, [this] { return m_pChannel->GetName(); }, " ice: ", pieces...);
    }

    // For the members that the send path reads.
    template <typename Value>
    void Publish(Value& member, std::type_identity_t<Value> value)
    {
        PAL::Critical_Section lock(m_leafMutex);
        std::swap(member, value);
    }

    template <typename Value>
    Value Snapshot(const Value& member) const
    {
        PAL::Critical_Section lock(m_leafMutex);
        return member;
    }

    // IceComponent.cpp
    std::shared_ptr<IceComponent> GetSelf() { return std::static_pointer_cast<IceComponent>(shared_from_this()); }
    // Null once the component is closed. Whoever comes in from the channel or a timer holds it for the whole call.
    std::shared_ptr<IceMediaInterface> GetLiveMedia() const { return m_bClosed ? nullptr : GetParentIceMedia(); }
    std::shared_ptr<CQvServerInfoManager> GetServerStore() const;
    bool IsFingerprintEnabled() const;
    IceCredentials GetLocalCredentials() const;
    IceCheckSettings GetCheckSettings() const;
    IceCheckPtr MakeCheck(CandidatePtr local, CandidatePtr remote, SocketPtr socket) const;
    CandidatePtr LearnRemoteCandidate(IpPortPair address, ECandidateTransport transport, uint32_t priority);
    uint32_t GetDefaultPeerReflexivePriority() const;
    IceCheckPtr FindNamedCheck(const IceCheckListPtr& list) const;
    void SetCheckSucceeded(const IceCheckPtr& check);
    void SelectCheck(const IceCheckPtr& check);
    void ReportFailure();
    void RestartOutcomeTimer();
    void DropCheckList();

    // IceComponentFormation.cpp
    std::string MakeMediaComponentId() const;
    void MergeEarlyChecks();
    bool IsCheckInCheckList(const CIceCheckCandidatePair& check) const;
    bool KeepLists();
    void RebuildLists();
    void AddCandidatePairs(CIceCheckList& list) const;
    void AddEarlyTcpPair(CIceCheckList& list) const;
    bool IsForbidden(const CandidatePtr& candidate, bool local) const;
    void UnfreezeBySucceededChecks() const;

    // IceComponentRequests.cpp
    void ClassifyTransports(IncomingCheck& incoming, bool overUdp) const;
    std::vector<IceCheckAnswer> BuildResponses(const IncomingCheck& incoming);
    std::vector<IceCheckAnswer> BuildDisablePairResponse(const IncomingCheck& incoming) const;
    void SendResponses(const IncomingCheck& incoming, const std::vector<IceCheckAnswer>& responses) const;

    // IceComponentTriggeredChecks.cpp
    void TriggerCheck(IncomingCheck& incoming);
    IpPortPair GetLocalAddress(const IncomingCheck& incoming) const;
    IceCheckPtr FindCheck(const IncomingCheck& incoming) const;
    void TriggerKnownCheck(const IncomingCheck& incoming, const IceCheckPtr& check);
    bool TakeNomination(const IceCheckPtr& check);
    bool Revive(CIceCheckCandidatePair& check);
    void TriggerUnknownCheck(const IncomingCheck& incoming);
    bool HasExpectedUserName(const CBaseStunMessage& request) const;
    void SaveEarlyPeerReflexive(const IncomingCheck& incoming);
    void AddTriggeredCheck(const IncomingCheck& incoming);
    void StartCheckNow(const IceCheckPtr& check);

    // IceComponentResponses.cpp
    void ProcessErrorResponse(const CBaseStunMessage& response, IpPortPair source, bool fromRelay);
    void ProcessSuccessResponse(const CBaseStunMessage& response, IpPortPair source, bool overUdp, bool fromRelay);
    void PassToRtcpComponent(const CBaseStunMessage& response, IpPortPair source, bool fromRelay) const;
    void HandleFailedCheck(const IceCheckPtr& check);
    void HandlePeerReflexiveCheck(const IceCheckPtr& check, IpPortPair mapped);
    CandidatePtr LearnLocalCandidate(const CIceCheckCandidatePair& check, IpPortPair mapped);
    void HandleValidCheck(const IceCheckPtr& check, const char* origin);

    // IceComponentTurnTcp.cpp
    IceCheckPtr FindOrMakeCheckForConnection(const CBaseStunMessage& indication, const SocketPtr& controlSocket);
    IceCheckPtr FindCheckForKnownPeer(IpPortPair peer, const SocketPtr& controlSocket) const;
    IceCheckPtr MakeCheckForUnknownPeer(const CBaseStunMessage& indication, IpPortPair peer,
                                        const SocketPtr& controlSocket);

    const IceContextPtr m_pContext;
    // Kept until the component goes, so that a channel which closes cannot leave it dangling.
    const std::shared_ptr<ChannelInterface> m_pChannel;
    IceComponentLocalInfoManager& m_localInfo;
    const std::weak_ptr<IceMediaInterface> m_pParentIceMedia;
    const std::shared_ptr<IceMediaLocalInfoManager> m_pStream;
    const std::shared_ptr<PAL::Event> m_pCheckEvent;

    std::atomic<bool> m_bIceCheckCompleted{false};
    std::atomic<bool> m_bIceCandidateConfirmed{false};
    std::atomic<bool> m_bICENeeded{false};
    std::atomic<bool> m_bController{false};
    bool m_bOffer = false;
    bool m_bProactiveSelection = false;
    bool m_bProcessedAnswer = false;
    bool m_bWaitingForBetterCandidate = true;
    // The MS-ICE2 peer has shown that it knows IMPLEMENTATION-VERSION.
    bool m_bImplementationVersionEnabled = false;
    bool m_bUseCandidateSentToSelectedPair = false;
    bool m_bClosed = false;
    std::string m_sMediaComponentId;

    IceCredentials m_remoteCredentials;
    std::vector<CandidatePtr> m_remoteCandidates;
    // From a=remote-candidates: one of this side's own addresses.
    CRemoteCandidate m_receivedRemoteCandidate;
    // From the m=, c= and a=rtcp lines.
    CRemoteCandidate m_receivedMcCandidate;

    EarlyPeerReflexive m_earlyPeerReflexive;
    IpPortPair m_lastPeerReflexiveAddress{};
    // Triggered checks from the time before there was a check list.
    const IceCheckListPtr m_pEarlyCheckList = std::make_shared<CIceCheckList>();

    // Writers of the members below hold it as well as the ICE mutex, so a reader needs either.
    mutable PAL::Mutex m_leafMutex;
    IceCheckListPtr m_pCheckList;
    IceCheckListPtr m_pValidList;
    IceCheckListPtr m_pOldValidList;
    IceCheckPtr m_pHighestSucceededCheck;
    IceCheckPtr m_pSelectedCheck;
    IpPortPair m_remoteUdpRelay;
    IpPortPair m_remoteTcpRelay;
    IpPortPair m_remoteHost;
};
