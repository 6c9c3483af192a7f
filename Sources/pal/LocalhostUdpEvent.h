// Wakes a poll: a loopback UDP socket that sends itself a byte. Owned with its poll set. Any thread may call Set; the
// polling thread calls Reset, and looks for work only after that.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace PAL {

namespace Network {
class PALSocket;
}

class LocalhostUdpEvent {
public:
    LocalhostUdpEvent();
    ~LocalhostUdpEvent();

    void Set();
    void Reset();
    bool IsSet() const { return m_bSet; }
    // To be registered with kPollIn.
    int GetSocket() const;

private:
    const std::unique_ptr<Network::PALSocket> m_pSocket;
    uint16_t m_u16Port = 0;
    std::atomic<bool> m_bSet = false;
};

// Whether loopback UDP works, as the wake-up event needs.
bool CheckLocalhostUdp();

} // namespace PAL
