// The three faces of a server store, for the parts of the engine that need only one of them.
// CQvServerInfoManager implements all three; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <qorvane/Qorvane.h>

#include "Sources/pal/AbortSignal.h"
#include "Sources/pal/IpPort.h"

class ServerInfoUpdateInterface {
public:
    virtual ~ServerInfoUpdateInterface() = default;
    virtual void SetAuthenticationExpiryTime(uint64_t timeMs) = 0;
};

class FirewallInformationProviderInterface {
public:
    virtual ~FirewallInformationProviderInterface() = default;
    virtual EQvFirewallType GetUdpFirewallType() const = 0;
    virtual EQvFirewallType GetTcpFirewallType() const = 0;
};

// Addresses and ports are in network order. A lookup blocks until it is answered, `abort` (which may be null) is
// raised or the store closes. A dotted quad resolves to itself at once.
class DnsServiceProviderInterface {
public:
    virtual ~DnsServiceProviderInterface() = default;
    // The number of addresses; 0 on failure.
    virtual int LookupIPv4Addresses(const std::string& host, std::vector<uint32_t>& addresses,
                                    const PAL::AbortSignalPtr& abort) = 0;
    // The first address; 0 on failure.
    virtual uint32_t LookupIPv4Address(const std::string& host, const PAL::AbortSignalPtr& abort) = 0;
    // The number of records, which come in the order of RFC 2782; 0 on failure.
    virtual int LookupDnsSrv(const std::string& name, std::vector<IpPortPair>& records,
                             const PAL::AbortSignalPtr& abort) = 0;
};
