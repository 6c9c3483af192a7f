// Candidate pairs in descending priority: a component's check list, or its valid list. It listens to the pairs that
// entered it last. Owned by the component. Every operation needs the session's ICE mutex, except the two marked.
#pragma once

#include "ice/IceCheckCandidatePair.h"

class CIceCheckList final : public IceStateChangeListener, public std::enable_shared_from_this<CIceCheckList> {
public:
    // Behind the members of equal priority. A member is not added again.
    void AddCheck(const IceCheckPtr& check);
    // Drops the pairs of lowest priority beyond the count.
    void Trim(size_t maximumCount);
    void Clear() { Trim(0); }

    const std::vector<IceCheckPtr>& GetChecks() const { return m_checks; }
    bool HasWaitingChecks() const { return m_nWaitingCount > 0; }
    // Triggered checks in progress.
    bool HasTriggeredChecks() const { return m_nTriggeredCount > 0; }
    // This lets pairs that have timed out fail.
    bool HasNonFailedCheck() const;

    // These two take a leaf lock and need no other: the send path calls them. Ports in host order.
    IceCheckPtr GetHighestPriorityFavoredCheck() const;
    IceCheckPtr FindCheckByAddressTexts(const std::string& localHost, uint16_t localPort, const std::string& remoteHost,
                                        uint16_t remotePort) const;

    // A search gives the match of highest priority, or null.
    IceCheckPtr FindCheckByAddresses(IpPortPair local, IpPortPair remote) const;
    IceCheckPtr FindCheckByAddressesAndTransports(IpPortPair local, ECandidateTransport localTransport,
                                                  IpPortPair remote, ECandidateTransport remoteTransport) const;
    IceCheckPtr FindCheckByTypes(ECandidateType localType, ECandidateTransport localTransport,
                                 ECandidateType remoteType, ECandidateTransport remoteTransport) const;
    IceCheckPtr FindCheckByTransactionId(const std::string& transactionId) const;
    IceCheckPtr FindCheckByFoundation(const std::string& foundation) const;
    // On each side the same transport, and the same IP address or foundation: the other component's matching pair.
    IceCheckPtr FindSimilarCheck(const CIceCheckCandidatePair& check) const;
    // These two pass over Waiting pairs that can do nothing until their data connection is there.
    IceCheckPtr FindFirstCheckInState(EIceCheckState state) const;
    IceCheckPtr FindFirstTriggeredCheckInState(EIceCheckState state) const;
    std::vector<IceCheckPtr> GetSucceededChecks() const;
    std::vector<IceCheckPtr> GetPendingHigherPriorityChecks(uint64_t priority) const;

    void MoveAllFrozenChecksWithSameFoundationToWaiting(const std::string& foundation);
    void MoveAllFrozenChecksWithDifferentFoundationToWaiting(const std::string& foundation);
    void StopAllChecks();
    void StopLowerPriorityChecks(uint64_t priority);
    // The pairs keep their places, whatever their new priorities.
    void SetControlling(bool controlling);
    // Sets `check` to the pair that the response answers, unless the response is ignored.
    IceResponseOutcome ProcessResponse(const CBaseStunMessage& response, IpPortPair source, IceCheckPtr& check);
    std::string ToString() const;

    void OnStateChanged(EIceCheckState oldState, EIceCheckState newState, CIceCheckCandidatePair& check) override;
    void OnTypeTriggered(CIceCheckCandidatePair&) override { ++m_nTriggeredCount; }
    void OnTypePeriodic(CIceCheckCandidatePair&) override { --m_nTriggeredCount; }
    void OnFavoredChanged(CIceCheckCandidatePair& check, bool favored) override;

private:
    IceCheckPtr FindMember(const CIceCheckCandidatePair& check) const;
    void Count(const CIceCheckCandidatePair& check, EIceCheckState state, int change);
    void SetHighestFavored(IceCheckPtr check);

    // Writers of the next two hold it as well as the ICE mutex, so a reader needs either.
    mutable PAL::Mutex m_leafMutex;
    std::vector<IceCheckPtr> m_checks;
    IceCheckPtr m_pHighestFavored;
    int m_nWaitingCount = 0;
    int m_nTriggeredCount = 0;
};

using IceCheckListPtr = std::shared_ptr<CIceCheckList>;
