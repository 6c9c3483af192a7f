// A scripted Microsoft edge server: MS-TURN over UDP and TCP, with bandwidth reservation. It relays for real, and
// fails the test when a client breaks the dialect (cookie, version, swapped realm and nonce, signature, sequence).
// Everything runs on its own thread.
#pragma once

#include "tests/support/Servers.h"
#include "tests/support/StunPacket.h"

#include <map>

namespace test {

/// The first byte of the server's verdict on a site.
enum class SiteVerdict : uint8_t {
    Refused = 0x00,
    PstnFailover = 0x40,
    Allowed = 0x80,
};

enum class ReservationStep : uint32_t {
    Check = 0,
    Commit = 1,
    Update = 2,
};
std::optional<ReservationStep> ReservationStepOf(const StunPacket& request);

struct EdgeSettings {
    std::string ip = kSpareIp;
    uint16_t udpPort = 3478;
    uint16_t tcpPort = 443;
    uint32_t lifetime = 600;
    /// What it grants each site, in each direction.
    uint32_t bandwidth = 500;
    SiteVerdict localSite = SiteVerdict::Allowed;
    SiteVerdict localRelaySite = SiteVerdict::Allowed;
    SiteVerdict remoteSite = SiteVerdict::Allowed;
    SiteVerdict remoteRelaySite = SiteVerdict::Allowed;
    /// Its answer to a commit names the update kind, and the reverse.
    bool swapsCommitAndUpdate = false;
    /// Sees each request first. A value is the whole answer, and an empty one means silence.
    std::function<std::optional<std::string>(const StunPacket&)> intercept;
};

/// Accepts kTurnUser with kTurnPassword. An allocation made over TCP relays to other such allocations of this server.
class EdgeServer {
public:
    static constexpr std::string_view kReservationId = "reservation-0001";

    explicit EdgeServer(const Host& host, EdgeSettings settings = {});

    Address UdpAddress() const { return m_udp.Local(); }
    Address TcpAddress() const { return m_listener.Local(); }
    std::string Udp() const { return ServerEntry(m_settings.ip, m_settings.udpPort, "udp"); }
    std::string Tcp() const { return ServerEntry(m_settings.ip, m_settings.tcpPort, "tcp"); }

    Recorder<StunPacket> requests;
    /// What clients sent to their active destination without a Send request.
    Recorder<std::string> rawData;

private:
    struct Client {
        Address address;
        std::optional<TcpStream> stream;
        std::string unread;
        std::optional<UdpSocket> relay;
        std::string connectionId;
        uint32_t sequence = 0;
        std::string lastRequestId;
        std::optional<Address> activeDestination;
    };

    bool Serve();
    void WaitForWork() const;
    bool ReadStream(Client& client);
    void OnRequest(Client& client, const StunPacket& request);
    std::optional<StunPacket> Refuse(const StunPacket& request) const;
    void CheckSequence(Client& client, const StunPacket& request);
    StunPacket Allocate(Client& client, const StunPacket& request);
    void AddReservation(const StunPacket& request, StunPacket& answer) const;
    void OnRawData(Client& client, const std::string& data);
    void ToPeer(const Client& client, const std::string& data, const Address& peer);
    void FromPeer(Client& client, const Datagram& datagram);
    void ToClient(Client& client, const std::string& bytes, bool control);

    const Host& m_host;
    const EdgeSettings m_settings;
    const UdpSocket m_udp;
    const TcpListener m_listener;
    std::list<Client> m_clients;
    Loop m_loop;
};

} // namespace test
