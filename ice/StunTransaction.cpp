/*
 * Drives one check's requests through a timetable. Start and the timer both lead to RunStep, which
 * asks Connect whether the socket can carry data and then sends, looks again shortly, or handles
 * the failure; End is the way out for every outcome. At most one timer item is valid at a time,
 * the one with the current serial. Transactions that share a TCP socket find each other through
 * the context's connectingTransactions, so only one of them dials.
 */
#include "ice/StunTransaction.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Event.h"
#include "Sources/relay/ESocket.h"
#include "channel/ChannelInterface.h"

#include <algorithm>

namespace {

// The wait after each transmission. Both timetables end at 7900 ms.
constexpr int kDatagramWaitsMs[] = {100, 200, 400, 800, 1600, 3200, 1600};
// Transmissions fall at 0, 400, 1200, 2400 and 4000 ms, and the last wait ends in the timeout.
constexpr int kStreamWaitsMs[] = {400, 800, 1200, 1600, 3900};

// After a failed first connect, a check that keeps trying goes on with its third transmission.
constexpr int kReconnectDelayMs = 100;
// An index into the waits: on a stream the retry after 100 ms is followed by waits of 1200, 1600
// and 3900 ms.
constexpr size_t kReconnectStep = 2;

constexpr int kConnectTimeoutMs = 300;
constexpr int kMsOcsConnectTimeoutMs = 5800;
constexpr int kConnectProgressMs = 5;

std::span<const int> GetWaits(const ESocket& socket)
{
    return socket.IsStream() ? std::span<const int>(kStreamWaitsMs) : std::span<const int>(kDatagramWaitsMs);
}

} // namespace

CStunTransaction::CStunTransaction(IceCheckSettings settings, Path path)
    : m_settings(std::move(settings)), m_path(std::move(path))
{
    // Reads the member, because the parameter has already been moved from.
    SetScheduler(m_settings.pContext->pScheduler);
}

CStunTransaction::~CStunTransaction()
{
    CleanUp();
}

// Needed before Start, which sends at once; SendRequest skips a request without bytes.
void CStunTransaction::SetRequests(Request standard, Request ms)
{
    m_request = std::move(standard);
    m_msRequest = std::move(ms);
}

void CStunTransaction::Start()
{
    // Removing items cannot recall a callback that already waits for the mutex. The new serial
    // makes that one return without effect.
    ++m_nTimerSerial;
    RemoveAllScheduledItems();
    m_eStatus = EStatus::Running;
    m_nStep = 0;
    RunStep();
}

void CStunTransaction::End(EStatus status)
{
    ++m_nTimerSerial;
    RemoveAllScheduledItems();
    // Nobody would poll a connection that came about later.
    if (m_connectDeadline)
        GiveUpConnect();
    // The status is set before the event, so whoever wakes up finds the outcome in place.
    m_eStatus = status;
    m_settings.pCheckEvent->Set();
}

void CStunTransaction::Schedule(ETimer timer, int delayMs)
{
    // The raised serial travels with the item and makes every earlier one stale.
    ScheduleItem(delayMs, static_cast<uint32_t>(timer), ++m_nTimerSerial);
}

void CStunTransaction::OnScheduledItemReady(uint32_t type, uintptr_t param)
{
    // The lock comes before the comparison, since Start, End and Schedule change the serial under
    // the same mutex.
    PAL::Critical_Section lock(m_settings.pContext->pMutex);
    if (param != m_nTimerSerial)
        return;
    // The last wait has run out, so nothing more is sent. The socket exists here, because RunStep
    // schedules nothing without one.
    if (static_cast<ETimer>(type) == ETimer::NextStep && m_nStep == GetWaits(*m_path.pSocket).size()) {
        Log(6, "StunTransaction: Timeout for this check");
        return End(EStatus::TimedOut);
    }
    RunStep();
}

void CStunTransaction::RunStep()
{
    if (!m_path.pSocket) {
        Log(9, "CStunTransaction::Send: Invalid socket! Abandoning this check");
        return End(EStatus::Abandoned);
    }
    switch (Connect()) {
    // The step does not advance, so time spent connecting is not taken from the timetable.
    case EConnection::Pending: return Schedule(ETimer::ConnectProgress, kConnectProgressMs);
    case EConnection::Failed: return HandleConnectFailure();
    case EConnection::Ready:
        Send();
        // A direct TCP connection that stands at the first try sends once and stays Running
        // without a timer. After a failed first connect the step is above 0, and the timetable
        // goes on even there.
        if (m_nStep > 0 || IsRetransmitted())
            ScheduleNextStep();
    }
}

void CStunTransaction::ScheduleNextStep()
{
    // Takes the wait of the current step, then advances: the first datagram waits 100 ms and
    // leaves the step at 1. The timeout test in OnScheduledItemReady keeps the index in range.
    Schedule(ETimer::NextStep, GetWaits(*m_path.pSocket)[m_nStep++]);
}

void CStunTransaction::HandleConnectFailure()
{
    if (!m_path.keepTrying)
        return End(EStatus::Abandoned);
    // A later failure uses up its step like a transmission, so repeated failures still end in the
    // timeout.
    if (m_nStep > 0)
        return ScheduleNextStep();
    m_nStep = kReconnectStep;
    Schedule(ETimer::NextStep, kReconnectDelayMs);
}

// A TCP connection that reaches the peer loses nothing, but MS-ICE2 peers expect the repeats all the same.
bool CStunTransaction::IsRetransmitted() const
{
    const ESocket& socket = *m_path.pSocket;
    return socket.m_bMsOcsMode || (!socket.IsTcpRelayDataBound() && (socket.IsTurnAllocated() || !socket.IsStream()));
}

void CStunTransaction::Send() const
{
    // Callers may use Send outside the timetable, where RunStep has not checked the socket.
    if (!m_path.pSocket)
        return;
    Log(
        9, "@ CStunTransaction::Send() # Local socket address::port : ",
        [&] { return m_path.pSocket->GetLocalAddrPortString(); }, " Destination address::port : ", m_path.destination);
    SendRequest(m_msRequest);
    SendRequest(m_request);
}

void CStunTransaction::SendRequest(const Request& request) const
{
    if (request.bytes.empty())
        return;
    Log(9, "Channel ", m_settings.channelId, " : Sending ICE check request (", request.transactionIdHex, ") ",
        m_path.source, " -->", m_path.destination, m_path.throughRelay ? " using relay" : " directly");
    m_path.pSocket->TurnSendTo(request.bytes, m_path.destination, {.throughRelay = m_path.throughRelay, .frame = true});
}

// A connect is followed from the timer, because waiting for it would hold up every other check of the call.
CStunTransaction::EConnection CStunTransaction::Connect()
{
    if (m_path.throughRelay || !m_path.pSocket->IsStream())
        return EConnection::Ready;
    // Must come before IsSocketBusy, which would count this transaction's own connect and keep it
    // pending for good.
    if (m_connectDeadline)
        return FollowConnect();
    if (IsSocketBusy())
        return EConnection::Pending;
    if (!m_path.pSocket->IsConnected())
        return BeginConnect();
    Log(9, "@ CStunTransaction::Send() # TCP connected");
    return CheckConnectedPeer();
}

bool CStunTransaction::IsSocketBusy() const
{
    // Entries that are gone or have finished connecting are cleared out here, so the shared list
    // does not grow with every connect.
    auto& transactions = m_settings.pContext->connectingTransactions;
    std::erase_if(transactions, [](const auto& entry) {
        const auto transaction = entry.lock();
        return !transaction || !transaction->m_connectDeadline;
    });
    return std::any_of(transactions.begin(), transactions.end(), [this](const auto& entry) {
        const auto transaction = entry.lock();
        return transaction && transaction->m_path.pSocket == m_path.pSocket;
    });
}

CStunTransaction::EConnection CStunTransaction::BeginConnect()
{
    // The channel leaves the socket alone during the connect; FollowConnect hands it back once the
    // connection stands.
    if (const auto channel = m_settings.pChannel.lock())
        channel->StopPollingSocket(m_path.pSocket);
    // A timeout of 0 starts the connect without waiting for it; a negative result is a failure at
    // once.
    if (m_path.pSocket->ConnectWithTimeout(m_path.destination, 0) < 0) {
        Log(9, "@ CStunTransaction::Send() # TCP connection failed.");
        GiveUpConnect();
        return EConnection::Failed;
    }
    // The deadline marks this transaction as connecting for IsSocketBusy and End, and
    // FollowConnect reads it, so it must be set first.
    m_connectDeadline.emplace(m_path.pSocket->m_bMsOcsMode ? kMsOcsConnectTimeoutMs : kConnectTimeoutMs);
    m_settings.pContext->connectingTransactions.push_back(
        std::static_pointer_cast<CStunTransaction>(shared_from_this()));
    return FollowConnect();
}

CStunTransaction::EConnection CStunTransaction::FollowConnect()
{
    ESocket& socket = *m_path.pSocket;
    // Only looks, without waiting. A socket also turns writable when its connect fails, hence the
    // separate test of IsConnected.
    if (socket.WaitForWrite(0) == PAL::Network::kWaitTimeout && !m_connectDeadline->HasPassed())
        return EConnection::Pending;
    if (!socket.IsConnected()) {
        Log(4, "Timeout or error on socket ", socket.GetLocalAddrPortString(), " Attempting to change the FD...");
        GiveUpConnect();
        Log(9, "@ CStunTransaction::Send() # TCP connection timeout or error. Abandoning this check");
        return EConnection::Failed;
    }
    // From here on IsSocketBusy no longer counts this transaction, so others waiting for the
    // socket can go on.
    m_connectDeadline.reset();
    Log(1, "CStunTransaction: Adding to poll array: fd: ", socket.GetSocket(),
        ", IpPort: ", socket.GetLocalAddrPortString(), ", channel: ", m_settings.channelId);
    if (const auto channel = m_settings.pChannel.lock())
        channel->PollConnectedSocket(m_path.pSocket);
    return CheckConnectedPeer();
}

// A TCP socket has one peer, and another check may have connected it elsewhere. That connection is
// left in place, and only this attempt fails.
CStunTransaction::EConnection CStunTransaction::CheckConnectedPeer() const
{
    const IpPortPair peer = m_path.pSocket->GetRemoteAddrPort();
    if (peer == m_path.destination)
        return EConnection::Ready;
    Log(9, "CStunTransaction::Send: TCP already connected to ", peer, ". Abandoning this check");
    return EConnection::Failed;
}

// A fresh socket on the same address lets a later check dial again.
void CStunTransaction::GiveUpConnect()
{
    m_connectDeadline.reset();
    m_path.pSocket->ChangeSocket();
}
