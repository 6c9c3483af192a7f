// The system resolver and the cached local address.
#include "Sources/pal/PALnetwork.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/Clock.h"
#include "Sources/pal/PALsocket.h"
#include "Sources/pal/Random.h"
#include "Sources/pal/SystemSockets.h"
#include "Sources/pal/Thread.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <netdb.h>
#include <unistd.h>

namespace PAL::Network {

namespace {

// Resolves host names to IPv4 addresses and keeps one process-wide local address. Name lookups go
// through LookUp, which filters the system resolver's answers; ResolveHost then picks one of them,
// while ResolveHostAll returns them shuffled. The local address sits in an atomic that a
// successful probe overwrites and that GetLocalAddress fills on demand. Addresses are passed
// around in network byte order, with 0 for none.
constexpr int kProbeTimeoutMs = 5000;

// While this is 0, GetLocalAddress searches again on each call.
std::atomic<uint32_t> g_localAddress = 0;

uint32_t GetFirstByte(uint32_t ip)
{
    return NetworkToHost32(ip) >> 24;
}

// In the resolver's order.
std::vector<uint32_t> LookUp(std::string_view host)
{
    // The name is passed on as a C string, so an embedded NUL would cut it short and look up a
    // different host.
    if (host.empty() || host.find('\0') != host.npos)
        return {};
    // Text shaped like a dotted quad never reaches the system resolver; "1..2.3" has the shape but
    // an empty part, so it yields no address.
    if (uint32_t ip = 0; IsDottedQuad(host))
        return ParseDottedQuad(host, ip) ? std::vector{ip} : std::vector<uint32_t>();

    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo would list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pFirst = nullptr;
    if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &pFirst) != 0)
        return {};

    std::vector<uint32_t> addresses;
    for (const addrinfo* pEntry = pFirst; pEntry; pEntry = pEntry->ai_next) {
        const uint32_t ip = reinterpret_cast<const sockaddr_in*>(pEntry->ai_addr)->sin_addr.s_addr;
        if (GetFirstByte(ip) != 0 && !IsLinkLocal(ip))
            addresses.push_back(ip);
    }
    freeaddrinfo(pFirst);
    return addresses;
}

uint32_t ProbeLocalAddress(int type, uint32_t ip, uint16_t port)
{
    PALSocket socket(kFamilyIpv4, type, 0);
    // Connect also returns 0 for an attempt still under way, so the wait has to succeed before the
    // local address is read.
    if (!socket.CreateSocket() || socket.Connect(ip, port) != 0 || socket.WaitForConnect(kProbeTimeoutMs) != kWaitReady)
        return 0;
    const uint32_t localIp = socket.GetLocalAddr();
    SetLocalAddress(localIp);
    return localIp;
}

} // namespace

uint32_t ResolveHost(std::string_view host)
{
    const std::vector<uint32_t> addresses = LookUp(host);
    const auto found = std::find_if(addresses.begin(), addresses.end(),
                                    [](uint32_t ip) { return GetFirstByte(ip) != IN_LOOPBACKNET; });
    if (found != addresses.end())
        return *found;
    // With nothing but loopback addresses, the last one is returned.
    return addresses.empty() ? 0 : addresses.back();
}

uint32_t ResolveHost(std::string_view host, const AbortSignalPtr& pAbort)
{
    if (IsDottedQuad(host))
        return ResolveHost(host);

    // The system resolver cannot be interrupted, so it gets a thread that can be left to end by itself.
    const AbortSignalPtr pOver = AbortSignal::Create({pAbort});
    // Shared with the thread, which may still write here after an abort has ended this call.
    const auto pResult = std::make_shared<std::atomic<uint32_t>>(0);
    Thread lookUp([name = std::string(host), pOver, pResult] {
        *pResult = ResolveHost(name);
        // Raised after the result is stored, so the woken waiter finds it complete.
        pOver->Raise();
    });
    if (!lookUp.IsValid())
        return ResolveHost(host);
    // Wakes for the finished lookup or for the caller's own signal, which is the parent of pOver.
    pOver->Sleep(kWaitForever);
    if (IsRaised(pAbort))
        return 0;
    lookUp.Join();
    return *pResult;
}

bool ResolveHostAll(std::string_view host, std::vector<uint32_t>& addresses)
{
    addresses.clear();
    for (std::vector<uint32_t> remaining = LookUp(host); !remaining.empty();) {
        // Draws without putting back: with 3 addresses left, a random 7 takes index 1.
        const auto drawn = remaining.begin() + static_cast<ptrdiff_t>(RandomUInt16() % remaining.size());
        addresses.push_back(*drawn);
        remaining.erase(drawn);
    }
    return !addresses.empty();
}

std::string GetHostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    return gethostname(name, HOST_NAME_MAX) == 0 ? name : "";
}

void SetLocalAddress(uint32_t ip)
{
    g_localAddress = ip;
}

uint32_t GetLocalAddress()
{
    if (g_localAddress == 0) {
        // The host's own name commonly resolves to loopback, so the interfaces come first.
        std::vector<uint32_t> addresses;
        uint32_t unset = 0;
        // Swaps only if the value is still 0, so an address set by another thread during the
        // search is kept.
        g_localAddress.compare_exchange_strong(unset, GetLocalIpList(addresses) > 0 ? addresses.front()
                                                                                    : ResolveHost(GetHostName()));
    }
    return g_localAddress;
}

uint32_t ProbeLocalAddressUdp(uint32_t ip, uint16_t port)
{
    return ProbeLocalAddress(kSocketDatagram, ip, port);
}

uint32_t ProbeLocalAddressTcp(uint32_t ip, uint16_t port)
{
    return ProbeLocalAddress(kSocketStream, ip, port);
}

} // namespace PAL::Network
