#include "Sources/pal/QvInterfaceInfo.h"

#include "Sources/pal/PALnetwork.h"
#include "Sources/text/JoinText.h"

namespace {

const char* GetTypeName(EQvInterfaceType type)
{
    switch (type) {
    case EQvInterfaceType::Ethernet: return "Ethernet";
    case EQvInterfaceType::Wireless: return "Wireless";
    case EQvInterfaceType::Tunnel: return "Tunnel";
    case EQvInterfaceType::Other: return "Other";
    case EQvInterfaceType::Loopback: return "Loopback";
    case EQvInterfaceType::Unknown: return "Unknown";
    }
    return "";
}

} // namespace

std::string QvInterfaceInfo::ToString() const
{
    return JoinText("\n\tInterface Name: ", m_sName, "\n\tIP: ", PAL::Network::IpToString(m_u32Address), " [",
                    m_u32Address, "]\n\tType: ", GetTypeName(m_eType),
                    "\n\tState: ", m_bRunning ? " Running" : " NOT Running");
}
