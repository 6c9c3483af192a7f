// Waits on bare descriptors.
#include "Sources/pal/PALnetwork.h"

#include "Sources/log/Log.h"
#include "Sources/pal/AbortSignal.h"
#include "Sources/pal/Clock.h"
#include "Sources/pal/SystemSockets.h"

#include <algorithm>
#include <poll.h>
#include <sys/ioctl.h>

namespace PAL::Network {

namespace {

// Waits until descriptors are ready, a time-out passes or an abort signal is raised. Poll handles
// many entries and PollOne a single one, and both run PollUntil, the loop around the system's
// poll. WaitForRead and WaitForWrite then separate real readiness from errors and hang-ups,
// fetching the socket's pending error for the caller. AwaitConnect builds on the write wait and
// also requires a peer.
constexpr int kMaxPollTimeoutMs = 60000;
// Used only when the abort signal has no descriptor to wake poll; it bounds how late an abort is
// noticed.
constexpr int kAbortCheckIntervalMs = 20;
// The system reports these without being asked, so they can arrive whatever was requested.
constexpr short kFailureEvents = POLLERR | POLLHUP | POLLNVAL;

// The last entry is spare, for the abort signal's descriptor.
int PollUntil(std::span<pollfd> entries, int timeoutMs, const AbortSignalPtr& pAbort)
{
    const Deadline deadline(timeoutMs);
    pollfd& wakeEntry = entries.back();
    // The system's poll skips negative descriptors, so the spare entry does nothing until a wake
    // descriptor is filled in.
    wakeEntry = {kInvalidSocket, POLLIN, 0};
    AbortSignalPtr pWake;

    // The first pass does not sleep, so a wait that need not costs no descriptor.
    for (int sliceMs = 0; !IsRaised(pAbort);) {
        const int count = poll(entries.data(), entries.size(), sliceMs);
        // An interrupted poll is no failure; the loop goes on with the time that remains.
        if (count < 0 && errno != EINTR)
            return FailWith(errno);
        // Comes before the count, because the wake entry is counted as ready too; an abort
        // therefore wins over ready sockets.
        if (IsRaised(pAbort))
            break;
        if (count > 0)
            return count;

        sliceMs = deadline.RemainingMs();
        if (sliceMs == 0)
            return 0;
        if (!pAbort)
            continue;
        // A child's descriptor goes with this wait, where the signal's own would stay open as long as its owner.
        if (!pWake)
            pWake = AbortSignal::Create({pAbort});
        wakeEntry.fd = pWake->GetDescriptor();
        // Without a wake descriptor, a long or endless wait is cut into slices: 100 ms becomes
        // about five polls with an abort check between them.
        if (wakeEntry.fd < 0 && (sliceMs < 0 || sliceMs > kAbortCheckIntervalMs))
            sliceMs = kAbortCheckIntervalMs;
    }
    return FailWith(kErrorAborted);
}

// The system's events; 0 on time-out, -1 on failure.
int PollOne(int socket, short events, int timeoutMs, const AbortSignalPtr& pAbort)
{
    if (socket < 0)
        return FailWith(EBADF);
    // The zeroed second entry is the spare one that PollUntil needs.
    pollfd entries[2] = {{socket, events, 0}};
    const int count = PollUntil(entries, timeoutMs, pAbort);
    if (count <= 0)
        return count;
    return entries[0].revents & POLLNVAL ? FailWith(EBADF) : entries[0].revents;
}

int FailWithPendingError(int socket)
{
    const int error = TakePendingError(socket);
    // With no error pending, not-connected stands in, so a failure is never reported with code 0.
    return FailWith(error != 0 ? error : kErrorNotConnected);
}

bool HasUnreadBytes(int socket)
{
    int count = 0;
    return ioctl(socket, FIONREAD, &count) == 0 && count > 0;
}

uint32_t ToEngineEvents(short events, uint32_t requested)
{
    uint32_t returned = 0;
    // A failure also counts as readable where reading was requested, so a reader goes on to meet
    // the error or the end of the stream.
    if (events & (POLLIN | kFailureEvents))
        returned |= requested & kPollIn;
    // Errors are returned even if not requested, and they hide writability.
    if (events & kFailureEvents)
        returned |= kPollError;
    else if (events & POLLOUT)
        returned |= kPollOut;
    return returned;
}

} // namespace

int Poll(std::span<PollEntry> entries, int timeoutMs, const AbortSignalPtr& pAbort)
{
    std::vector<pollfd> systemEntries(entries.size() + 1);
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint32_t requested = entries[i].m_requested;
        const int events = (requested & kPollIn ? POLLIN : 0) | (requested & kPollOut ? POLLOUT : 0);
        systemEntries[i] = {entries[i].m_socket, static_cast<short>(events), 0};
    }
    // No call waits longer than a minute, not even with a negative time-out: -1 can return 0 after
    // 60000 ms, so a caller wanting an endless wait has to loop.
    const int cappedMs = timeoutMs < 0 ? kMaxPollTimeoutMs : std::min(timeoutMs, kMaxPollTimeoutMs);
    const int count = PollUntil(systemEntries, cappedMs, pAbort);
    // Also runs after a time-out or failure, to clear results left from an earlier call.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].m_returned = count > 0 ? ToEngineEvents(systemEntries[i].revents, entries[i].m_requested) : 0;
    return count;
}

int WaitSocket(int socket, int timeoutMs, EWaitFor what, const AbortSignalPtr& pAbort)
{
    // PollOne returns event bits; the minimum turns them into 1 and lets 0 and -1 through.
    return std::min(PollOne(socket, what == EWaitFor::Read ? POLLIN : POLLOUT, timeoutMs, pAbort), 1);
}

int WaitSocketByPoll(int socket, int timeoutMs)
{
    Log(6, "FallBack to poll instead of select");
    PollEntry entry{socket, kPollIn};
    return Poll({&entry, 1}, timeoutMs);
}

int WaitForRead(int socket, int timeoutMs, const AbortSignalPtr& pAbort)
{
    const int events = PollOne(socket, POLLIN, timeoutMs, pAbort);
    if (events <= 0)
        return events == 0 ? kWaitTimeout : kWaitFailed;
    // What came before a reset can still be read.
    const bool bReadable = events & POLLERR ? HasUnreadBytes(socket) : (events & POLLIN) != 0;
    // Without an error, POLLIN is enough even beside a hang-up, so an orderly end of the stream
    // reaches the reader as ready.
    return bReadable ? kWaitReady : FailWithPendingError(socket);
}

int WaitForWrite(int socket, int timeoutMs, const AbortSignalPtr& pAbort)
{
    const int events = PollOne(socket, POLLOUT, timeoutMs, pAbort);
    if (events <= 0)
        return events == 0 ? kWaitTimeout : kWaitFailed;
    // A stream that never connected, or whose error was already taken, is writable too, but has hung up.
    return events & kFailureEvents ? FailWithPendingError(socket) : kWaitReady;
}

int AwaitConnect(int socket, int timeoutMs, const AbortSignalPtr& pAbort)
{
    const int result = WaitForWrite(socket, timeoutMs, pAbort);
    // Writability alone does not prove a connection, so a peer must be known as well.
    return result == kWaitReady && !IsConnected(socket) ? FailWith(kErrorNotConnected) : result;
}

int LogConnectResult(int result)
{
    const int error = GetLastNetworkError();
    if (result == kWaitTimeout)
        Log(6, "WaitForConnect timeout");
    else if (result == kWaitFailed && error == kErrorAborted)
        Log(6, "WaitForConnect iRet < 0: ", result);
    else if (result == kWaitFailed && error == ENOTSOCK)
        Log(6, "WaitForConnect getsockopt iErrorVal: ", error);
    else if (result == kWaitFailed && error != EBADF)
        Log(6, "WaitForConnect iErrorVal: ", error);
    // Hands the result back unchanged, so that a caller can wrap its return value in this.
    return result;
}

int WaitForConnect(int socket, int timeoutMs, const AbortSignalPtr& pAbort)
{
    return LogConnectResult(AwaitConnect(socket, timeoutMs, pAbort));
}

} // namespace PAL::Network
