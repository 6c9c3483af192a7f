// One medium of a session: its channels, its default addresses and its local ICE credentials.
// Owned by its CSession; channels and ICE objects point at it weakly. Any thread may call the first two groups of
// operations, which take only a leaf lock. The rest need the session's ICE mutex.
#pragma once

#include "Sources/pal/Lock.h"
#include "channel/Candidate.h"
#include "ice/IceInterfaces.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CQvChannel;
class CSession;
struct SessionDescriptionEntry;

class CMediaStream final : public IceMediaLocalInfoManager, public std::enable_shared_from_this<CMediaStream> {
public:
    using Channels = std::vector<std::shared_ptr<CQvChannel>>;

    CMediaStream(std::string mediaName, std::weak_ptr<CSession> session);

    std::shared_ptr<CSession> GetSession() const { return m_pSession.lock(); }
    std::string GetMediaName() const override { return m_sMediaName; }
    std::string GetDefaultRtpIp() const override;
    uint16_t GetDefaultRtpPort() const override;
    std::string GetDefaultRtcpIp() const override;
    uint16_t GetDefaultRtcpPort() const override;
    std::string GetLocalUserFrag() const override;
    std::string GetLocalPassword() const override;

    // Sorted by component id.
    Channels GetChannels() const;
    // Null when the medium has no such component.
    std::shared_ptr<CQvChannel> GetChannelByComponentId(uint32_t componentId) const;

    // Called by a closing channel, which must hold none of its own locks: this takes the ICE mutex.
    bool Remove(int32_t channelNumber);

private:
    const std::string m_sMediaName;
    const std::weak_ptr<CSession> m_pSession;
};
