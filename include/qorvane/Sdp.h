// The local offer or answer of a session, as text and taken apart. The session owns the records and their
// NUL-terminated texts: they are valid until its next offer or answer, or until it is closed.
#pragma once

#include <cstdint>

/// One m= section.
struct SdpMediaInfo {
    const char* name;              ///< The first word of the m= line, such as "audio".
    uint32_t port;                 ///< The port of the m= line.
    char protocol[12];             ///< "RTP/AVP", "TCP/RTP/AVP", "UDP/BFCP *", "TCP/BFCP *", "TCP" or "udp".
    uint32_t rtcpPort;             ///< 0 without an a=rtcp line.
    const char* rtcpLine;          ///< The whole line from "a=rtcp:", without its line end; or null.
    const char* connection;        ///< "IN IP4 " and the address when the medium has its own c= line; or null.
    uint32_t connectionIPv4;       ///< That address, first octet most significant; 0 without one, or without ICE.
    const char* ufrag;             ///< The value of a=ice-ufrag, or null.
    const char* password;          ///< The value of a=ice-pwd, or null.
    uint32_t candidateCount;       ///< The number of entries in `candidates`.
    const char* const* candidates; ///< The values of the a=candidate lines, in their order.
    const char* remoteCandidates;  ///< The value of a=remote-candidates, or null.
    uint32_t bandwidthAvailable;   ///< 0 when the edge server refused the medium's bandwidth, else 1.
};

struct SdpSessionInfo {
    const char* version;              ///< The value of the v= line.
    const char* origin;               ///< The value of the o= line.
    const char* sessionName;          ///< The value of the s= line.
    const char* timing;               ///< The value of the t= line.
    const char* connection;           ///< "IN IP4 " and the address; null when media without ICE share none.
    uint32_t sessionIPv4;             ///< That address, first octet most significant; 0 without ICE.
    const char* reserved1;            ///< Always null.
    const char* reserved2;            ///< Always null.
    uint32_t mediaCount;              ///< The number of entries in `media`.
    const SdpMediaInfo* const* media; ///< In the order of the session description.
    const char* sdp;                  ///< The whole text, to be sent to the peer.
    uint32_t bandwidthAvailable;      ///< 0 when no medium has the bandwidth it needs, else 1.
};
