// The real servers of the test network. Each runs on the servers' host from its construction, which waits until it
// listens, to its destruction. What it printed is shown when the test has failed.
#pragma once

#include "tests/support/Certificate.h"
#include "tests/support/Network.h"

namespace test {

constexpr const char* kTurnUser = "alice";
constexpr const char* kTurnPassword = "turn-secret";
constexpr const char* kTurnRealm = "example.test";
constexpr const char* kProxyUser = "proxyuser";
constexpr const char* kProxyPassword = "proxy-secret";

/// "public HOST PORT TRANSPORT TIMERS;"
std::string ServerEntry(const std::string& host, uint16_t port, const std::string& transport,
                        const std::string& timers = "");

class Server {
public:
    virtual ~Server();
    void Stop();
    /// Starts it again, having forgotten everything.
    void Restart();
    std::string Log() const { return m_process->Output(); }
    [[nodiscard]] bool WaitForLog(const std::string& text, Millis timeout = kPatience) const;

protected:
    struct Listener {
        const char* protocol;
        std::string ip;
        uint16_t port;
    };
    Server(const Host& host, std::string command, std::vector<Listener> listeners);

private:
    const Host& m_host;
    const std::string m_command;
    const std::vector<Listener> m_listeners;
    std::unique_ptr<Process> m_process;
};

struct CoturnSettings {
    /// For UDP and TCP. The port above it is the other one that NAT typing uses.
    uint16_t port = 3478;
    /// coturn in fact takes both TCP and TLS on either port; 443 is the one that a tunnel can reach.
    uint16_t tlsPort = 443;
    /// The first is where it relays. With two, Binding responses name the other one.
    std::vector<std::string> ips = {kTurnIp, kTurnOtherIp};
    bool trusted = true;
    /// Such as "--max-allocate-lifetime=8 --stale-nonce=5".
    std::string arguments;
};

class Coturn : public Server {
public:
    explicit Coturn(Network& network, const CoturnSettings& settings = {});

    /// Its server-list entries. The timers give up after about 3 s rather than 39.5 s.
    std::string Udp() const { return ServerEntry(m_settings.ips[0], m_settings.port, "udp", "200 4 8"); }
    std::string Tcp() const { return ServerEntry(m_settings.ips[0], m_settings.port, "tcp", "3000"); }
    std::string TcpOnTlsPort() const { return ServerEntry(m_settings.ips[0], m_settings.tlsPort, "tcp", "3000"); }
    std::string Tls() const { return ServerEntry(m_settings.ips[0], m_settings.tlsPort, "tls", "3000"); }

private:
    const CoturnSettings m_settings;
};

struct ProxySettings {
    /// Asks for kProxyUser and kProxyPassword.
    bool authenticate = true;
    /// The ports that it tunnels to; all when empty.
    std::vector<uint16_t> connectPorts;
};

/// tinyproxy on kProxyIp and kProxyPort.
class Tinyproxy : public Server {
public:
    explicit Tinyproxy(Network& network, const ProxySettings& settings = {});
    static std::string Entry() { return ServerEntry(kProxyIp, kProxyPort, "tcp"); }
};

/// dnsmasq on kDnsIp, the name server of every host. It logs each query, and other names do not exist.
class Dnsmasq : public Server {
public:
    /// `records` such as "--host-record=a.example.test,198.51.100.4 --srv-host=_x._udp.example.test,a.example.test,5".
    Dnsmasq(Network& network, const std::string& records);
};

} // namespace test
