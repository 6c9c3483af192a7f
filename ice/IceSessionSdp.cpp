// Handing what the peer's SDP says to the media and components that it concerns.
#include "ice/IceSession.h"

#include "Sources/pal/ByteOrder.h"
#include "ice/IceMedia.h"
#include "ice/IceUtil.h"

namespace {

using Line = IceRemoteSdp::Line;
using MediaSection = IceRemoteSdp::MediaSection;

// A line that does not parse gives an empty string. At session level that reads as no address
// given, so the media keep the address they had.
std::string ReadConnectionAddress(const Line& line)
{
    const auto connection = IceParseConnectionLine(line.text);
    return connection ? connection->address : std::string();
}

// The host text travels with the numeric address, so a name that FindAddress cannot resolve still
// reaches the candidate, with 0 as its number. The port arrives in host order and is stored in
// network order.
IpPort MakeAddress(const IceRemoteSdp& sdp, const std::string& host, uint16_t port)
{
    IpPort address(sdp.FindAddress(host).value_or(0), PAL::HostToNetwork16(port));
    address.m_sHost = host;
    return address;
}

// Reads one SDP: the session level first, then each media section with the medium that it belongs to.
class RemoteSdpReader {
public:
    RemoteSdpReader(const IceRemoteSdp& sdp, bool msOcs) : m_sdp(sdp), m_bMsOcs(msOcs) {}

    // Values are only stored here; BeginSection applies them, so the session lines must be read
    // before the first section. A candidate at this level names no medium and is dropped with a
    // log entry.
    void ReadSessionLine(const Line& line)
    {
        if (line.name == "c=")
            m_sSessionAddress = ReadConnectionAddress(line);
        else if (line.name == "candidate")
            Log(1, "!bSessionLevelAttribute returned false");
        else
            ReadCredentialLine(line, m_sessionCredentials);
    }

    // Works on copies of the medium's values and stores them once all lines are read. Among lines
    // that set the same value, the later one wins.
    void ReadSection(const MediaSection& section, IceMedia& media)
    {
        BeginSection(section, media);
        for (const Line& line : section.lines) {
            if (line.name == "c=")
                m_destination.ip = ReadConnectionAddress(line);
            else if (line.name == "rtcp")
                ReadRtcpLine(line);
            else if (line.name == "candidate")
                ReadCandidateLine(line, media);
            else if (line.name == "remote-candidates")
                ReadRemoteCandidatesLine(line, media);
            else
                ReadCredentialLine(line, m_credentials);
        }
        if (m_destination.rtcpIp.empty())
            m_destination.rtcpIp = m_destination.ip;
        media.SetDefaultDestination(m_destination);
        media.SetRemoteIceUsernamePassword(m_credentials);
    }

private:
    // Sets the order of precedence: what the medium already has, then the session level over it,
    // then the section's own lines, which ReadSection applies afterwards.
    void BeginSection(const MediaSection& section, const IceMedia& media)
    {
        m_destination = media.GetDefaultDestination();
        m_destination.port = section.port;
        if (!m_sSessionAddress.empty())
            m_destination.ip = m_sSessionAddress;
        // RTP on port 5000 puts RTCP on 5001 until a line says otherwise. Clearing the address
        // drops the one from an earlier SDP, so that RTCP follows the RTP address.
        if (section.name == "audio" || section.name == "video") {
            m_destination.rtcpPort = static_cast<uint16_t>(section.port + 1);
            m_destination.rtcpIp.clear();
            m_bRtcpAssumed = true;
            Log(1, "Media type ", section.name, " found. Assuming RTCP port if no rtcp media port defined, ",
                m_destination.rtcpPort, ":", m_destination.ip);
        }
        // The two halves are replaced separately: a session that gives only ice-pwd leaves the
        // medium's user fragment in place, and an SDP without credentials changes neither.
        m_credentials = media.GetRemoteCredentials();
        if (!m_sessionCredentials.userFrag.empty())
            m_credentials.userFrag = m_sessionCredentials.userFrag;
        if (!m_sessionCredentials.password.empty())
            m_credentials.password = m_sessionCredentials.password;
    }

    // Both levels send the names they do not handle themselves here, so an unknown attribute ends
    // up ignored without a log entry.
    static void ReadCredentialLine(const Line& line, IceCredentials& credentials)
    {
        if (line.name == "ice-ufrag")
            credentials.userFrag = line.value;
        else if (line.name == "ice-pwd")
            credentials.password = line.value;
    }

    void ReadRtcpLine(const Line& line)
    {
        // A line that does not parse counts as port 0 without an address, and it too ends the
        // assumption of RTP plus one.
        const IceRtcpLine rtcp = IceParseRtcpLine(line.text).value_or(IceRtcpLine());
        SetRtcpDestination(rtcp.address, rtcp.port);
        Log(1, "a=rtcp:xxxxx found for media, ", rtcp.port, ":",
            rtcp.address.empty() ? m_destination.ip : rtcp.address);
    }

    // Clearing the flag keeps later RTCP candidates from replacing this destination. An a=rtcp
    // line does not look at the flag, so it wins whether it comes before or after the candidates.
    void SetRtcpDestination(const std::string& host, uint16_t port)
    {
        m_destination.rtcpIp = host;
        m_destination.rtcpPort = port;
        m_bRtcpAssumed = false;
    }

    void ReadCandidateLine(const Line& line, IceMedia& media)
    {
        const auto parsed = IceParseMediaCandidateLine(line.text);
        if (!parsed)
            return Log(1, "IceParseMediaCandidateLine returned false");
        // An unresolved address is only logged; the candidate is still added, with its host text.
        if (!m_sdp.FindAddress(parsed->address))
            Log(4, "@ParseRemoteSDP# Dns service provider not set. Failed to lookup DNS");
        // Without a raddr the related address stays a default IpPort, instead of being looked up
        // from an empty name.
        const IpPort related =
            parsed->relatedAddress.empty() ? IpPort() : MakeAddress(m_sdp, parsed->relatedAddress, parsed->relatedPort);
        media.AddRemoteCandidate(std::make_shared<CCandidate>(
            MakeAddress(m_sdp, parsed->address, parsed->port), parsed->componentId, parsed->foundation,
            parsed->transport, parsed->priority, parsed->type, related, m_bMsOcs, nullptr));
        // Only the first RTCP candidate gets here, and only while no a=rtcp line has been read,
        // because SetRtcpDestination clears the flag.
        if (m_bRtcpAssumed && parsed->componentId == kRtcpComponentId) {
            SetRtcpDestination(parsed->address, parsed->port);
            Log(1, "RTCP candidate is available, unless a=rtcp:port not found ", parsed->port, ":", parsed->address);
        }
    }

    static void ReadRemoteCandidatesLine(const Line& line, IceMedia& media)
    {
        // The list is taken whole or not at all: a medium with two components needs exactly two
        // entries, and any other count leaves its remote candidates as they were.
        const auto entries = IceParseRemoteCandidatesLine(line.text);
        if (entries && entries->size() == media.GetComponents().size())
            media.SetRemoteCandidates(*entries);
    }

    // Held by reference, so the SDP must outlive the reader.
    const IceRemoteSdp& m_sdp;
    const bool m_bMsOcs;
    std::string m_sSessionAddress;
    IceCredentials m_sessionCredentials;
    // The RTCP port is so far only the RTP port plus one.
    bool m_bRtcpAssumed = false;
    // Of the current section. An empty RTCP address stands for the medium's own, which a later line can still change.
    IceDefaultDestination m_destination;
    IceCredentials m_credentials;
};

// Unlike RemoteSdpReader, this creates no candidate and leaves credentials and default
// destinations alone. It only tells an existing component where its peer can be reached.
void ReadPeerAddress(const IceRemoteSdp& sdp, const Line& line, const IceMedia* media)
{
    constexpr char kWhere[] = "@ IceSession::ParseRemoteSdpForAddresses() # ";
    if (!media)
        return Log(1, kWhere, "iceMedia.get() returned false");
    const auto parsed = IceParseMediaCandidateLine(line.text);
    if (!parsed)
        return Log(1, kWhere, "IceParseMediaCandidateLine returned false");
    if (!sdp.FindAddress(parsed->address))
        Log(4, "@ParseRemoteSDPForAddresses# Dns service provider not set. Failed to Lookup DNS");
    const auto component = media->GetComponent(parsed->componentId);
    if (!component)
        return Log(1, "ERROR ", kWhere, "IceMedia::GetComponent() did not return a component.");

    // Reflexive candidates match no branch and change nothing. The three TCP transports of a relay
    // share one address, while UDP has its own.
    const IpPortPair address = MakeAddress(sdp, parsed->address, parsed->port).GetAddrPort();
    if (parsed->type == ECandidateType::Host)
        component->SetRemoteAddress(address);
    else if (parsed->type == ECandidateType::Relay && parsed->transport == ECandidateTransport::Udp)
        component->SetRemoteUdpRelayAddress(address);
    else if (parsed->type == ECandidateType::Relay)
        component->SetRemoteTcpRelayAddress(address);
}

} // namespace

bool IceSession::ParseRemoteSDP(const IceRemoteSdp& sdp)
{
    Log(8, "Session: Parse Remote SDP");
    Log(8, [&] { return IceMaskPasswords(sdp.GetText()); });
    // One reader serves the whole SDP, because it carries the session-level address and
    // credentials into each section.
    RemoteSdpReader reader(sdp, m_bMsOcsMode);
    for (const Line& line : sdp.GetSessionLines()) {
        if (line.name == "ice-lite")
            m_bRemoteIceLite = true;
        else if (line.name == "ice-options")
            m_sRemoteIceOptions = line.value;
        else
            reader.ReadSessionLine(line);
    }
    for (const MediaSection& section : sdp.GetMediaSections()) {
        if (const MediaPtr media = GetIceMediaByNameAndSerial(section.name, section.serial)) {
            reader.ReadSection(section, *media);
            continue;
        }
        // A section without a medium here changes nothing; its candidates are logged one by one.
        for (const Line& line : section.lines) {
            if (line.name == "candidate")
                Log(1, "pIceMedia.get() returned false");
        }
    }
    // The result tells whether the SDP indicates ICE, not whether its lines could be read. Bad
    // lines do not stop the parse.
    return sdp.IndicatesIce();
}

bool IceSession::ParseRemoteSdpForAddresses(const IceRemoteSdp& sdp)
{
    for (const MediaSection& section : sdp.GetMediaSections()) {
        // The medium may be null; ReadPeerAddress checks that and logs it for each candidate line.
        const MediaPtr media = GetIceMediaByNameAndSerial(section.name, section.serial);
        for (const Line& line : section.lines) {
            if (line.name == "candidate")
                ReadPeerAddress(sdp, line, media.get());
        }
    }
    return sdp.IndicatesIce();
}
