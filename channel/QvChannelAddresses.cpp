// The addresses that a channel reports to the application, each as one server-list entry or the empty text.
#include "Sources/relay/ESocket.h"
#include "channel/QvChannel.h"
#include "ice/IceCheckCandidatePair.h"
#include "store/QVWUtil.h"

namespace {

using Label = EQvServerLabel;
using Transport = EQvServerTransport;

std::string Entry(Label label, const IpPort& address, Transport transport)
{
    return address.IsValid() ? MakeServerEntryFromAddress(label, address, transport) : std::string();
}

// A socket that is bound to every interface has the address 0.0.0.0, which is still worth its port.
std::string FirstEntry(Label label, const std::vector<IpPort>& addresses, Transport transport)
{
    return addresses.empty() ? std::string() : MakeServerEntryFromAddress(label, addresses.front(), transport);
}

} // namespace

std::string CQvChannel::GetLocalAddressBase() const
{
    PAL::Critical_Section lock(m_pMutex);
    const bool tls = m_eType == EQvChannelType::Tls;
    const SocketPtr& socket = tls ? m_pSockInfo->m_pTlsSocket : m_pSockInfo->m_pSelectedMemberSocket;
    if (!socket) {
        Log(1, "GetLocalAddressBase: Selected socket not found. Should be called after ICE check completes, or after "
               "Connect is called");
        return {};
    }
    const Transport transport = tls ? Transport::Tls : socket->IsStream() ? Transport::Tcp : Transport::Udp;
    std::string entry = MakeServerEntryFromAddress(Label::Local, IpPort(socket->GetLocalAddrPort()), transport);
    Log(1, "GetLocalAddressBase: returning: ", entry);
    return entry;
}

std::string CQvChannel::GetLocalAddress()
{
    std::string entry;
    if (!IsIceDriven())
        entry = GetNonIceLocalAddress();
    else if (const PairPtr selected = GetSelectedPairToReport("GetLocalAddress"))
        entry = selected->GetLocalCandidate()->GetServerEntryText();
    Log(8, "QvChannel: Local address is ", entry);
    return entry;
}

std::string CQvChannel::GetNonIceLocalAddress()
{
    PAL::Critical_Section lock(m_pMutex);
    UpdateLocalAddressKind();
    if (IsDatagramType())
        return GetNonIceUdpAddress();
    const QvAddressSet& local = m_pSockInfo->m_LocalAddresses;
    const bool direct = m_eLocalAddress == EQvTransportState::Host;
    if (m_eType == EQvChannelType::Tcp && m_eLocalAddress == EQvTransportState::Relay)
        return FirstEntry(Label::Relay, local.tcp.relay, Transport::Tcp);
    if (m_eType == EQvChannelType::Tcp && direct)
        return FirstEntry(Label::Local, local.tcp.host, Transport::Tcp);
    if (m_eType == EQvChannelType::Tls && direct)
        return FirstEntry(Label::Local, local.tls.host, Transport::Tls);
    return {};
}

// The caller holds m_pMutex.
std::string CQvChannel::GetNonIceUdpAddress()
{
    const QvAddressSet& local = m_pSockInfo->m_LocalAddresses;
    switch (m_eLocalAddress) {
    case EQvTransportState::Host:
        if (m_Store.mode == EQvStoreModeMsOcs && !m_Options.IsMsOcsGathering() && !local.tcp.host.empty())
            return FirstEntry(Label::Local, local.tcp.host, Transport::Tcp);
        return FirstEntry(Label::Local, local.udp.host, Transport::Udp);
    case EQvTransportState::ServerReflexive:
        if (local.udp.upnp.IsValid() && !PAL::Network::IsPrivateAddress(local.udp.upnp.m_u32Ip))
            return Entry(Label::UPnP, local.udp.upnp, Transport::Udp);
        if (local.udp.serverReflexive.IsValid())
            return Entry(Label::Firewall, local.udp.serverReflexive, Transport::Udp);
        m_eLocalAddress = EQvTransportState::Relay;
        [[fallthrough]];
    case EQvTransportState::Relay: return Entry(Label::Relay, local.udp.relay, Transport::Udp);
    default: return {};
    }
}

std::string CQvChannel::GetRemoteAddress() const
{
    std::string entry;
    if (IsDatagramType() && IsIceDriven()) {
        if (const PairPtr selected = GetSelectedPairToReport("GetRemoteAddress"))
            entry = selected->GetRemoteCandidate()->GetServerEntryText();
    } else {
        PAL::Critical_Section lock(m_pMutex);
        const QvAddressSet& remote = m_pSockInfo->m_RemoteAddresses;
        if (IsDatagramType())
            entry = Entry(Label::Public, IpPort(remote.udp.server.GetAddrPort()), Transport::Udp);
        else if (m_eType == EQvChannelType::Tcp)
            entry = Entry(Label::Public, remote.tcp.server, Transport::Tcp);
        else if (m_eType == EQvChannelType::Tls)
            entry = Entry(Label::Public, remote.tls.server, Transport::Tls);
    }
    Log(8, "QvChannel: Remote address is ", entry);
    return entry;
}

CQvChannel::PairPtr CQvChannel::GetSelectedPairToReport(const char* operation) const
{
    if (!HasIceComponent()) {
        Log(6, "@ CQvChannel::", operation,
            "() # Success answer is not received yet. Multiple ICE sessions are going on.");
    }
    return GetIceSelectedCheck();
}

std::string CQvChannel::GetRemoteInfo() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_sRemoteInfo;
}

CStunServerAddress CQvChannel::GetAlternateServerAddress() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_Relay.alternateServer;
}

CQvChannel::SocketPtr CQvChannel::GetSelectedMemberSocket() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_pSockInfo->GetSelectedMemberSocket();
}
