// The local IPv4 interfaces that the engine uses: the system's, or a list that the application has fixed. The shared
// objects own it and the address-change thread refreshes it; any thread may read it. Addresses are in network order.
#pragma once

#include "Sources/pal/Lock.h"
#include "Sources/pal/PALnetwork.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CQvNetworkInterfaces {
public:
    // Scans once. `onChanged` is called, with no lock held, whenever a later scan adds an address to the list.
    explicit CQvNetworkInterfaces(std::function<void()> onChanged = {});

    int32_t GetInterfaceCount() const;
    // 0 for an index outside the list.
    uint32_t GetInterfaceAddress(int32_t index) const;
    // Wired interfaces come before wireless ones and tunnels; a fixed list keeps the application's order.
    std::vector<uint32_t> GetInterfaceAddresses() const;
    std::vector<QvInterfaceInfo> GetInterfaces() const;
    // Dotted quads, separated by blanks.
    std::string GetInterfaceAddressesText() const;
    void LogFirstInterfaceAddress() const;

    // Reads the system's interfaces again. True when an address has appeared, even if the list is fixed.
    bool CheckForChanges();
    // From now on the list no longer follows the system.
    void SetFixedInterfaces(const std::vector<uint32_t>& addresses);

private:
    bool Refresh();
    bool NoteSystemAddresses(const std::vector<QvInterfaceInfo>& scanned);
    void LogInterfaces() const;

    std::function<void()> m_fnOnChanged;

    mutable PAL::Mutex m_Mutex;
    bool m_bFixed = false;
    std::vector<QvInterfaceInfo> m_vInterfaces;
    // A change is judged against the last scan, which differs from the list once that is fixed.
    std::vector<uint32_t> m_vSystemAddresses;
};
