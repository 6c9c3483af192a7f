#include "Sources/relay/TurnLease.h"

namespace {

constexpr int64_t kFirstRetransmissionMs = 500;
constexpr int64_t kPauseAfterFailureMs = 8000;

} // namespace

int64_t CTurnLease::GetDueMs() const
{
    if (HasFailed())
        return m_requestedMs + kPauseAfterFailureMs;
    if (m_u8UnansweredRequests > 0)
        return m_requestedMs + (kFirstRetransmissionMs << (m_u8UnansweredRequests - 1));
    return m_confirmedMs ? *m_confirmedMs + m_renewAfterMs + 1 : 0;
}

void CTurnLease::Start(TurnTransaction transaction, int64_t nowMs)
{
    m_pending = std::move(transaction);
    m_u8UnansweredRequests = 0;
    CountRequest(nowMs);
}

void CTurnLease::CountRequest(int64_t nowMs)
{
    ++m_u8UnansweredRequests;
    m_requestedMs = nowMs;
}

void CTurnLease::Confirm(int64_t nowMs)
{
    m_confirmedMs = nowMs;
    m_u8UnansweredRequests = 0;
    m_pending.reset();
}

void CTurnLease::Refuse()
{
    m_u8UnansweredRequests = kMaxUnanswered + 1;
    m_pending.reset();
}
