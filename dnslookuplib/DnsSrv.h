// SRV names, SRV replies and the order in which their targets are tried (RFC 2782).
// Free functions without state; any thread may call them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// "_service._protocol.domain"
struct DnsSrvName {
    std::string prefix; // "_service._protocol"
    std::string domain;
};

struct DnsSrvRecord {
    uint16_t priority = 0;
    uint16_t weight = 0;
    std::string target;
    uint16_t port = 0; // host order

    auto operator<=>(const DnsSrvRecord&) const = default;
};

struct DnsSrvReply {
    std::vector<DnsSrvRecord> records;
    // The A records that came along, by owner name; in network order.
    std::map<std::string, std::vector<uint32_t>> extraAddresses;
    // SRV records outside the answer section, where only a NAPTR answer would put them.
    size_t straySrvRecords = 0;
};

std::optional<DnsSrvName> SplitSrvName(std::string_view name);
// Keeps the records whose owner starts with the prefix. Reading ends at the first record that is malformed.
DnsSrvReply ParseSrvReply(std::span<const uint8_t> reply, std::string_view prefix);
// Lowest priority first; within one priority at random, in proportion to the weights.
void OrderSrvRecords(std::vector<DnsSrvRecord>& records);
