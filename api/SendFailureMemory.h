// Remembers the channel numbers whose send failure has been logged, so that a stream of packets for a closed channel
// gives one line. The facade owns it; any thread may call it.
#pragma once

#include "Sources/pal/Lock.h"
#include "channel/QvChannelMap.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <set>

class SendFailureMemory {
public:
    // True unless a failure has been noted since the channel's last send.
    bool NoteFailure(int32_t channel)
    {
        if (channel >= 0 && channel < CQvChannelMap::MAX_CHANNELS)
            return !m_Logged[channel].exchange(true);
        PAL::Critical_Section lock(m_Mutex);
        return m_setImpossibleNumbers.insert(channel).second;
    }

    // For an existing channel, on every send: it takes no lock, and writes only after a failure.
    void NoteSend(int32_t channel)
    {
        if (m_Logged[channel])
            m_Logged[channel] = false;
    }

private:
    std::array<std::atomic<bool>, CQvChannelMap::MAX_CHANNELS> m_Logged{};
    PAL::Mutex m_Mutex;
    std::set<int32_t> m_setImpossibleNumbers;
};
