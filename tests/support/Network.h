// A small internet in network namespaces, owned by one test:
//
//   host 1  10.1.0.2 -- router 198.51.100.10 --+-- servers 198.51.100.1 to .5
//   host 2  10.2.0.2 -- router 198.51.100.20 --+
//
// An open host has no router and takes the outside address itself. The real servers are in Servers.h.
#pragma once

#include "tests/support/Process.h"

#include <list>
#include <memory>
#include <string>

namespace test {

constexpr const char* kTurnIp = "198.51.100.1";
constexpr const char* kTurnOtherIp = "198.51.100.2";
constexpr const char* kProxyIp = "198.51.100.3";
constexpr const char* kDnsIp = "198.51.100.3";
/// Further addresses of the servers' host, for scripted servers and peers.
constexpr const char* kSpareIp = "198.51.100.4";
constexpr const char* kUncertifiedIp = "198.51.100.5";
/// Whatever is sent here vanishes without an answer.
constexpr const char* kSilentIp = "203.0.113.9";
constexpr uint16_t kProxyPort = 8888;

/// What stands between a host and the outside. Every router lets name queries through.
enum class Nat {
    Open,      ///< nothing
    Cone,      ///< keeps ports, and drops what was not asked for
    Symmetric, ///< a new random port for each destination
    TcpOnly,   ///< cone, and drops UDP
    TlsOnly,   ///< cone, and passes only TCP to ports 5349 and 443
    ProxyOnly, ///< cone, and passes only TCP to the web proxy
    Upnp,      ///< cone, with miniupnpd; its outside address lies in 198.51.101.0/24, which that does not refuse
};

const char* ToString(Nat nat);

/// One network namespace. Threads, sockets and processes belong to the namespace of the thread that made them.
class Host {
public:
    /// Keeps the calling thread in a host.
    class Scope {
    public:
        explicit Scope(const std::string& namespacePath);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        int m_previous;
    };

    Host(std::string name, std::string ip, std::string publicIp, Host* router);
    /// The test's own namespace, which has only 127.0.0.1.
    static Host& Loopback();

    const std::string& Name() const { return m_name; }
    /// The address of its interface "eth0".
    const std::string& Ip() const { return m_ip; }
    /// The address that the outside sees.
    const std::string& PublicIp() const { return m_publicIp; }
    /// Its interfaces are "eth0" (outside) and "lan". An open host has none.
    Host& Router() const;

    [[nodiscard]] Scope Enter() const;
    template <typename Function>
    auto Run(Function function) const
    {
        const Scope scope = Enter();
        return function();
    }
    std::string Shell(const std::string& script) const;
    std::unique_ptr<Process> Start(const std::string& script) const;
    [[nodiscard]] bool WaitUntilListening(const std::string& protocol, const std::string& ip, uint16_t port) const;

    /// Silently loses the packets arriving at this host or router that an nftables expression matches, such as
    /// "udp dport 3478" or "numgen random mod 10 == 0". A sender sees no error.
    void DropIncoming(const std::string& match) const;
    /// The same for only the first `count` of them.
    void DropFirstIncoming(const std::string& match, int count = 1) const;
    void StopDropping() const;

private:
    std::string m_name;
    std::string m_ip;
    std::string m_publicIp;
    Host* m_router;
};

class Network {
public:
    Network();
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    Host& AddHost(Nat nat = Nat::Open);
    /// A further host behind the router of `neighbour`, at 10.N.0.3 and up.
    Host& AddHostBeside(const Host& neighbour);
    Host& Servers() { return m_hosts.front(); }

private:
    Host& AddNamespace(const std::string& ip, const std::string& publicIp, Host* router = nullptr);
    void Plug(const Host& host, const Host& bridgeOwner, const std::string& gateway, int prefixLength);
    Host& AddRouter(Nat nat, const std::string& outsideIp, const std::string& insideIp);
    void StartUpnp(const Host& router, const std::string& insideIp);

    std::list<Host> m_hosts;
    std::list<std::unique_ptr<Process>> m_daemons;
    Host* m_switch = nullptr;
    int m_siteCount = 0;
    int m_neighbourCount = 0;
};

} // namespace test
