// The local interfaces and the watch for their changes.
#include "Sources/pal/PALnetwork.h"

#include "Sources/pal/Clock.h"
#include "Sources/pal/SocketHandle.h"
#include "Sources/pal/SystemSockets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <unistd.h>

namespace PAL::Network {

namespace {

using SystemList = std::unique_ptr<ifaddrs, decltype(&freeifaddrs)>;

SystemList ReadSystemList()
{
    ifaddrs* pFirst = nullptr;
    if (CallSystem([&] { return getifaddrs(&pFirst); }) < 0)
        pFirst = nullptr;
    return {pFirst, &freeifaddrs};
}

bool HasFamily(const ifaddrs& entry, int family)
{
    return entry.ifa_addr && entry.ifa_addr->sa_family == family;
}

uint32_t GetIp(const sockaddr* pAddress)
{
    return reinterpret_cast<const sockaddr_in*>(pAddress)->sin_addr.s_addr;
}

// An address may carry an alias label, as in "eth0:1".
std::string GetDeviceName(std::string_view label)
{
    return std::string(label.substr(0, label.find(':')));
}

std::string GetSysfsPath(std::string_view label, const char* attribute)
{
    return "/sys/class/net/" + GetDeviceName(label) + '/' + attribute;
}

int GetHardwareType(const SystemList& list, const std::string& device)
{
    for (const ifaddrs* pEntry = list.get(); pEntry; pEntry = pEntry->ifa_next) {
        if (HasFamily(*pEntry, AF_PACKET) && pEntry->ifa_name == device)
            return reinterpret_cast<const sockaddr_ll*>(pEntry->ifa_addr)->sll_hatype;
    }
    return ARPHRD_NONE; // A tun device has no link address, so it is not listed with one.
}

EQvInterfaceType GetInterfaceType(const SystemList& list, const char* label)
{
    switch (GetHardwareType(list, GetDeviceName(label))) {
    case ARPHRD_ETHER:
        for (const char* attribute : {"wireless", "phy80211"}) {
            if (access(GetSysfsPath(label, attribute).c_str(), F_OK) == 0)
                return EQvInterfaceType::Wireless;
        }
        return EQvInterfaceType::Ethernet;
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE: return EQvInterfaceType::Tunnel;
    default: return EQvInterfaceType::Other;
    }
}

bool IsUsable(const ifaddrs& entry)
{
    constexpr unsigned kWorking = IFF_UP | IFF_RUNNING;
    if (!HasFamily(entry, AF_INET) || (entry.ifa_flags & (kWorking | IFF_LOOPBACK)) != kWorking)
        return false;
    const uint32_t ip = GetIp(entry.ifa_addr);
    return (ip & MakeIpv4(255, 255, 255, 0)) != MakeIpv4(127, 0, 0, 0) && !IsLinkLocal(ip);
}

uint64_t ReadBitsPerSecond(const std::string& label)
{
    std::FILE* pFile = std::fopen(GetSysfsPath(label, "speed").c_str(), "re");
    if (!pFile)
        return 0;
    int megabits = 0;
    const bool bKnown = std::fscanf(pFile, "%d", &megabits) == 1 && megabits > 0;
    std::fclose(pFile);
    return bKnown ? uint64_t{1000000} * megabits : 0;
}

bool SubscribeToChanges(int socket)
{
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
    return CallSystem([&] { return bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)); }) == 0;
}

// Empties the socket. True when a notification was about an address, or some were lost.
bool TakeAddressNotifications(int socket)
{
    bool bAboutAddress = false;
    for (;;) {
        // Each comes as a datagram of its own, and only its type matters.
        nlmsghdr header{};
        if (ReceiveRaw(socket, {reinterpret_cast<uint8_t*>(&header), sizeof(header)}) >= 0)
            bAboutAddress |= header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR;
        else if (GetLastNetworkError() == ENOBUFS)
            bAboutAddress = true;
        else
            return bAboutAddress;
    }
}

std::vector<uint32_t> GetLocalAddresses()
{
    std::vector<uint32_t> addresses;
    GetLocalIpList(addresses);
    return addresses;
}

} // namespace

int GetInterfaceList(std::vector<QvInterfaceInfo>& interfaces)
{
    interfaces.clear();
    const SystemList list = ReadSystemList();
    if (!list)
        return -1;
    for (const ifaddrs* pEntry = list.get(); pEntry; pEntry = pEntry->ifa_next) {
        if (IsUsable(*pEntry))
            interfaces.push_back({.m_u32Address = GetIp(pEntry->ifa_addr),
                                  .m_eType = GetInterfaceType(list, pEntry->ifa_name),
                                  .m_sName = pEntry->ifa_name,
                                  .m_bRunning = true});
    }
    return static_cast<int>(interfaces.size());
}

int GetLocalIpList(std::vector<uint32_t>& addresses)
{
    std::vector<QvInterfaceInfo> interfaces;
    GetInterfaceList(interfaces);
    addresses.clear();
    for (const QvInterfaceInfo& info : interfaces)
        addresses.push_back(info.m_u32Address);
    return static_cast<int>(addresses.size());
}

int GetLocalIpCount()
{
    return static_cast<int>(GetLocalAddresses().size());
}

bool IsLocalAddress(uint32_t ip)
{
    const std::vector<uint32_t> addresses = GetLocalAddresses();
    return std::find(addresses.begin(), addresses.end(), ip) != addresses.end();
}

bool IsOnSameSubnet(uint32_t localIp, uint32_t otherIp)
{
    const SystemList list = ReadSystemList();
    for (const ifaddrs* pEntry = list.get(); pEntry; pEntry = pEntry->ifa_next) {
        if (HasFamily(*pEntry, AF_INET) && pEntry->ifa_netmask && GetIp(pEntry->ifa_addr) == localIp)
            return ((localIp ^ otherIp) & GetIp(pEntry->ifa_netmask)) == 0;
    }
    return false;
}

uint64_t GetLinkSpeed()
{
    std::vector<QvInterfaceInfo> interfaces;
    GetInterfaceList(interfaces);
    uint64_t lowest = 0;
    for (const QvInterfaceInfo& info : interfaces) {
        const uint64_t speed = ReadBitsPerSecond(info.m_sName);
        if (speed == 0)
            continue;
        if (&info == &interfaces.front())
            return speed;
        lowest = lowest == 0 ? speed : std::min(lowest, speed);
    }
    return lowest;
}

int WatchAddressChanges(const std::function<void()>& onChange, const AbortSignalPtr& pStop,
                        const std::function<void()>& onWatching)
{
    if (IsRaised(pStop))
        return 0;
    const int socket = OpenSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
    if (socket < 0)
        return -1;
    const SocketHandle owner(socket);
    if (!SubscribeToChanges(socket))
        return -1;

    // A link that gains its carrier brings its addresses into the list without a word about them. Links report much
    // else besides, so theirs count only when the list is different.
    std::vector<uint32_t> known = GetLocalAddresses();
    if (onWatching)
        onWatching();
    while (WaitSocket(socket, kWaitForever, EWaitFor::Read, pStop) > 0) {
        const bool bAboutAddress = TakeAddressNotifications(socket);
        std::vector<uint32_t> current = GetLocalAddresses();
        if (bAboutAddress || current != known)
            onChange();
        known = std::move(current);
    }
    return IsRaised(pStop) ? 0 : -1;
}

} // namespace PAL::Network
