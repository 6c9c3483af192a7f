// One ICE candidate, local or remote, and its SDP text. Shared by a channel's local ICE data, check pairs and the SDP
// writer. Any thread may call it: the three fields that can change are guarded by the candidate itself.
#pragma once

#include "Sources/pal/IpPort.h"
#include "Sources/pal/Lock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ESocket;

constexpr uint16_t kRtpComponentId = 1;
constexpr uint16_t kRtcpComponentId = 2;

enum class ECandidateType : int32_t {
    Unknown = 0,
    Host = 1,
    ServerReflexive = 2,
    PeerReflexive = 3,
    Relay = 4,
};

enum class ECandidateTransport : int32_t {
    Udp = 0,
    TcpSimultaneousOpen = 1,
    TcpActive = 2,
    TcpPassive = 3,
};

class CCandidate {
public:
    // A remote candidate has no socket. msStyle selects the MS-ICE2 transport words.
    CCandidate(IpPort address, uint16_t component, std::string foundation, ECandidateTransport transport,
               uint32_t priority, ECandidateType type, IpPort relatedAddress, bool msStyle,
               std::shared_ptr<ESocket> socket);

    IpPort GetAddress() const;
    // The address without its host text, for the per-packet paths: takes no lock and allocates nothing.
    IpPortPair GetAddrPort() const;
    uint16_t GetComponentId() const { return m_u16Component; }
    std::string GetFoundation() const;
    ECandidateTransport GetTransport() const { return m_eTransport; }
    uint32_t GetPriority() const { return m_u32Priority; }
    ECandidateType GetType() const { return m_eType; }
    const IpPort& GetRelatedAddress() const { return m_RelatedAddress; }
    bool IsMsStyle() const { return m_bMsStyle; }
    const std::shared_ptr<ESocket>& GetSocket() const { return m_pSocket; }

    bool IsUdp() const { return m_eTransport == ECandidateTransport::Udp; }
    bool IsRelay() const { return m_eType == ECandidateType::Relay; }

    void SetPriority(uint32_t priority) { m_u32Priority = priority; }
    void SetFoundation(std::string foundation);
    void SetPort(uint16_t networkOrderPort) { m_u16Port = networkOrderPort; }

    // "a=candidate:", the attribute text and CR LF.
    std::string GetSdpLine() const;
    std::string GetCandidateAttribute() const;
    // Host text, ":" and the decimal port.
    std::string GetAddressString() const;
    // The candidate as one server-list entry; empty for a candidate of unknown type.
    std::string GetServerEntryText() const;

private:
    const IpPort m_Address; // m_u16Port holds the current port
    std::atomic<uint16_t> m_u16Port;
    const uint16_t m_u16Component;
    mutable PAL::Mutex m_FoundationMutex;
    std::string m_sFoundation;
    const ECandidateTransport m_eTransport;
    std::atomic<uint32_t> m_u32Priority;
    const ECandidateType m_eType;
    const IpPort m_RelatedAddress;
    const std::shared_ptr<ESocket> m_pSocket;
    const bool m_bMsStyle;
};

using CandidatePtr = std::shared_ptr<CCandidate>;
