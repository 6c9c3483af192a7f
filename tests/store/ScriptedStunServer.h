// A STUN server for what no real one does: it names mapped ports by script, and it answers STUN-DNS lookups over UDP
// and TCP. It runs on the servers' host, on threads of its own.
#pragma once

#include "tests/support/Servers.h"
#include "tests/support/StunPacket.h"

#include <map>

namespace test {

struct StunScript {
    /// The mapped port for each Binding transaction in turn; afterwards, and for kOwnPort, the sender's own.
    std::vector<int> ports;
    bool namesOtherAddress = true;
    /// How long it claims to remember a client's authentication.
    uint32_t authenticationLifetimeMs = 0;
    /// What STUN-DNS knows. Any other name gets an error response.
    std::map<std::string, std::vector<Address>> names;
    /// Sends two wrong answers ahead of each true one: from a stranger, and for another transaction.
    bool forgeFirst = false;
};

class ScriptedStunServer {
public:
    static constexpr int kOwnPort = 0;
    static constexpr int kSilence = -1;
    static constexpr const char* kMappedIp = "192.0.2.77";

    ScriptedStunServer(Network& network, StunScript script);

    static std::string Udp() { return ServerEntry(kSpareIp, kUdpPort, "udp", "300 3 2"); }
    static std::string Tcp() { return ServerEntry(kSpareIp, kTcpPort, "tcp", "2000"); }
    const Recorder<Datagram>& Received() const { return m_first.received; }

private:
    static constexpr uint16_t kUdpPort = 3478;
    static constexpr uint16_t kTcpPort = 443;

    std::string OnDatagram(const Datagram& datagram, const UdpSocket& socket);
    bool ServeOneConnection();
    std::string AnswerBinding(const StunPacket& request, const Address& from);
    std::string AnswerLookup(const StunPacket& request) const;

    const StunScript m_script;
    std::mutex m_mutex;
    std::vector<std::string> m_transactions;
    const UdpSocket m_stranger;
    const TcpListener m_listener;
    UdpServer m_first;
    UdpServer m_other;
    Loop m_tcpLoop;
};

} // namespace test
