/*
 * Builds a small internet on one machine out of Linux network namespaces, joined by veth pairs and
 * bridges and filtered by nftables. The Network constructor makes one namespace that holds the
 * server addresses and another that acts as the outside switch; AddHost then attaches either an
 * open host or a router with a host behind it. Host methods work by moving the calling thread into
 * a namespace through a Scope and back again. Interface names carry meaning throughout: eth0 is a
 * host's own link, and lan is the bridge that others are plugged into.
 */
#include "tests/support/Network.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <system_error>

namespace test {
namespace {

using std::to_string;

/// Takes in 198.51.101.0/24 as well, where UPnP gateways stand.
constexpr int kOutsidePrefix = 23;
constexpr int kInsidePrefix = 24;
constexpr uint16_t kUpnpHttpPort = 5000;

// The caller owns the descriptor. It closes on exec, so programs started from inside a Scope do
// not inherit it.
int OpenNamespace(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw std::system_error(errno, std::generic_category(), path);
    return descriptor;
}

// Takes over the descriptor and closes it. setns moves the calling thread alone.
void SwitchTo(int descriptor)
{
    // Aborts rather than throws, since the destructor of Scope comes through here and a thread
    // left in the wrong namespace would open its later sockets on the wrong host.
    if (setns(descriptor, CLONE_NEWNET) != 0)
        std::abort();
    close(descriptor);
}

// The match that goes between "iifname lan" and "accept" in the forward chain. An empty one lets
// everything out; TlsOnly gives "iifname lan tcp dport { 443, 5349 } accept". Port 53 is accepted
// by an earlier rule whatever the kind.
std::string OutgoingRule(Nat nat)
{
    switch (nat) {
    case Nat::TcpOnly: return "meta l4proto tcp";
    case Nat::TlsOnly: return "tcp dport { 443, 5349 }";
    case Nat::ProxyOnly: return std::string("ip daddr ") + kProxyIp + " tcp dport " + to_string(kProxyPort);
    default: return "";
    }
}

// New connections from the outside are dropped in the input chain too: otherwise an early check leaves a connection
// record behind, and the kernel then moves the host's mapping to another port.
std::string RouterRules(Nat nat)
{
    // The miniupnpd chains start empty for the daemon to fill, and must exist because other chains
    // jump to them. Forwarding drops by default, so outside packets get in as replies or through a
    // UPnP mapping. Plain masquerade keeps the source port where it can, so one inside socket
    // looks the same to different peers; "fully-random" picks a port per connection, which makes
    // the router symmetric.
    return R"(table inet filter {
        chain miniupnpd {
        }
        chain prerouting_miniupnpd {
        }
        chain postrouting_miniupnpd {
        }
        chain input {
            type filter hook input priority 0; iifname eth0 ct state new,invalid drop
        }
        chain forward {
            type filter hook forward priority 0; policy drop
            ct state established,related accept
            jump miniupnpd
            iifname lan th dport 53 accept
            iifname lan )" +
           OutgoingRule(nat) + R"( accept
        }
        chain prerouting {
            type nat hook prerouting priority -100; jump prerouting_miniupnpd
        }
        chain postrouting {
            type nat hook postrouting priority 100; jump postrouting_miniupnpd
            oifname eth0 masquerade )" +
           (nat == Nat::Symmetric ? "fully-random" : "") + "\n}\n}";
}

void LoadRules(const Host& host, const std::string& rules)
{
    // The quoted END keeps the shell from expanding anything in the rules. nft applies its input
    // as one transaction, so a faulty set changes nothing.
    host.Shell("nft -f - <<'END'\n" + rules + "\nEND");
}

} // namespace

const char* ToString(Nat nat)
{
    // Indexed by the enumerator's value, so the names must keep the order of Nat, and a new kind
    // needs a name here.
    constexpr const char* kNames[] = {"Open", "Cone", "Symmetric", "TcpOnly", "TlsOnly", "ProxyOnly", "Upnp"};
    return kNames[static_cast<int>(nat)];
}

// Namespaces belong to threads, hence thread-self. The old one is opened before the switch, and
// the Scope must end on the thread that began it.
Host::Scope::Scope(const std::string& namespacePath) : m_previous(OpenNamespace("/proc/thread-self/ns/net"))
{
    SwitchTo(OpenNamespace(namespacePath));
}

Host::Scope::~Scope()
{
    // Restoring may change errno, and the caller may still want the error of a call made inside
    // the scope.
    const int error = errno;
    SwitchTo(m_previous);
    errno = error;
}

Host::Host(std::string name, std::string ip, std::string publicIp, Host* router)
    : m_name(std::move(name)), m_ip(std::move(ip)), m_publicIp(std::move(publicIp)), m_router(router)
{}

Host& Host::Loopback()
{
    static Host host("", "127.0.0.1", "127.0.0.1", nullptr);
    return host;
}

Host& Host::Router() const
{
    if (!m_router)
        throw std::logic_error("an open host has no router");
    return *m_router;
}

Host::Scope Host::Enter() const
{
    // "ip netns add" puts its names under /run/netns. The nameless Loopback host stands for the
    // namespace of process 1, which this path reaches even from a thread that is inside another
    // host.
    return Scope(m_name.empty() ? "/proc/1/ns/net" : "/run/netns/" + m_name);
}

std::string Host::Shell(const std::string& script) const
{
    return Run([&] { return test::Shell(script); });
}

std::unique_ptr<Process> Host::Start(const std::string& script) const
{
    // A child process inherits the namespace, so it stays in this host after the thread has gone
    // back.
    return Run([&] { return std::make_unique<Process>(script); });
}

bool Host::WaitUntilListening(const std::string& protocol, const std::string& ip, uint16_t port) const
{
    // ss prints no header here, so empty output means that no such socket is listening yet.
    return WaitUntil([&] { return !Shell("ss -Hln --" + protocol + " src " + ip + ":" + to_string(port)).empty(); },
                     30s);
}

// Priority -300 comes before connection tracking, so a dropped packet leaves no connection record.
// Loading adds to an existing table: a second call drops its match as well, until StopDropping.
void Host::DropIncoming(const std::string& match) const
{
    LoadRules(*this, "table ip faults {\nchain incoming {\ntype filter hook prerouting priority -300\n" + match +
                         " drop\n}\n}");
}

void Host::DropFirstIncoming(const std::string& match, int count) const
{
    // Conditions are tested from left to right, so the counter advances for matching packets
    // alone. With a count of 2, those numbered 0 and 1 are dropped and number 2 passes.
    DropIncoming(match + " numgen inc mod 1000000000 < " + to_string(count));
}

void Host::StopDropping() const
{
    // Adding the table first lets the delete succeed when nothing was being dropped.
    LoadRules(*this, "add table ip faults\ndelete table ip faults");
}

Network::Network()
{
    Host& servers = AddNamespace(kTurnIp, kTurnIp);
    m_switch = &AddNamespace("", "");
    // Without snooping the bridge floods multicast to its ports and needs no membership reports.
    m_switch->Shell("ip link add lan up type bridge mcast_snooping 0");
    Plug(servers, *m_switch, "", kOutsidePrefix);

    // coturn ends an allocation whose relayed send finds no route, so everything else is routed into a dead end.
    std::string script = "ip link add void arp off up type veth peer name void-end; ip link set void-end up\n"
                         "ip route add default dev void\n";
    for (const char* ip : {kTurnOtherIp, kProxyIp, kSpareIp, kUncertifiedIp})
        script += std::string("ip address add ") + ip + "/" + to_string(kOutsidePrefix) + " dev eth0\n";
    // Runs after Plug, which creates the eth0 that receives the extra addresses.
    servers.Shell(script);
}

Network::~Network()
{
    // Daemons go first, as a running process would keep its namespace alive after the name is
    // deleted.
    m_daemons.clear();
    std::string script;
    for (const Host& host : m_hosts)
        script += "ip netns delete " + host.Name() + "\n";
    Process(script).Wait();
}

Host& Network::AddHost(Nat nat)
{
    const int site = ++m_siteCount;
    const std::string outsideIp = (nat == Nat::Upnp ? "198.51.101." : "198.51.100.") + to_string(site * 10);
    if (nat == Nat::Open) {
        Host& host = AddNamespace(outsideIp, outsideIp);
        // The default gateway is the server host, which does not forward, so packets for unknown
        // addresses end there.
        Plug(host, *m_switch, kTurnIp, kOutsidePrefix);
        return host;
    }

    const std::string subnet = "10." + to_string(site) + ".0.";
    Host& router = AddRouter(nat, outsideIp, subnet + "1");
    Host& host = AddNamespace(subnet + "2", outsideIp, &router);
    Plug(host, router, subnet + "1", kInsidePrefix);
    if (nat == Nat::Upnp)
        StartUpnp(router, subnet + "1");
    return host;
}

Host& Network::AddHostBeside(const Host& neighbour)
{
    const std::string subnet = neighbour.Ip().substr(0, neighbour.Ip().rfind('.') + 1);
    Host& host = AddNamespace(subnet + to_string(3 + m_neighbourCount++), neighbour.PublicIp(), &neighbour.Router());
    Plug(host, neighbour.Router(), subnet + "1", kInsidePrefix);
    return host;
}

Host& Network::AddNamespace(const std::string& ip, const std::string& publicIp, Host* router)
{
    // Static, because names under /run/netns are shared by all Network objects of the process.
    static int counter = 0;
    const std::string name = "node" + to_string(++counter);
    Shell("ip netns add " + name);
    // Callers and other hosts keep references to this element, so m_hosts must not move its
    // elements as it grows.
    Host& host = m_hosts.emplace_back(name, ip, publicIp, router);
    // Forwarding starts off, and AddRouter switches it on. The bridge and IPv6 directories exist
    // only if the kernel has those parts loaded, hence the tests.
    host.Shell("ip link set lo up; cd /proc/sys/net; echo 0 > ipv4/ip_forward\n"
               "[ ! -d bridge ] || echo 0 > bridge/bridge-nf-call-iptables\n"
               "[ ! -d ipv6 ] || echo 1 > ipv6/conf/all/disable_ipv6");
    return host;
}

void Network::Plug(const Host& host, const Host& bridgeOwner, const std::string& gateway, int prefixLength)
{
    // Made here and then moved, the two ends get different indexes; the kernel then reports the link without delay.
    const std::string port = "to-" + host.Name();
    Host::Loopback().Shell("ip link add eth0 type veth peer name " + port + "; ip link set eth0 netns " + host.Name() +
                           "; ip link set " + port + " netns " + bridgeOwner.Name());
    // The owner must already have its lan bridge.
    bridgeOwner.Shell("ip link set " + port + " master lan up");
    host.Shell("ip address add " + host.Ip() + "/" + to_string(prefixLength) + " dev eth0; ip link set eth0 up\n" +
               (gateway.empty() ? "" : "ip route add default via " + gateway));
    host.Shell("until ip link show eth0 | grep -q 'state UP'; do sleep 0.01; done");
    // A bridge port passes no traffic until it is forwarding, so a test that began sooner could
    // lose its first packets.
    bridgeOwner.Shell("until bridge link show dev " + port + " | grep -q forwarding; do sleep 0.01; done\n" +
                      "until ip link show lan | grep -Eq 'state (UP|UNKNOWN)'; do sleep 0.01; done");
}

Host& Network::AddRouter(Nat nat, const std::string& outsideIp, const std::string& insideIp)
{
    Host& router = AddNamespace(outsideIp, outsideIp);
    Plug(router, *m_switch, kTurnIp, kOutsidePrefix);
    // A fixed hardware address, as a bridge otherwise takes a new one when a port is added.
    router.Shell("ip link add lan address 02:00:00:00:00:01 up type bridge mcast_snooping 0; ip address add " +
                 insideIp + "/" + to_string(kInsidePrefix) + " dev lan; echo 1 > /proc/sys/net/ipv4/ip_forward");
    LoadRules(router, RouterRules(nat));
    return router;
}

void Network::StartUpnp(const Host& router, const std::string& insideIp)
{
    const std::string settings = NewTempPath("miniupnpd");
    WriteFile(settings, "ext_ifname=eth0\nlistening_ip=lan\nhttp_port=" + to_string(kUpnpHttpPort) +
                            "\nenable_upnp=yes\nenable_natpmp=no\nforce_igd_desc_v1=yes\nsecure_mode=yes\n"
                            "uuid=00000000-0000-4000-8000-000000000001\nipv6_disable=yes\nallow 1024-65535 " +
                            insideIp + "/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n");
    // exec replaces the shell, so the Process holds the daemon itself; -d keeps it in the
    // foreground.
    m_daemons.push_back(router.Start("exec miniupnpd -d -f " + settings + " -P " + settings + ".pid"));
    // Port 1900 answers discovery and the HTTP port serves the description, so a client needs
    // both.
    if (!router.WaitUntilListening("tcp", "*", kUpnpHttpPort) || !router.WaitUntilListening("udp", "*", 1900))
        throw std::runtime_error("miniupnpd did not start:\n" + m_daemons.back()->Output());
}

} // namespace test
