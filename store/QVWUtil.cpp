#include "store/QVWUtil.h"

#include "Sources/log/Assert.h"
#include "Sources/pal/ByteOrder.h"
#include "Sources/text/JoinText.h"
#include "Sources/text/TextUtil.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::string_view kSeparators = "\t\n\r ;";
constexpr int kHighestPort = 65535;

// By code, from 1.
constexpr std::array<std::string_view, 6> kLabelNames = {"public", "local", "firewall", "relay", "upnp", "dns-srv"};
constexpr std::array<std::string_view, 3> kTransportNames = {"udp", "tcp", "tls"};

constexpr QvServerTimers kDefaultUdpTimers = {CStunServerAddress::kDefaultRtoMs, CStunServerAddress::kDefaultRc,
                                              CStunServerAddress::kDefaultRm, 0};
constexpr QvServerTimers kDefaultStreamTimers = {0, 0, 0, CStunServerAddress::kDefaultTiMs};

template <typename Code, size_t Size>
std::optional<Code> FindCode(const std::array<std::string_view, Size>& names, std::string_view name)
{
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
        return std::nullopt;
    return static_cast<Code>(found - names.begin() + 1);
}

template <typename Code, size_t Size>
std::string_view FindName(const std::array<std::string_view, Size>& names, Code code)
{
    const size_t index = static_cast<size_t>(code) - 1;
    return index < Size ? names[index] : std::string_view();
}

bool IsStreamTransport(std::string_view transport)
{
    return EqualsIgnoreCase(transport, "tcp") || EqualsIgnoreCase(transport, "tls");
}

// Skips leading separators and takes what comes before the first of `terminators`.
std::string_view TakeUntil(std::string_view& text, std::string_view terminators)
{
    text.remove_prefix(std::min(text.find_first_not_of(kSeparators), text.size()));
    const std::string_view taken = text.substr(0, text.find_first_of(terminators));
    text.remove_prefix(taken.size());
    return taken;
}

std::string_view FirstToken(std::string_view text)
{
    return TakeUntil(text, kSeparators);
}

std::vector<std::string_view> SplitEntries(std::string_view list)
{
    std::vector<std::string_view> entries;
    for (std::string_view entry = TakeUntil(list, ";"); !entry.empty(); entry = TakeUntil(list, ";"))
        entries.push_back(entry);
    return entries;
}

// The leading number, as atoi reads it, but kept within 0..INT_MAX: a negative wait would never end.
int ReadNumber(const std::string& text)
{
    return static_cast<int>(std::clamp<long>(std::strtol(text.c_str(), nullptr, 10), 0, INT_MAX));
}

uint32_t ReadTimer(Tokenizer& tokenizer, uint32_t defaultValue)
{
    std::string token;
    return tokenizer.NextToken(token) ? static_cast<uint32_t>(ReadNumber(token)) : defaultValue;
}

std::string FormatTimers(const QvServerTimers& timers, std::string_view transport)
{
    if (IsStreamTransport(transport) && timers.ti != 0)
        return JoinText(' ', timers.ti);
    if (timers.rto == 0)
        return {};
    if (timers.rc == 0 || timers.rm == 0)
        return JoinText(' ', timers.rto);
    return JoinText(' ', timers.rto, ' ', timers.rc, ' ', timers.rm);
}

std::string Normalize(std::string_view entry)
{
    const std::optional<QvServerFields> fields = SplitServerEntry(entry);
    if (!fields)
        return {};
    const bool defaultTimers = fields->timers == kDefaultUdpTimers || fields->timers == kDefaultStreamTimers;
    return FormatServerEntry(fields->label, fields->host, fields->port, fields->transport,
                             defaultTimers ? nullptr : &fields->timers);
}

template <typename Field, typename Value>
std::string ReplaceField(std::string_view entry, Field QvServerFields::*field, Value value)
{
    QvServerFields fields = GetServerEntryFields(entry);
    fields.*field = value;
    return ComposeServer(fields.label, fields.host, fields.port, fields.transport);
}

} // namespace

bool IsServerListSeparator(char character)
{
    return kSeparators.find(character) != std::string_view::npos;
}

std::optional<QvServerFields> SplitServerEntry(std::string_view text)
{
    Tokenizer tokenizer(TakeUntil(text, ";"));
    QvServerFields fields;
    std::string portText;
    if (!tokenizer.NextToken(fields.label) || !tokenizer.NextToken(fields.host) || !tokenizer.NextToken(portText) ||
        !tokenizer.NextToken(fields.transport))
        return std::nullopt;

    fields.port = ReadNumber(portText);
    if (fields.port > kHighestPort || (fields.port == 0 && portText != "0"))
        return std::nullopt;
    fields.label = ToLower(fields.label);
    fields.transport = ToLower(fields.transport);

    if (fields.transport == "udp") {
        fields.timers.rto = ReadTimer(tokenizer, kDefaultUdpTimers.rto);
        fields.timers.rc = ReadTimer(tokenizer, kDefaultUdpTimers.rc);
        fields.timers.rm = ReadTimer(tokenizer, kDefaultUdpTimers.rm);
    } else if (IsStreamTransport(fields.transport)) {
        fields.timers.ti = ReadTimer(tokenizer, kDefaultStreamTimers.ti);
    } else {
        QV_ASSERT_FAILED("0 && \"Unknown protocol\"");
        return std::nullopt;
    }
    return fields;
}

std::optional<QvParsedServer> ParseServerEntry(std::string_view entry)
{
    const std::optional<QvServerFields> fields = SplitServerEntry(entry);
    if (!fields)
        return std::nullopt;
    const auto label = FindCode<EQvServerLabel>(kLabelNames, fields->label);
    const auto transport = FindCode<EQvServerTransport>(kTransportNames, fields->transport);
    if (!label || !transport)
        return std::nullopt;
    return QvParsedServer{*label, fields->host, static_cast<uint16_t>(fields->port), *transport, fields->timers};
}

QvServerFields GetServerEntryFields(std::string_view entry)
{
    QvServerFields fields = SplitServerEntry(entry).value_or(QvServerFields());
    fields.timers = {};
    return fields;
}

std::string GetServerLabel(std::string_view entry)
{
    return GetServerEntryFields(entry).label;
}

std::string GetServerHost(std::string_view entry)
{
    return GetServerEntryFields(entry).host;
}

int GetServerPort(std::string_view entry)
{
    return GetServerEntryFields(entry).port;
}

std::string GetServerTransport(std::string_view entry)
{
    return GetServerEntryFields(entry).transport;
}

int GetServerCount(std::string_view list)
{
    return static_cast<int>(SplitEntries(list).size());
}

std::string GetServer(std::string_view list, int index)
{
    const std::vector<std::string_view> entries = SplitEntries(list);
    if (index < 0 || static_cast<size_t>(index) >= entries.size())
        return {};
    return Normalize(entries[index]);
}

std::string FindServerByLabel(std::string_view list, std::string_view label)
{
    for (const std::string_view written : SplitEntries(list)) {
        std::string entry = Normalize(written);
        if (EqualsIgnoreCase(GetServerLabel(entry), label))
            return entry;
    }
    return {};
}

QvServerList MergeServerLists(std::string_view first, std::string_view second)
{
    QvServerList merged;
    for (const std::string_view list : {first, second}) {
        for (const std::string_view entry : SplitEntries(list))
            merged += Normalize(entry);
    }
    return merged;
}

std::string FormatServerEntry(std::string_view label, std::string_view host, int port, std::string_view transport,
                              const QvServerTimers* timers)
{
    if (label.empty() || host.empty() || transport.empty() || port < 0 || port > kHighestPort)
        return {};
    return JoinText(ToLower(label), ' ', host, ' ', port, ' ', transport,
                    timers ? FormatTimers(*timers, transport) : std::string(), ';');
}

std::string ComposeServer(std::string_view label, std::string_view host, int port, std::string_view transport,
                          const QvServerTimers* timers)
{
    return FormatServerEntry(FirstToken(label), FirstToken(host), port, FirstToken(transport), timers);
}

std::string MakeServerEntry(EQvServerLabel label, std::string_view host, int port, EQvServerTransport transport,
                            const QvServerTimers* timers)
{
    return FormatServerEntry(FindName(kLabelNames, label), host, port, FindName(kTransportNames, transport), timers);
}

std::string MakeServerEntryFromAddress(EQvServerLabel label, const IpPort& address, EQvServerTransport transport,
                                       const QvServerTimers* timers)
{
    return MakeServerEntry(label, address.m_sHost, PAL::NetworkToHost16(address.m_u16Port), transport, timers);
}

std::string SetServerLabel(std::string_view entry, std::string_view label)
{
    return ReplaceField(entry, &QvServerFields::label, label);
}

std::string SetServerHost(std::string_view entry, std::string_view host)
{
    return ReplaceField(entry, &QvServerFields::host, host);
}

std::string SetServerPort(std::string_view entry, int port)
{
    return ReplaceField(entry, &QvServerFields::port, port);
}

std::string SetServerTransport(std::string_view entry, std::string_view transport)
{
    return ReplaceField(entry, &QvServerFields::transport, transport);
}
