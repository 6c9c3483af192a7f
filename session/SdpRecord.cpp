#include "session/SdpRecord.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/PALnetwork.h"
#include "Sources/pal/Random.h"
#include "Sources/text/JoinText.h"

namespace {

struct ProtocolText {
    std::string_view protocol;
    std::string_view formats;
};

constexpr ProtocolText GetProtocolText(ESdpProtocol protocol)
{
    switch (protocol) {
    case ESdpProtocol::Rtp: return {"RTP/AVP", " 0"};
    case ESdpProtocol::RtpOverTcp: return {"TCP/RTP/AVP", " 0"};
    case ESdpProtocol::BfcpOverUdp: return {"UDP/BFCP *", ""};
    case ESdpProtocol::BfcpOverTcp: return {"TCP/BFCP *", ""};
    case ESdpProtocol::Tcp: return {"TCP", ""};
    case ESdpProtocol::Udp: break;
    }
    return {"udp", " 0"};
}

uint32_t ToHostOrderAddress(const std::string& dottedQuad)
{
    uint32_t address = 0;
    PAL::Network::ParseDottedQuad(dottedQuad, address);
    return PAL::NetworkToHost32(address);
}

std::string MakeRtcpLine(const DefaultAddresses& defaults)
{
    std::string line = JoinText("a=rtcp:", defaults.rtcp.port);
    if (defaults.rtcp.host != defaults.rtp.host)
        line += " IN IP4 " + defaults.rtcp.host;
    return line;
}

} // namespace

SdpRecord::SdpRecord(const SdpContents& contents)
{
    AddSessionLines(contents);
    for (const SdpMedium& medium : contents.media) {
        SdpMediaInfo& info = m_Media.emplace_back();
        m_vMediaArray.push_back(&info);
        AddMediaLineToSdp(medium, info);
        if (contents.bandwidthAvailable)
            AddMediaAttributes(medium, contents.withIce, info);
        else
            AddLine("a=x-ms-SDP-diagnostics:53000;reason=Sufficient bandwidth is not available");
    }
    m_Info.mediaCount = static_cast<uint32_t>(m_vMediaArray.size());
    m_Info.media = m_vMediaArray.data();
    m_Info.bandwidthAvailable = contents.bandwidthAvailable;
    m_Info.sdp = m_sText.c_str();
}

void SdpRecord::AddSessionLines(const SdpContents& contents)
{
    m_Info.version = AddField("v=", "0");
    m_Info.origin = AddField(
        "o=", JoinText("Veltrin ", PAL::RandomUInt32(), " ", PAL::RandomUInt32(), " IN IP4 ", contents.address));
    m_Info.sessionName = AddField("s=", "Veltrin Qorvane Engine Apr 29 2016");
    if (contents.hasConnectionLine)
        m_Info.connection = AddField("c=", "IN IP4 " + contents.address);
    if (contents.withIce)
        m_Info.sessionIPv4 = ToHostOrderAddress(contents.address);
    m_Info.timing = AddField("t=", "0 0");
}

void SdpRecord::AddMediaLineToSdp(const SdpMedium& medium, SdpMediaInfo& info)
{
    // Existing peers and applications expect these two ahead of the m= line that they describe.
    if (medium.defaults.transport == ECandidateTransport::TcpActive) {
        AddLine("a=setup:active");
        AddLine(medium.iceCompleted ? "a=connection:update" : "a=connection:new");
    }

    const ProtocolText text = GetProtocolText(medium.protocol);
    info.name = Keep(medium.name);
    info.port = medium.defaults.rtp.port;
    text.protocol.copy(info.protocol, sizeof info.protocol - 1);
    info.bandwidthAvailable = medium.bandwidthAvailable;
    AddLine(JoinText("m=", medium.name, " ", info.port, " ", text.protocol, text.formats));
}

void SdpRecord::AddMediaAttributes(const SdpMedium& medium, bool withIce, SdpMediaInfo& info)
{
    if (medium.hasConnectionLine) {
        info.connection = AddField("c=", "IN IP4 " + medium.defaults.rtp.host);
        info.connectionIPv4 = withIce ? ToHostOrderAddress(medium.defaults.rtp.host) : 0;
    }
    if (medium.credentials) {
        info.password = AddField("a=ice-pwd:", medium.credentials->password);
        info.ufrag = AddField("a=ice-ufrag:", medium.credentials->userFrag);
    }

    std::vector<const char*>& candidates = m_CandidateArrays.emplace_back();
    for (const std::string& candidate : medium.candidates)
        candidates.push_back(AddField("a=candidate:", candidate));
    info.candidateCount = static_cast<uint32_t>(candidates.size());
    info.candidates = candidates.data();

    if (medium.hasRtcpLine) {
        info.rtcpPort = medium.defaults.rtcp.port;
        info.rtcpLine = AddField("", MakeRtcpLine(medium.defaults));
    }
    if (!medium.remoteCandidates.empty())
        info.remoteCandidates = AddField("a=remote-candidates:", medium.remoteCandidates);
    if (medium.switchesRtcpOff) {
        // RFC 5245, section 4.3.
        AddLine("b=RS:0");
        AddLine("b=RR:0");
    }
}

void SdpRecord::AddLine(std::string_view line)
{
    m_sText.append(line).append("\r\n");
}

const char* SdpRecord::AddField(std::string_view prefix, std::string value)
{
    m_sText.append(prefix);
    AddLine(value);
    return Keep(std::move(value));
}

const char* SdpRecord::Keep(std::string text)
{
    return m_Texts.emplace_back(std::move(text)).c_str();
}
