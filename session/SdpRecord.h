// Writes a local offer or answer, both as text and as the SdpSessionInfo that the application is handed.
// The session owns its latest record, which never changes once it is made.
#pragma once

#include "session/MediaStream.h"

#include <qorvane/Sdp.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

enum class ESdpProtocol {
    Rtp,
    RtpOverTcp,
    BfcpOverUdp,
    BfcpOverTcp,
    Tcp,
    Udp,
};

struct SdpIceCredentials {
    std::string userFrag;
    std::string password;
};

// What one media description says.
struct SdpMedium {
    std::string name;
    ESdpProtocol protocol = ESdpProtocol::Rtp;
    DefaultAddresses defaults;
    bool bandwidthAvailable = true;
    bool iceCompleted = false;
    bool hasConnectionLine = false;
    bool hasRtcpLine = false;
    bool switchesRtcpOff = false;
    std::optional<SdpIceCredentials> credentials;
    std::vector<std::string> candidates; // the values of the a=candidate lines
    std::string remoteCandidates;
};

struct SdpContents {
    bool withIce = true;
    std::string address = kUnspecifiedHost;
    bool hasConnectionLine = true;
    // Without it every medium is cut down to its m= line and a diagnostic.
    bool bandwidthAvailable = true;
    std::vector<SdpMedium> media;
};

class SdpRecord {
public:
    explicit SdpRecord(const SdpContents& contents);
    SdpRecord(const SdpRecord&) = delete;
    SdpRecord& operator=(const SdpRecord&) = delete;

    const SdpSessionInfo& GetInfo() const { return m_Info; }
    const std::string& GetText() const { return m_sText; }

private:
    void AddSessionLines(const SdpContents& contents);
    void AddMediaLineToSdp(const SdpMedium& medium, SdpMediaInfo& info);
    void AddMediaAttributes(const SdpMedium& medium, bool withIce, SdpMediaInfo& info);
    void AddLine(std::string_view line);
    // Returns the record's copy of the value.
    const char* AddField(std::string_view prefix, std::string value);
    const char* Keep(std::string text);

    SdpSessionInfo m_Info{};
    std::string m_sText;
    // What m_Info points into. A deque never moves its elements as it grows.
    std::deque<std::string> m_Texts;
    std::deque<SdpMediaInfo> m_Media;
    std::deque<std::vector<const char*>> m_CandidateArrays;
    std::vector<const SdpMediaInfo*> m_vMediaArray;
};
