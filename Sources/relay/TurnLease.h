// The requests that a relay socket has outstanding, and the timing of what it must keep asking its server for.
// Members of ESocket, used under its mutex; the caller supplies the time.
#pragma once

#include "Sources/pal/IpPort.h"

#include <optional>
#include <string>
#include <vector>

// What a request asks for: enough to build it again when the server wants a new nonce.
struct TurnRequest {
    uint32_t type = 0;
    IpPortPair peer{};
    uint32_t lifetime = 0;
    uint16_t channel = 0;
    std::string connectionId;
    int challenges = 0;
};

struct TurnTransaction {
    TurnRequest request;
    std::string id;
    std::vector<uint8_t> bytes;
    std::string realm; // as the request carried them
    std::string nonce;
    int64_t sentMs = 0;
};

// A permission or a channel binding: asked for until the server confirms it, and renewed before the server forgets it.
class CTurnLease {
public:
    static constexpr uint8_t kMaxUnanswered = 7;

    explicit CTurnLease(int64_t renewAfterMs) : m_renewAfterMs(renewAfterMs) {}

    // When the next request is due.
    int64_t GetDueMs() const;
    bool IsDue(int64_t nowMs) const { return nowMs >= GetDueMs(); }
    bool IsConfirmedWithin(int64_t nowMs, int64_t ms) const { return m_confirmedMs && nowMs - *m_confirmedMs <= ms; }
    bool WasEverConfirmed() const { return m_confirmedMs.has_value(); }
    bool IsRefused() const { return m_u8UnansweredRequests > kMaxUnanswered; }
    bool HasFailed() const { return m_u8UnansweredRequests >= kMaxUnanswered; }
    uint8_t GetUnansweredRequests() const { return m_u8UnansweredRequests; }
    // The request to send again; none when the next one starts a new transaction.
    const TurnTransaction* GetRepeatable() const { return m_pending && !HasFailed() ? &*m_pending : nullptr; }

    void Start(TurnTransaction transaction, int64_t nowMs);
    void CountRequest(int64_t nowMs);
    void Confirm(int64_t nowMs);
    void Refuse();

private:
    int64_t m_renewAfterMs;
    std::optional<int64_t> m_confirmedMs;
    int64_t m_requestedMs = 0;
    uint8_t m_u8UnansweredRequests = 0;
    std::optional<TurnTransaction> m_pending;
};

struct TurnChannelBinding {
    uint16_t channel;
    CTurnLease lease;
};
