/*
 * Runs SRV and host queries through a c-ares channel and hands the answers to std::function
 * handlers. A query call puts its handler on the heap, and the C callback that c-ares invokes
 * takes it back, runs it and frees it. Nothing moves by itself: the owner calls Process()
 * repeatedly, which polls the sockets c-ares has open and lets it read, send and retransmit. IPv4
 * sockets are bound as they are created, from m_binding, to the configured address and port range.
 */
#include "dnslookuplib/DnsInterface.h"

#include "Sources/pal/PALsocket.h"

#include <ares.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kTryTimeoutMs = 1000;
constexpr int kTries = 4;
constexpr int kClassInternet = 1;
constexpr int kTypeSrv = 33;

bool InitializeLibrary()
{
    // The static is initialised once even when lookups start on several threads, and a failure is
    // remembered for the life of the process.
    static const bool initialized = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return initialized;
}

bool IsIpv4Socket(int socket)
{
    int family = AF_UNSPEC;
    socklen_t length = sizeof family;
    return getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &family, &length) == 0 && family == AF_INET;
}

// Always succeeds: any other result would make c-ares give the query up, and an unbound socket still works.
int OnSocketCreated(ares_socket_t socket, int type, void* pBinding)
{
    if (IsIpv4Socket(socket))
        BindResolverSocket(socket, type == SOCK_DGRAM, *static_cast<const DnsSocketBinding*>(pBinding));
    return ARES_SUCCESS;
}

// The reply buffer belongs to c-ares and is valid only during this call, so the handler must not
// keep the span.
void OnSrvReply(void* pHandler, int status, int /*timeouts*/, unsigned char* pReply, int length)
{
    const std::unique_ptr<DnsInterface::ReplyHandler> handler(static_cast<DnsInterface::ReplyHandler*>(pHandler));
    (*handler)(status == ARES_SUCCESS ? std::span<const uint8_t>(pReply, length) : std::span<const uint8_t>());
}

void OnHostReply(void* pHandler, int status, int /*timeouts*/, hostent* pHost)
{
    const std::unique_ptr<DnsInterface::AddressHandler> handler(static_cast<DnsInterface::AddressHandler*>(pHandler));
    std::vector<uint32_t> addresses;
    // The family is checked because four bytes are copied per address; they stay in network order.
    if (status == ARES_SUCCESS && pHost && pHost->h_addrtype == AF_INET) {
        for (char** ppAddress = pHost->h_addr_list; ppAddress && *ppAddress; ++ppAddress)
            std::memcpy(&addresses.emplace_back(), *ppAddress, sizeof(uint32_t));
    }
    (*handler)(std::move(addresses));
}

std::vector<PAL::Network::PollEntry> GetSocketsToPoll(ares_channel channel)
{
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    // The lower half of the bits says "readable" and the upper half "writable". The library's own macros for them
    // shift into the sign bit.
    const auto bits = static_cast<uint32_t>(ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM));
    std::vector<PAL::Network::PollEntry> entries;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        // With 16 slots, bits 0x00020001 ask for reading on socket 0 and, through bit 17, for
        // writing on socket 1.
        const uint32_t requested =
            (bits >> i & 1 ? PAL::kPollIn : 0) | (bits >> (i + ARES_GETSOCK_MAXNUM) & 1 ? PAL::kPollOut : 0);
        // c-ares fills only the slots it reports, so one without bits must not be read.
        if (requested != 0)
            entries.push_back({sockets[i], requested});
    }
    return entries;
}

} // namespace

bool BindResolverSocket(int socket, bool udp, const DnsSocketBinding& binding)
{
    const int lowest = udp ? binding.lowestUdpPort : binding.lowestTcpPort;
    const int highest = udp ? binding.highestUdpPort : binding.highestTcpPort;
    // The default binding, with all ports 0, ends here and counts as success; the local address is
    // not applied either.
    if (lowest < 1 || highest < 1) {
        std::fputs("\nares: Port range invalid. Using any available port...", stdout);
        return true;
    }
    // With only the 16-bit query id to guess, an off-path host could answer in the server's place, and the cache
    // would keep its answer. A port that it cannot foretell makes that far harder.
    if (udp)
        return PAL::Network::PALSocket::BindInRangeFromRandomPort(socket, binding.localAddress, lowest, highest) > 0;
    return PAL::Network::PALSocket::BindInRange(socket, binding.localAddress, lowest, highest) > 0;
}

DnsInterface::DnsInterface(const DnsSocketBinding& binding) : m_binding(binding)
{
    ares_options options{};
    options.timeout = kTryTimeoutMs;
    options.tries = kTries;
    if (!InitializeLibrary() ||
        ares_init_options(&m_pChannel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) {
        m_pChannel = nullptr;
        return;
    }
    // A local stub resolver may drop queries that do not come from a loopback address.
    if (HasLoopbackServer())
        m_binding.localAddress = PAL::Network::kAnyAddress;
    // c-ares keeps the address of m_binding, so the object must not move while the channel exists.
    ares_set_socket_configure_callback(m_pChannel, OnSocketCreated, &m_binding);
}

// Destroying the channel runs the callbacks of pending queries, so whatever their handlers use
// must still exist.
DnsInterface::~DnsInterface()
{
    if (m_pChannel)
        ares_destroy(m_pChannel);
}

bool DnsInterface::HasLoopbackServer() const
{
    ares_addr_node* pServers = nullptr;
    if (ares_get_servers(m_pChannel, &pServers) != ARES_SUCCESS)
        return false;
    bool found = false;
    for (const ares_addr_node* pServer = pServers; pServer && !found; pServer = pServer->next)
        found = pServer->family == AF_INET && ntohl(pServer->addr.addr4.s_addr) >> IN_CLASSA_NSHIFT == IN_LOOPBACKNET;
    ares_free_data(pServers);
    return found;
}

void DnsInterface::QuerySrv(const std::string& name, ReplyHandler handler)
{
    ares_query(m_pChannel, name.c_str(), kClassInternet, kTypeSrv, OnSrvReply, new ReplyHandler(std::move(handler)));
}

void DnsInterface::QueryAddresses(const std::string& host, AddressHandler handler)
{
    // A numeric IPv4 host needs no query, so its handler runs before this returns.
    ares_gethostbyname(m_pChannel, host.c_str(), AF_INET, OnHostReply, new AddressHandler(std::move(handler)));
}

int DnsInterface::GetNextTimeoutMs(int limitMs) const
{
    // A limit of 2500 ms becomes 2 seconds and 500000 microseconds; ares_timeout() returns it or
    // the time to the next retransmission, whichever is shorter.
    timeval limit = {limitMs / 1000, limitMs % 1000 * 1000};
    timeval buffer{};
    const timeval* pNext = ares_timeout(m_pChannel, &limit, &buffer);
    // Rounded up, or the last fraction of a millisecond would be spent spinning.
    return static_cast<int>(pNext->tv_sec * 1000 + (pNext->tv_usec + 999) / 1000);
}

bool DnsInterface::Process(int timeoutMs, const PAL::AbortSignalPtr& abort)
{
    std::vector<PAL::Network::PollEntry> entries = GetSocketsToPoll(m_pChannel);
    const int ready = PAL::Network::Poll(entries, GetNextTimeoutMs(timeoutMs), abort);
    if (ready < 0)
        return false;
    // No socket became ready, so this call only lets c-ares handle the queries whose time is up.
    if (ready == 0)
        ares_process_fd(m_pChannel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    for (const PAL::Network::PollEntry& entry : entries) {
        if (entry.m_returned != 0)
            ares_process_fd(m_pChannel, entry.m_returned & PAL::kPollIn ? entry.m_socket : ARES_SOCKET_BAD,
                            entry.m_returned & PAL::kPollOut ? entry.m_socket : ARES_SOCKET_BAD);
    }
    return true;
}

void DnsInterface::Cancel()
{
    // Pending handlers run inside this call, with nothing to report.
    ares_cancel(m_pChannel);
}
