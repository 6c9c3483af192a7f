#include "engine/BestInterface.h"

#include "engine/QvNetworkInterfaces.h"
#include "store/QvServerInfoManager.h"

#include <algorithm>

bool HasBestInterfaceVanished(const CQvNetworkInterfaces& interfaces)
{
    const uint32_t best = CQvServerInfoManager::GetBestInterfaceForTurn();
    const std::vector<uint32_t> addresses = interfaces.GetInterfaceAddresses();
    return best != 0 && std::find(addresses.begin(), addresses.end(), best) == addresses.end();
}
