// One c-ares channel: its queries, its sockets and the wait for their answers.
// Owned by one DnsResolve and used on the thread that runs the lookup.
#pragma once

#include "Sources/pal/AbortSignal.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct ares_channeldata;

// Where the resolver's sockets are bound: a local address in network order (0 for any) and a port range per transport.
struct DnsSocketBinding {
    uint32_t localAddress = 0;
    int lowestUdpPort = 0;
    int highestUdpPort = 0;
    int lowestTcpPort = 0;
    int highestTcpPort = 0;
};

// A UDP socket takes a random free port of its range, a TCP socket the first free one. False when no port of the
// range is free; the socket then stays unbound, as it does without a range.
bool BindResolverSocket(int socket, bool udp, const DnsSocketBinding& binding);

class DnsInterface {
public:
    // Each handler runs exactly once, with nothing when the query failed or was cancelled. That may happen inside the
    // call that starts the query, so handlers start no query themselves.
    using ReplyHandler = std::function<void(std::span<const uint8_t> reply)>;
    using AddressHandler = std::function<void(std::vector<uint32_t> addresses)>;

    explicit DnsInterface(const DnsSocketBinding& binding);
    ~DnsInterface();
    DnsInterface(const DnsInterface&) = delete;
    DnsInterface& operator=(const DnsInterface&) = delete;

    // The other operations need a valid channel.
    bool IsValid() const { return m_pChannel != nullptr; }
    void QuerySrv(const std::string& name, ReplyHandler handler);
    void QueryAddresses(const std::string& host, AddressHandler handler);
    // Waits for an answer or the next retransmission, then runs the handlers. False when the wait failed or was
    // aborted.
    bool Process(int timeoutMs, const PAL::AbortSignalPtr& abort);
    void Cancel();

private:
    bool HasLoopbackServer() const;
    int GetNextTimeoutMs(int limitMs) const;

    DnsSocketBinding m_binding;
    ares_channeldata* m_pChannel = nullptr;
};
