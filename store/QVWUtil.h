// The server-list text: entries "label host port transport [timers];" that name servers, proxies and addresses.
// Free functions without state; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Sources/pal/IpPort.h"

using QvServerList = std::string;

enum class EQvServerLabel {
    Public = 1,
    Local = 2,
    Firewall = 3,
    Relay = 4,
    UPnP = 5,
    DnsSrv = 6,
};

enum class EQvServerTransport {
    Udp = 1,
    Tcp = 2,
    Tls = 3,
};

// The STUN transaction timers of RFC 5389 section 7.2: RTO, Rc and Rm for UDP, Ti for TCP and TLS; the rest are 0.
struct QvServerTimers {
    uint32_t rto = 0;
    uint32_t rc = 0;
    uint32_t rm = 0;
    uint32_t ti = 0;

    bool operator==(const QvServerTimers&) const = default;
};

// An entry as written, with label and transport in lower case. The port is in host order.
struct QvServerFields {
    std::string label;
    std::string host;
    int port = 0;
    std::string transport;
    QvServerTimers timers;
};

// An entry whose label and transport are both known. The port is in host order.
struct QvParsedServer {
    EQvServerLabel label;
    std::string host;
    uint16_t port;
    EQvServerTransport transport;
    QvServerTimers timers;
};

bool IsServerListSeparator(char character);

// These read the first entry of the text. Missing timers take their defaults.
std::optional<QvServerFields> SplitServerEntry(std::string_view text);
std::optional<QvParsedServer> ParseServerEntry(std::string_view entry);
// Without timers; empty fields and port 0 for an ill-formed entry.
QvServerFields GetServerEntryFields(std::string_view entry);
std::string GetServerLabel(std::string_view entry);
std::string GetServerHost(std::string_view entry);
int GetServerPort(std::string_view entry);
std::string GetServerTransport(std::string_view entry);

// Ill-formed entries are counted too. Entries come back in normal form, or as "" when missing or ill formed.
int GetServerCount(std::string_view list);
std::string GetServer(std::string_view list, int index);
std::string FindServerByLabel(std::string_view list, std::string_view label);
QvServerList MergeServerLists(std::string_view first, std::string_view second);

// These write one entry, or "" when a field is empty or out of range. Ports are in host order.
std::string FormatServerEntry(std::string_view label, std::string_view host, int port, std::string_view transport,
                              const QvServerTimers* timers = nullptr);
// Cuts each text to its first token, so that a field cannot smuggle in further fields or entries.
std::string ComposeServer(std::string_view label, std::string_view host, int port, std::string_view transport,
                          const QvServerTimers* timers = nullptr);
std::string MakeServerEntry(EQvServerLabel label, std::string_view host, int port, EQvServerTransport transport,
                            const QvServerTimers* timers = nullptr);
std::string MakeServerEntryFromAddress(EQvServerLabel label, const IpPort& address, EQvServerTransport transport,
                                       const QvServerTimers* timers = nullptr);

// The entry with one field replaced, and without its timers.
std::string SetServerLabel(std::string_view entry, std::string_view label);
std::string SetServerHost(std::string_view entry, std::string_view host);
std::string SetServerPort(std::string_view entry, int port);
std::string SetServerTransport(std::string_view entry, std::string_view transport);
