// ICE credentials, and the parsers of the single SDP lines that ICE reads. Free functions without state.
// A parser takes one line without its line end, whose prefix the caller has matched, and gives nothing for a bad one.
#pragma once

#include "channel/Candidate.h"
#include "ice/RemoteCandidate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

void IceRandomBase64Fill(char* buffer, size_t count);
std::string IceGenerateUserFrag(bool msOcs);
// The two numbers, 0 to 25, travel in the password as letters.
std::string IceGeneratePassword(int first, int second, bool msOcs);
// Reads them back from the credentials of a peer that runs this engine outside MS-OCS mode.
bool IceParsePeerMarker(std::string_view userFrag, std::string_view password, int& first, int& second);

// The text with the value of every ice-pwd attribute hidden. No SDP is logged in any other form.
std::string IceMaskPasswords(std::string_view sdp);

// Ports are in host order.
struct IceConnectionLine {
    std::string addressType;
    std::string address;
};

struct IceMediaLine {
    std::string name;
    uint16_t port = 0;
    std::string protocol;
};

struct IceRtcpLine {
    uint16_t port = 0;
    std::string address; // empty when the line has none
};

struct IceCandidateLine {
    std::string foundation;
    uint16_t componentId = 0;
    ECandidateTransport transport = ECandidateTransport::Udp;
    uint32_t priority = 0;
    std::string address;
    uint16_t port = 0;
    ECandidateType type = ECandidateType::Unknown;
    std::string relatedAddress; // empty when the line has none
    uint16_t relatedPort = 0;
};

std::optional<IceConnectionLine> IceParseConnectionLine(std::string_view line);
std::optional<IceMediaLine> IceParseMediaLine(std::string_view line);
std::optional<IceRtcpLine> IceParseRtcpLine(std::string_view line);
std::optional<IceCandidateLine> IceParseMediaCandidateLine(std::string_view line);
std::optional<std::vector<CRemoteCandidate>> IceParseRemoteCandidatesLine(std::string_view line);
