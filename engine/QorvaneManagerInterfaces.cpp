#include "engine/QorvaneManager.h"

#include "Sources/log/Log.h"
#include "engine/BestInterface.h"
#include "engine/QvNetworkInterfaces.h"
#include "engine/QvSharedObjects.h"

namespace {

constexpr int kPauseAfterRefusedWatchMs = 1000;

// Each address ends with ";". What follows the last one is not read.
std::vector<uint32_t> ParseAddressList(std::string_view list)
{
    std::vector<uint32_t> addresses;
    for (size_t end = list.find(';'); end != list.npos; end = list.find(';')) {
        const std::string_view text = list.substr(0, end);
        list.remove_prefix(end + 1);

        Log(4, "@CQorvaneManager:: Adding interface address = ", text);
        if (uint32_t address = 0; PAL::Network::ParseDottedQuad(text, address))
            addresses.push_back(address);
        else
            Log(4, "@Interface address is not valid");
    }
    return addresses;
}

} // namespace

void CQorvaneManager::AddressChangeThread()
{
    Log(8, "QVManager: Starting IP address change detection thread...");
    const auto rescan = [this] { OnAddressChange(); };
    do {
        // Also when the watch begins: an address may have come since the last scan.
        PAL::Network::WatchAddressChanges(rescan, m_pShutdown, rescan);
    } while (m_pShutdown->Sleep(kPauseAfterRefusedWatchMs));
    Log(8, "QVManager: Stopped IP address change detection thread...");
}

void CQorvaneManager::OnAddressChange()
{
    if (CheckNetworkInterfaces())
        RestartFirewallDetectionOfAllStores();
}

bool CQorvaneManager::CheckNetworkInterfaces()
{
    CQvNetworkInterfaces& interfaces = *m_pSharedObjects->m_pNetworkInterfaces;
    const bool changed = interfaces.CheckForChanges();
    if (changed)
        Log(1, "QvManager: Network Interfaces changed");
    // A lost address does not count as a change, but new sockets could not be bound to it.
    if (changed || HasBestInterfaceVanished(interfaces))
        ClearBestInterfaceForTurnOfAllStores();
    return changed;
}

std::string CQorvaneManager::GetLocalInterfaceIPs() const
{
    return m_pSharedObjects->m_pNetworkInterfaces->GetInterfaceAddressesText();
}

void CQorvaneManager::SetInterfaceAddress(int32_t store, const std::string& list)
{
    Log(6, "@CQorvaneManager:: IP Address set from client: ", list);
    const int32_t count = ApplyInterfaceAddresses(store, list);
    Log(6, "@CQorvaneManager:: Number of IP: ", count);
}

int32_t CQorvaneManager::ApplyInterfaceAddresses(int32_t store, std::string_view list)
{
    if (!ServerStoreExists(store)) {
        Log(4, "No Server store found. Aborting interface address parsing...");
        return 0;
    }
    const std::vector<uint32_t> addresses = ParseAddressList(list);
    if (!addresses.empty())
        m_pSharedObjects->m_pNetworkInterfaces->SetFixedInterfaces(addresses);
    return static_cast<int32_t>(addresses.size());
}

void CQorvaneManager::SetLogFileOptions(int32_t megabytes, int32_t fileCount)
{
    SetLogFileLimits(megabytes, fileCount);
}
