// Feeds a peer's SDP to an ICE session with three media. They have no channels, so nothing is sent.
#include "Sources/log/Log.h"
#include "ice/IceSession.h"
#include "ice/IceUtil.h"
#include "store/QvStoreInterfaces.h"

#include <cstdlib>

namespace {

// Parses the input as a remote SDP, with Resolver in place of DNS, and hands the result to a
// session that holds one audio and two video Streams. The session reads it twice, for its contents
// and then for its addresses, before it is closed. Apart from the session, the same text is
// masked, parsed again and searched by CheckMasked, at session level and in each media section. A
// password that still shows there aborts the process.
class Stream final : public IceMediaLocalInfoManager {
public:
    explicit Stream(std::string name) : m_sName(std::move(name)) {}

    std::string GetMediaName() const override { return m_sName; }
    std::string GetDefaultRtpIp() const override { return {}; }
    uint16_t GetDefaultRtpPort() const override { return 0; }
    std::string GetDefaultRtcpIp() const override { return {}; }
    uint16_t GetDefaultRtcpPort() const override { return 0; }
    std::string GetLocalUserFrag() const override { return {}; }
    std::string GetLocalPassword() const override { return {}; }
    std::shared_ptr<ChannelInterface> GetChannelInterface(uint32_t) const override { return nullptr; }
    bool IsBandwidthAvailable() const override { return true; }
    bool IsOffer() const override { return false; }
    bool IsController() const override { return false; }
    void SetIceMedia(const std::shared_ptr<IceMediaInterface>&) override {}
    void ResetIceMedia(const IceMediaInterface*) override {}

private:
    const std::string m_sName;
};

class Resolver final : public DnsServiceProviderInterface {
public:
    // The result depends only on the length of the name, so an input replays the same way: a host
    // of 3 letters gives 0, one of 4 gives 1 and one of 5 gives 2.
    uint32_t LookupIPv4Address(const std::string& host, const PAL::AbortSignalPtr&) override { return host.size() % 3; }
    int LookupIPv4Addresses(const std::string&, std::vector<uint32_t>&, const PAL::AbortSignalPtr&) override
    {
        return 0;
    }
    int LookupDnsSrv(const std::string&, std::vector<IpPortPair>&, const PAL::AbortSignalPtr&) override { return 0; }
};

// No password that the reader would take may be left in the text that is logged.
void CheckMasked(const std::vector<IceRemoteSdp::Line>& lines)
{
    for (const IceRemoteSdp::Line& line : lines) {
        // Only the start is compared, so text after the eight asterisks does not matter, but a
        // shorter value aborts, an empty one included.
        if (line.name == "ice-pwd" && !line.value.starts_with("********"))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // With a listener the log lines are built too.
    SetLogCallback([](int, const char*) {});
    // Built from a range, so zero bytes in the input stay in the text instead of ending it.
    const std::string text(data, data + size);
    Resolver resolver;
    const IceRemoteSdp sdp(text, &resolver, nullptr);

    const auto session =
        std::make_shared<IceSession>(std::make_shared<IceContext>(), std::weak_ptr<IceSessionOwner>(), false);
    // Two media share a name, so that a name alone does not tell which section belongs to which
    // medium.
    for (const char* name : {"audio", "video", "video"})
        session->Add(std::make_shared<Stream>(name), {});
    session->ParseRemoteSDP(sdp);
    session->ParseRemoteSdpForAddresses(sdp);
    session->Close();

    // The class that read the unmasked text reads this one too, so a form of the password line
    // that it accepts but the masking overlooks is caught.
    const IceRemoteSdp masked(IceMaskPasswords(text), nullptr, nullptr);
    CheckMasked(masked.GetSessionLines());
    for (const IceRemoteSdp::MediaSection& section : masked.GetMediaSections())
        CheckMasked(section.lines);
    return 0;
}
