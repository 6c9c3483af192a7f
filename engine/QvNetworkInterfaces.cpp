#include "engine/QvNetworkInterfaces.h"

#include "Sources/log/Log.h"
#include "Sources/pal/ByteOrder.h"

#include <algorithm>

namespace {

bool CompareInterfaces(const QvInterfaceInfo& left, const QvInterfaceInfo& right)
{
    if (left.m_eType != right.m_eType)
        return left.m_eType < right.m_eType;
    return PAL::NetworkToHost32(left.m_u32Address) < PAL::NetworkToHost32(right.m_u32Address);
}

std::vector<uint32_t> AddressesOf(const std::vector<QvInterfaceInfo>& interfaces)
{
    std::vector<uint32_t> addresses;
    for (const QvInterfaceInfo& info : interfaces)
        addresses.push_back(info.m_u32Address);
    return addresses;
}

} // namespace

CQvNetworkInterfaces::CQvNetworkInterfaces(std::function<void()> onChanged)
{
    CheckForChanges();
    // Only now, as the first scan is no change to report.
    m_fnOnChanged = std::move(onChanged);
}

int32_t CQvNetworkInterfaces::GetInterfaceCount() const
{
    PAL::Critical_Section lock(m_Mutex);
    return static_cast<int32_t>(m_vInterfaces.size());
}

uint32_t CQvNetworkInterfaces::GetInterfaceAddress(int32_t index) const
{
    PAL::Critical_Section lock(m_Mutex);
    return index >= 0 && index < GetInterfaceCount() ? m_vInterfaces[index].m_u32Address : 0;
}

std::vector<uint32_t> CQvNetworkInterfaces::GetInterfaceAddresses() const
{
    PAL::Critical_Section lock(m_Mutex);
    return AddressesOf(m_vInterfaces);
}

std::vector<QvInterfaceInfo> CQvNetworkInterfaces::GetInterfaces() const
{
    PAL::Critical_Section lock(m_Mutex);
    return m_vInterfaces;
}

std::string CQvNetworkInterfaces::GetInterfaceAddressesText() const
{
    std::string text;
    for (const uint32_t address : GetInterfaceAddresses()) {
        if (!text.empty())
            text += ' ';
        text += PAL::Network::IpToString(address);
    }
    return text;
}

void CQvNetworkInterfaces::LogFirstInterfaceAddress() const
{
    PAL::Critical_Section lock(m_Mutex);
    if (!m_vInterfaces.empty())
        Log(4, "@First interface address is ", PAL::Network::IpToString(m_vInterfaces.front().m_u32Address));
}

bool CQvNetworkInterfaces::CheckForChanges()
{
    {
        PAL::Critical_Section lock(m_Mutex);
        if (!Refresh())
            return false;
        if (m_bFixed)
            return true;
        LogInterfaces();
    }
    if (m_fnOnChanged) {
        Log(1, "QvNetworkInterfaces: Local interfaces are ", GetInterfaceAddressesText());
        m_fnOnChanged();
    }
    return true;
}

void CQvNetworkInterfaces::SetFixedInterfaces(const std::vector<uint32_t>& addresses)
{
    PAL::Critical_Section lock(m_Mutex);
    m_bFixed = true;
    m_vInterfaces.clear();
    for (const uint32_t address : addresses)
        m_vInterfaces.push_back({.m_u32Address = address});
}

bool CQvNetworkInterfaces::Refresh()
{
    std::vector<QvInterfaceInfo> scanned;
    // An empty scan is usually a link that is about to come back, so the old list stays.
    if (const int result = PAL::Network::GetInterfaceList(scanned); result < 1) {
        Log(4, "Check for changes failed while looking up local addresses with return value ", result);
        return false;
    }
    const bool changed = NoteSystemAddresses(scanned);
    if (m_bFixed) {
        Log(6, "Using fixed interface address returning without updating addresses.");
        return changed;
    }
    std::sort(scanned.begin(), scanned.end(), CompareInterfaces);
    m_vInterfaces = std::move(scanned);
    return changed;
}

bool CQvNetworkInterfaces::NoteSystemAddresses(const std::vector<QvInterfaceInfo>& scanned)
{
    const bool anyNew = std::any_of(scanned.begin(), scanned.end(), [this](const QvInterfaceInfo& info) {
        return std::count(m_vSystemAddresses.begin(), m_vSystemAddresses.end(), info.m_u32Address) == 0;
    });
    if (anyNew && !m_vSystemAddresses.empty())
        Log(6, "@CQvNetworkInterfaces::CheckForChanges() Interface changed.", scanned.size());
    m_vSystemAddresses = AddressesOf(scanned);
    return anyNew;
}

void CQvNetworkInterfaces::LogInterfaces() const
{
    Log(6, "Printing interfaces ");
    LogFirstInterfaceAddress();
    for (size_t index = 0; index < m_vInterfaces.size(); ++index)
        Log(6, "Interface ", index + 1, '\n', m_vInterfaces[index]);
}
