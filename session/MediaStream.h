// One medium of a session: its channels, its default addresses and its local ICE credentials.
// Owned by its CSession; channels point at it weakly. Any thread may call it. Its own mutex is a leaf, and the
// operations that need or take the session's ICE mutex say so.
#pragma once

#include "Sources/pal/Lock.h"
#include "channel/Candidate.h"
#include "ice/IceInterfaces.h"
#include "ice/RemoteCandidate.h"
#include "session/SessionDescription.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CQvChannel;
class CSession;

// Where a peer without ICE sends one component: what the c=, m= and a=rtcp lines carry.
struct DefaultAddress {
    std::string host = kUnspecifiedHost;
    uint16_t port = 0; // host order
};

struct DefaultAddresses {
    DefaultAddress rtp;
    DefaultAddress rtcp;
    ECandidateTransport transport = ECandidateTransport::Udp; // of component 1
};

class CMediaStream final : public IceMediaLocalInfoManager, public std::enable_shared_from_this<CMediaStream> {
public:
    using ChannelPtr = std::shared_ptr<CQvChannel>;

    CMediaStream(std::string mediaName, std::weak_ptr<CSession> session);

    std::shared_ptr<CSession> GetSession() const { return m_pSession.lock(); }
    std::string GetMediaName() const override { return m_sMediaName; }

    // ---- Channels

    // False for a channel that is closed, or of a type that carries no media.
    bool AddChannel(const ChannelPtr& channel);
    // Unlinks the channels, which stay open, and returns them.
    std::vector<ChannelPtr> RemoveAllChannels();
    // For a channel that is closing. Takes the ICE mutex, so the channel must hold none of its own.
    bool Remove(int32_t channelNumber);
    // By component id, whatever their order in the session description.
    std::vector<ChannelPtr> GetChannels() const;
    // Null when the medium has no such component.
    ChannelPtr GetChannelByComponentId(uint32_t componentId) const;
    std::shared_ptr<ChannelInterface> GetChannelInterface(uint32_t componentId) const override;
    // The name, and the channel numbers in the order of the session description.
    SessionDescriptionEntry GetEntry() const;
    bool MatchesEntry(const SessionDescriptionEntry& entry) const { return GetEntry() == entry; }

    // ---- What the local SDP says

    DefaultAddresses GetDefaultAddresses() const;
    void SetDefaultAddresses(DefaultAddresses addresses);
    std::string GetDefaultRtpIp() const override { return GetDefaultAddresses().rtp.host; }
    uint16_t GetDefaultRtpPort() const override { return GetDefaultAddresses().rtp.port; }
    std::string GetDefaultRtcpIp() const override { return GetDefaultAddresses().rtcp.host; }
    uint16_t GetDefaultRtcpPort() const override { return GetDefaultAddresses().rtcp.port; }
    std::string GetLocalUserFrag() const override;
    std::string GetLocalPassword() const override;
    // The channels get them too, since they check the peer's requests against them.
    void SetLocalCredentials(const std::string& userFrag, const std::string& password);

    // ---- Applied to every channel

    bool IsBandwidthAvailable() const override;
    void DisableBandwidthManagement();
    void MarkSuccessAnswerSent();
    void ConfirmIceCandidates();

    // ---- ICE state, under the ICE mutex. While an ICE medium is attached, the flags are that medium's.

    void SetIceMedia(const std::shared_ptr<IceMediaInterface>& media) override { m_pIceMedia = media; }
    void ResetIceMedia(const IceMediaInterface* media) override;
    bool IsOffer() const override;
    bool IsController() const override;
    bool IsIceStarted() const;
    void SetOffer(bool offer);
    void SetController(bool controller);
    void SetIceStarted(bool started);
    bool IsIceCheckCompleted() const;
    bool HasRemoteCandidates() const;
    bool IsIceRestartEnabled() const;
    void DisableIceRestart();

private:
    // A channel forgets its number when it closes.
    struct Member {
        int32_t number;
        ChannelPtr channel;
    };

    ChannelPtr Unlist(int32_t channelNumber);
    bool ReadFlag(bool (IceMediaInterface::*read)() const, bool withoutMedia) const;
    void WriteFlag(void (IceMediaInterface::*write)(bool), bool& ownFlag, bool value);

    const std::string m_sMediaName;
    const std::weak_ptr<CSession> m_pSession;

    mutable PAL::Mutex m_Mutex;
    std::vector<Member> m_vMembers;
    DefaultAddresses m_Defaults;
    std::string m_sLocalUserFrag;
    std::string m_sLocalPassword;

    // Under the ICE mutex.
    std::weak_ptr<IceMediaInterface> m_pIceMedia;
    bool m_bOffer = false;
    bool m_bController = false;
    bool m_bIceStarted = false;
};
