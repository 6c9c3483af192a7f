#include "store/QvServerEntry.h"

#include "Sources/log/Log.h"

#include <algorithm>

namespace {

using AddressList = std::vector<CStunServerAddress>;

// Null for an unknown transport.
AddressList QvServerEntry::*ListOf(EQvServerTransport transport)
{
    switch (transport) {
    case EQvServerTransport::Udp: return &QvServerEntry::udpAddresses;
    case EQvServerTransport::Tcp: return &QvServerEntry::tcpAddresses;
    case EQvServerTransport::Tls: return &QvServerEntry::tlsAddresses;
    }
    return nullptr;
}

// The addresses themselves are compared through the resolved list text.
bool HaveSameTimers(const AddressList& left, const AddressList& right)
{
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](const auto& a, const auto& b) {
        return a.m_iRc == b.m_iRc && a.m_iRm == b.m_iRm && a.m_iTi == b.m_iTi && a.m_iCurrentRto == b.m_iCurrentRto &&
               a.m_iInitialRto == b.m_iInitialRto && a.m_i64TimeStamp == b.m_i64TimeStamp;
    });
}

std::string ListToString(const AddressList& addresses)
{
    std::string text;
    for (const CStunServerAddress& address : addresses)
        text += address.ToString() + "   ";
    return text;
}

} // namespace

void QvServerEntry::AddAddress(const IpPort& address, EQvServerTransport transport, const QvServerTimers& timers,
                               const std::string& tlsName)
{
    if (!ListOf(transport)) {
        Log(4, "Server Info: Invalid protocol for STUN server: ", transport);
        return;
    }
    AddressList& list = this->*ListOf(transport);
    if (std::find(list.begin(), list.end(), address) != list.end())
        return;
    list.emplace_back(address, timers.rto, timers.rc, timers.rm, timers.ti).m_sTlsName = tlsName;
    resolvedListText += MakeServerEntryFromAddress(EQvServerLabel::Public, address, transport, &timers);
}

const AddressList& QvServerEntry::GetAddresses(EQvServerTransport transport) const
{
    static const AddressList kNone;
    return ListOf(transport) ? this->*ListOf(transport) : kNone;
}

bool QvServerEntry::operator==(const QvServerEntry& other) const
{
    return listText == other.listText && resolvedListText == other.resolvedListText &&
           dnsLookupError == other.dnsLookupError && HaveSameTimers(udpAddresses, other.udpAddresses) &&
           HaveSameTimers(tcpAddresses, other.tcpAddresses) && HaveSameTimers(tlsAddresses, other.tlsAddresses);
}

std::string QvServerEntry::ToString() const
{
    return JoinText("\n\rHost: ", listText, ", Resolved host: ", resolvedListText,
                    "\n\rUdp IpPort Timers: ", ListToString(udpAddresses),
                    "\n\rTcp IpPort Timers: ", ListToString(tcpAddresses),
                    "\n\rTls IpPort Timers: ", ListToString(tlsAddresses),
                    "\n\rDns lookup error: ", dnsLookupError ? "TRUE" : "FALSE");
}
