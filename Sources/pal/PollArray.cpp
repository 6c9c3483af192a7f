/*
 * Keeps a table of sockets in step with a Linux epoll instance and turns the kernel's events into
 * poll results. Each registration has a serial number that travels through the kernel with its
 * events, so an event for an earlier user of the same descriptor number is recognised and dropped.
 * Poll waits without the lock, then translates the events under it into a list that NextReady
 * empties from the back. Methods that hold the lock call others that take it again, so the mutex
 * has to be recursive. The list of results has no lock of its own and is touched by the polling
 * thread alone.
 */
#include "Sources/pal/PollArray.h"

#include "Sources/pal/Clock.h"

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace PAL {

namespace {

// The kernel takes turns among more ready sockets than this.
constexpr int kMaxEventsPerPoll = 256;

enum class EHangUp {
    WasConnected,
    NeverConnected,
    Outdated, // The socket began to connect after the event was taken.
};

// Linux reports a hang-up both for a connection that ended and for a stream socket that has none yet.
EHangUp ExplainHangUp(int socket)
{
    // The query fails for a socket that is not TCP. Its hang-up then counts as the end of a
    // connection, so it is reported and not silenced.
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return EHangUp::WasConnected;
    // None of these states goes with a hang-up, so the socket has moved on since the event was
    // taken.
    if (info.tcpi_state == TCP_SYN_SENT || info.tcpi_state == TCP_SYN_RECV || info.tcpi_state == TCP_ESTABLISHED ||
        info.tcpi_state == TCP_LISTEN)
        return EHangUp::Outdated;
    // Only a completed handshake leaves a round-trip time or a receive window estimate behind.
    return info.tcpi_rtt != 0 || info.tcpi_rcv_space != 0 ? EHangUp::WasConnected : EHangUp::NeverConnected;
}

} // namespace

PollArray::PollArray() : m_epoll(epoll_create1(EPOLL_CLOEXEC)) {}

PollArray::~PollArray()
{
    if (IsValid())
        close(m_epoll);
}

bool PollArray::Register(int socket, const Entry& entry)
{
    epoll_event event{};
    if (entry.m_requested & kPollIn)
        event.events |= EPOLLIN;
    if (entry.m_requested & kPollOut)
        event.events |= EPOLLOUT;
    if (entry.m_bParked)
        event.events |= EPOLLET;
    // The serial fills the upper half and the descriptor the lower: serial 3 on socket 7 gives
    // 0x0000000300000007. Collect splits it again.
    event.data.u64 = uint64_t{entry.m_serial} << 32 | static_cast<uint32_t>(socket);
    // The kernel forgets a descriptor once it is closed, even if the table still has its number.
    // Changing first and adding on ENOENT therefore covers a new socket, a changed one and a
    // reused number alike.
    return epoll_ctl(m_epoll, EPOLL_CTL_MOD, socket, &event) == 0 ||
           (errno == ENOENT && epoll_ctl(m_epoll, EPOLL_CTL_ADD, socket, &event) == 0);
}

void PollArray::Add(int socket, uint32_t requested, int32_t word1, uintptr_t word2)
{
    if (socket < 0)
        return;
    const Critical_Section lock(m_mutex);
    Entry& entry = m_entries[socket];
    // A socket already in the table keeps its serial, so results collected before a mere change of
    // events stay valid. A new entry starts with serial 0 and draws the next number. Parking is
    // undone in both cases, so a lasting hang-up is examined afresh under the new request.
    entry = {requested, word1, word2, entry.m_serial != 0 ? entry.m_serial : ++m_lastSerial};
    if (!Register(socket, entry))
        m_entries.erase(socket);
}

void PollArray::Remove(int socket)
{
    const Critical_Section lock(m_mutex);
    if (m_entries.erase(socket) != 0)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, socket, nullptr);
}

// The caller must hold m_mutex for as long as it uses the pointer, since another thread could
// otherwise erase the entry.
PollArray::Entry* PollArray::Find(int socket, int32_t word1, uintptr_t word2)
{
    const auto found = m_entries.find(socket);
    if (found == m_entries.end() || found->second.m_word1 != word1 || found->second.m_word2 != word2)
        return nullptr;
    return &found->second;
}

bool PollArray::RemoveIf(int socket, int32_t word1, uintptr_t word2)
{
    // Held across the check and the removal, so the number cannot pass to another registration
    // between the two.
    const Critical_Section lock(m_mutex);
    if (!Find(socket, word1, word2))
        return false;
    Remove(socket);
    return true;
}

bool PollArray::ChangeEventsIf(int socket, int32_t word1, uintptr_t word2, uint32_t add, uint32_t remove)
{
    const Critical_Section lock(m_mutex);
    return Find(socket, word1, word2) && ChangeEvents(socket, add, remove);
}

bool PollArray::ChangeEvents(int socket, uint32_t add, uint32_t remove)
{
    const Critical_Section lock(m_mutex);
    const auto found = m_entries.find(socket);
    if (found == m_entries.end())
        return false;
    const Entry& entry = found->second;
    // Removal wins when a bit is in both masks. With kPollIn requested, adding kPollOut and
    // removing kPollIn leaves kPollOut.
    const uint32_t requested = (entry.m_requested | add) & ~remove;
    // An unchanged request makes no system call and leaves a parked socket parked.
    if (requested != entry.m_requested)
        Add(socket, requested, entry.m_word1, entry.m_word2);
    return true;
}

void PollArray::RemoveAll(int32_t word1)
{
    const Critical_Section lock(m_mutex);
    for (auto next = m_entries.begin(); next != m_entries.end();) {
        // The iterator moves on before Remove erases the current entry. Erasing from an
        // unordered_map invalidates only iterators to the erased element.
        const auto current = next++;
        if (current->second.m_word1 == word1)
            Remove(current->first);
    }
}

bool PollArray::Get(int socket, uint32_t& requested, int32_t& word1, uintptr_t& word2) const
{
    const Critical_Section lock(m_mutex);
    const auto found = m_entries.find(socket);
    if (found == m_entries.end())
        return false;
    requested = found->second.m_requested;
    word1 = found->second.m_word1;
    word2 = found->second.m_word2;
    return true;
}

// A hang-up cannot be masked. A parked socket is edge-triggered, so it is heard of again only when its state changes.
void PollArray::SetParked(int socket, Entry& entry, bool bParked)
{
    // This test also prevents a busy loop: registering again makes epoll report a lasting hang-up
    // once more, so doing it on each event would wake Poll without end.
    if (entry.m_bParked == bParked)
        return;
    entry.m_bParked = bParked;
    Register(socket, entry);
}

uint32_t PollArray::Translate(int socket, Entry& entry, uint32_t systemEvents)
{
    if (systemEvents & EPOLLHUP) {
        const EHangUp cause = ExplainHangUp(socket);
        const bool bNeverConnected = cause == EHangUp::NeverConnected;
        // Two kinds of hang-up would wake a level-triggered poll again and again with nothing to
        // tell: a socket not yet connected, and an ended connection for which no events are
        // requested.
        SetParked(socket, entry, bNeverConnected || (cause == EHangUp::WasConnected && entry.m_requested == 0));
        // A refused connect arrives as a hang-up with EPOLLERR on a socket that never connected,
        // and yields kPollError. An outdated hang-up yields nothing and leaves the socket
        // unparked, so the next wait sees its present state.
        if (cause == EHangUp::Outdated || entry.m_bParked)
            return bNeverConnected && (systemEvents & EPOLLERR) ? kPollError : 0;
    }
    // A socket that was parked before connecting returns to level-triggered reporting with its
    // first event other than a hang-up.
    SetParked(socket, entry, false);

    // Bytes may lie unread before the end, so the read decides what happened.
    if (systemEvents & (EPOLLHUP | EPOLLERR))
        return entry.m_requested & kPollIn ? kPollIn : kPollError;
    // Masked with the present request, which another thread may have changed after the kernel took
    // the event.
    return ((systemEvents & EPOLLIN ? kPollIn : 0) | (systemEvents & EPOLLOUT ? kPollOut : 0)) & entry.m_requested;
}

void PollArray::Collect(uint64_t key, uint32_t systemEvents)
{
    const auto socket = static_cast<int>(key & UINT32_MAX);
    const auto found = m_entries.find(socket);
    // Between the end of epoll_wait and the taking of the lock, another thread may have removed
    // the socket and registered a new one under its number. The serial then differs and the event
    // is dropped.
    if (found == m_entries.end() || found->second.m_serial != key >> 32)
        return;
    if (const uint32_t returned = Translate(socket, found->second, systemEvents))
        m_ready.push_back({socket, returned, found->second});
}

int PollArray::Poll(int timeoutMs)
{
    m_ready.clear();
    const Deadline deadline(timeoutMs);
    epoll_event events[kMaxEventsPerPoll];
    // A time-out below kWaitForever is raised to it, so other negative values also wait without
    // limit.
    for (int waitMs = std::max(timeoutMs, kWaitForever);;) {
        const int count = epoll_wait(m_epoll, events, kMaxEventsPerPoll, waitMs);
        if (count == 0)
            return 0;
        // A signal that interrupts the wait is no failure: the loop below sees no events and the
        // wait resumes with the time that is left.
        if (count < 0 && errno != EINTR) {
            Network::SetLastNetworkError(errno);
            return -1;
        }

        const Critical_Section lock(m_mutex);
        for (int i = 0; i < count; ++i)
            Collect(events[i].data.u64, events[i].events);
        // Events can all turn out to be stale or silenced. Poll then waits again instead of
        // returning 0 early, unless the caller asked for a single look with a time-out of 0.
        if (!m_ready.empty() || waitMs == 0)
            break;
        waitMs = deadline.RemainingMs();
    }
    // Ascending order, because NextReady takes from the back and so hands out the highest
    // descriptor first.
    std::sort(m_ready.begin(), m_ready.end(), [](const Ready& a, const Ready& b) { return a.m_socket < b.m_socket; });
    return static_cast<int>(m_ready.size());
}

bool PollArray::NextReady(int& socket, uint32_t& returned, int32_t& word1, uintptr_t& word2)
{
    while (!m_ready.empty()) {
        const Ready ready = m_ready.back();
        m_ready.pop_back();

        const Critical_Section lock(m_mutex);
        const auto found = m_entries.find(ready.m_socket);
        // Skips a socket that was removed after the poll, also when its number has been registered
        // anew since. A change of requested events keeps the serial and does not drop the result.
        if (found == m_entries.end() || found->second.m_serial != ready.m_entry.m_serial)
            continue;
        socket = ready.m_socket;
        returned = ready.m_returned;
        // The words are those held when the event was collected, even if Add has replaced them
        // since.
        word1 = ready.m_entry.m_word1;
        word2 = ready.m_entry.m_word2;
        return true;
    }
    return false;
}

bool PollArray::GetRevents(int socket, uint32_t& returned) const
{
    const Critical_Section lock(m_mutex);
    if (!m_entries.contains(socket))
        return false;
    // Results already taken by NextReady are gone from the list, and such a socket yields 0 here.
    // Ask before taking them.
    const auto found =
        std::find_if(m_ready.begin(), m_ready.end(), [socket](const Ready& ready) { return ready.m_socket == socket; });
    returned = found == m_ready.end() ? 0 : found->m_returned;
    return true;
}

} // namespace PAL
