// The sockets that one thread waits on. Any thread may change the set, with effect on a poll already under way;
// Poll, NextReady and GetRevents belong to the polling thread.
#pragma once

#include "Sources/pal/Lock.h"
#include "Sources/pal/NetworkTypes.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace PAL {

// Events are kPollIn, kPollOut and kPollError. A connection that ended or was reset is reported as readable (as an
// error when reading was not requested), a failed connect as kPollError alone, and a stream socket that has not
// connected yet not at all. A descriptor closed while registered falls silent: remove it first.
class PollArray {
public:
    PollArray();
    ~PollArray();

    // False when the system had no descriptor for the set.
    bool IsValid() const { return m_epoll >= 0; }

    // Registers the socket or replaces its registration. The words come back with its events.
    void Add(int socket, uint32_t requested, int32_t word1, uintptr_t word2);
    void Remove(int socket);
    // For a caller that may be late, when the descriptor number can already be someone else's. Each acts only while
    // the socket is registered with these words, and tells whether it was.
    bool RemoveIf(int socket, int32_t word1, uintptr_t word2);
    bool ChangeEventsIf(int socket, int32_t word1, uintptr_t word2, uint32_t add, uint32_t remove);
    // Adds and removes requested events in one step; false when the socket is not registered.
    bool ChangeEvents(int socket, uint32_t add, uint32_t remove);
    // Removes every socket whose first word this is.
    void RemoveAll(int32_t word1);
    bool Get(int socket, uint32_t& requested, int32_t& word1, uintptr_t& word2) const;

    // The number of ready sockets, 0 on time-out, -1 on failure. A negative time-out has no limit.
    int Poll(int timeoutMs);
    // Takes the last poll's results, highest descriptor first, leaving out sockets removed since.
    bool NextReady(int& socket, uint32_t& returned, int32_t& word1, uintptr_t& word2);
    bool GetRevents(int socket, uint32_t& returned) const;

private:
    struct Entry {
        uint32_t m_requested = 0;
        int32_t m_word1 = 0;
        uintptr_t m_word2 = 0;
        uint32_t m_serial = 0; // Tells this registration from an earlier one of the same number.
        bool m_bParked = false;
    };

    struct Ready {
        int m_socket;
        uint32_t m_returned;
        Entry m_entry;
    };

    Entry* Find(int socket, int32_t word1, uintptr_t word2);
    bool Register(int socket, const Entry& entry);
    void Collect(uint64_t key, uint32_t systemEvents);
    uint32_t Translate(int socket, Entry& entry, uint32_t systemEvents);
    void SetParked(int socket, Entry& entry, bool bParked);

    const int m_epoll;
    mutable Mutex m_mutex;
    std::unordered_map<int, Entry> m_entries;
    uint32_t m_lastSerial = 0;
    std::vector<Ready> m_ready;
};

} // namespace PAL
