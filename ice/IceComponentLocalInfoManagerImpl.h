// The local side of a channel's ICE component: its candidates, its credentials and its link to a media stream.
// Owned by the channel, which outlives it. Any thread may call it; its own lock is a leaf.
#pragma once

#include "Sources/pal/Lock.h"
#include "ice/IceInterfaces.h"

#include <atomic>

class CMediaStream;
class CQvChannel;

class IceComponentLocalInfoManagerImpl final : public IceComponentLocalInfoManager {
public:
    IceComponentLocalInfoManagerImpl(CQvChannel& channel, std::string tieBreaker);

    // A candidate whose priority is taken has it lowered in place. False for one that is already listed.
    bool AddLocalCandidate(const CandidatePtr& candidate) override;
    // Highest priority first, which is also the order of every search.
    std::vector<CandidatePtr> GetLocalCandidates() const override;
    CandidatePtr GetLocalCandidate(IpPortPair address, ECandidateTransport transport) const override;
    CandidatePtr GetLocalCandidateByIp(uint32_t ip) const;
    CandidatePtr GetLocalCandidateByTypeAndTransport(ECandidateType type, ECandidateTransport transport) const;
    CandidatePtr GetLocalCandidateByIndex(size_t index) const;
    CandidatePtr GetLocalCandidateByFoundation(const std::string& foundation) const;
    // Also starts the foundations again.
    void ClearLocalCandidates();
    // 1, 2, 3 and so on.
    uint32_t TakeNextFoundation() { return m_u32NextFoundation++; }

    uint16_t GetComponentId() const override { return m_u16ComponentId; }
    void SetComponentId(uint16_t id) { m_u16ComponentId = id; }
    std::string GetTieBreaker() const override;
    void SetTieBreaker(std::string tieBreaker);
    std::string GetLocalUserFrag() const override;
    std::string GetLocalPassword() const override;
    void SetUserFragAndPassword(std::string userFrag, std::string password);
    void GenerateUserFragAndPassword(int tcpFirewallType, int udpFirewallType);
    void SetController(bool controller) override;

    bool IsIceConfirmed() const { return m_bIceConfirmed; }
    void SetIceConfirmed(bool confirmed = true) { m_bIceConfirmed = confirmed; }

    // Null for a channel outside any session.
    std::shared_ptr<CMediaStream> GetMediaStream() const;
    void SetMediaStream(std::weak_ptr<CMediaStream> stream);
    void ResetMediaStream() { SetMediaStream({}); }
    // The stream takes the ICE mutex, so the caller holds no channel lock.
    void RemoveFromMediaStream(int32_t channelId);

    void LogIce(int level, const std::string& text) const;

private:
    CQvChannel& m_channel;
    std::atomic<uint16_t> m_u16ComponentId{kRtpComponentId};
    std::atomic<uint32_t> m_u32NextFoundation{1};
    std::atomic<bool> m_bIceConfirmed{false};

    mutable PAL::Mutex m_mutex;
    std::weak_ptr<CMediaStream> m_pMediaStream;
    std::string m_sLocalUserFrag;
    std::string m_sLocalPassword;
    std::string m_sTieBreaker;
    std::vector<CandidatePtr> m_localCandidates;
};
