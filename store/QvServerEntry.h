// The STUN or the TURN servers of a store: the list as the application gave it and the addresses it resolved to.
// A plain value; CQvServerInfo keeps the current one and hands out copies.
#pragma once

#include <string>
#include <vector>

#include "Sources/pal/IpPort.h"
#include "store/QVWUtil.h"

struct QvServerEntry {
    QvServerList listText;
    QvServerList resolvedListText;
    std::vector<CStunServerAddress> udpAddresses;
    std::vector<CStunServerAddress> tcpAddresses;
    std::vector<CStunServerAddress> tlsAddresses;
    bool dnsLookupError = false;

    // Adds nothing when the transport already has this address and port. `tlsName` is the name that the server's
    // certificate must carry.
    void AddAddress(const IpPort& address, EQvServerTransport transport, const QvServerTimers& timers,
                    const std::string& tlsName = {});
    const std::vector<CStunServerAddress>& GetAddresses(EQvServerTransport transport) const;

    // Addresses carry the time at which they were added, so entries built at different times differ.
    bool operator==(const QvServerEntry& other) const;
    std::string ToString() const;
};
