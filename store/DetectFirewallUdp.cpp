// The UDP probe: tells NATs apart by the ports they give to two sockets towards two server addresses.
#include "store/DetectFirewall.h"

#include "Sources/log/Log.h"
#include "Sources/pal/ByteOrder.h"
#include "Sources/relay/StunBindingClient.h"
#include "engine/QvNetworkInterfaces.h"
#include "store/QvServerInfo.h"
#include "store/StunExchange.h"
#include "store/UPnPManager.h"

#include <algorithm>

using PAL::Network::IpToString;

namespace {

EQvFirewallType ReportBindFailure(const char* ordinal, bool lastInterface)
{
    if (lastInterface)
        Log(6, "Last interface can't create and bind socket for ", ordinal, " time.");
    return EQvFirewallBlocked;
}

EQvFirewallType ClassifyPortSteps(IpPortPair first, IpPortPair second, IpPortPair third)
{
    const auto stepsBy = [&](int step) {
        const int expected = PAL::NetworkToHost16(first.m_u16Port) + step;
        return PAL::NetworkToHost16(second.m_u16Port) == expected || PAL::NetworkToHost16(third.m_u16Port) == expected;
    };
    return stepsBy(1) ? EQvFirewallNatStepOne : stepsBy(2) ? EQvFirewallNatStepTwo : EQvFirewallNatRandom;
}

bool IsAddressOfThisHost(uint32_t address)
{
    std::vector<uint32_t> addresses;
    PAL::Network::GetLocalIpList(addresses);
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

std::vector<uint8_t> BuildBindingRequest(const CQvServerInfo& serverInfo, CStunBindingClient& client,
                                         CBaseStunMessage& request)
{
    if (serverInfo.ShouldBindingCarryCredentials()) {
        client.SetUsernamePassword(serverInfo.GetStunUsername(), serverInfo.GetStunPassword());
        if (serverInfo.HasTurnAuthenticationToken())
            client.SetAuthenticationToken(serverInfo.GetTurnAuthenticationToken());
    }
    std::vector<uint8_t> bytes = client.GenerateRequest(request, /*addSoftware=*/false);
    // The server does not sign its answer.
    client.ClearUsernamePassword();
    return bytes;
}

} // namespace

void CDetectFirewall::UdpDetectionThreadImpl(const QvFirewallDetectionParams& params, const PAL::Deadline& upnpDeadline)
{
    std::vector<CStunServerAddress> servers = m_serverInfo.GetStunServerEntry().udpAddresses;
    std::erase_if(servers, [](const IpPort& server) { return !server.IsValid(); });
    if (servers.empty()) {
        Log(6, "Cannot detect UDP firewall type without valid servers");
        return ForgetUdpPath();
    }

    Path path = params.DetectUdp ? FindUdpPath(servers) : Path();
    if (params.DetectUPnP && path.type != EQvFirewallNone) {
        const auto answering = std::find_if(servers.begin(), servers.end(), [&](const CStunServerAddress& server) {
            return UPnPandSTUNCheck(server, upnpDeadline);
        });
        if (answering != servers.end())
            path = {EQvFirewallNatUPnP, *answering, m_interfaces.GetInterfaceAddress(0)};
    }
    // Finding no gateway says nothing about UDP itself.
    if (path.type != EQvFirewallUnknown)
        RecordUdpPath(path);
}

CDetectFirewall::Path CDetectFirewall::FindUdpPath(const std::vector<CStunServerAddress>& servers)
{
    for (const CStunServerAddress& server : servers) {
        Log(6, "UDP firewall detect server IP : ", IpToString(server.m_u32Ip));
        Path path = DetectUdpNatType(server);
        if (path.type == EQvFirewallBlocked) {
            Log(6, "Firewall type Blocked. Resetting UDP Firewall interface 0.0.0.0");
            break;
        }
        if (path.type != EQvFirewallUnknown) {
            Log(6, "Setting local UDP interface to :", IpToString(path.localAddress));
            return path;
        }
        Log(6, "Firewall type Unknown. Resetting UDP Firewall interface 0.0.0.0");
    }
    return {EQvFirewallBlocked};
}

// The first interface that gets an answer decides. Without any: blocked if one of them could not bind, else unknown.
CDetectFirewall::Path CDetectFirewall::DetectUdpNatType(CStunServerAddress server)
{
    const std::vector<uint32_t> interfaces = m_interfaces.GetInterfaceAddresses();
    Log(6, "Number of interface for UDP : ", interfaces.size());
    Path failure;
    for (size_t i = 0; i < interfaces.size() && !m_pAbort->IsRaised(); ++i) {
        Log(6, "Selection UDP interface IP :", IpToString(interfaces[i]));
        const EQvFirewallType type = TestInterface(server, interfaces[i], i + 1 == interfaces.size());
        if (type == EQvFirewallBlocked)
            failure.type = type;
        else if (type != EQvFirewallUnknown)
            return {type, server, interfaces[i]};
    }
    return failure;
}

// Blocked when a socket cannot be bound, unknown when the server does not answer.
EQvFirewallType CDetectFirewall::TestInterface(CStunServerAddress& server, uint32_t localAddress, bool lastInterface)
{
    const auto bindAnother = [&] {
        return BindSocketTo(localAddress, /*udp=*/true, QvPortRanges::GetInternalUdp(), m_pAbort);
    };

    const SocketPtr firstSocket = BindPatiently(localAddress, /*udp=*/true);
    if (!firstSocket)
        return ReportBindFailure("first", lastInterface);
    const Mapping first = SingleSTUNCheck(server, *firstSocket);
    Log(9, "First STUN check mapping from socket-1 to server-1 ", first.mapped);
    if (first.type == EQvFirewallNone || !first.otherServer.IsValid())
        return first.type;
    Log(9, "Second STUN server is ", first.otherServer);

    const SocketPtr secondSocket = bindAnother();
    if (!secondSocket)
        return ReportBindFailure("second", lastInterface);
    const Mapping second = SingleSTUNCheck(server, *secondSocket);
    Log(9, "Second STUN check mapping from socket-2 to server-1 is ", second.mapped);
    if (second.type == EQvFirewallUnknown || second.type == EQvFirewallNone)
        return EQvFirewallNatRandom;

    CStunServerAddress otherServer = server;
    otherServer.SetAddrPort(first.otherServer);
    Mapping third = SingleSTUNCheck(otherServer, *firstSocket);
    Log(9, "Third STUN check mapping from socket-1 to server-2 is ", third.mapped);
    if (first.type == EQvFirewallNatPortPreserving && second.type == first.type && third.type == first.type)
        return EQvFirewallNatPortPreserving;
    if (first.mapped.m_u16Port == third.mapped.m_u16Port)
        return EQvFirewallNatCone;
    if (second.mapped.m_u16Port == third.mapped.m_u16Port)
        return EQvFirewallNatPortReusing;

    if (third.type == EQvFirewallUnknown) {
        const SocketPtr thirdSocket = bindAnother();
        if (!thirdSocket)
            return ReportBindFailure("Third", lastInterface);
        third = SingleSTUNCheck(otherServer, *thirdSocket);
        if (third.type == EQvFirewallUnknown)
            return EQvFirewallNatRandom;
    }
    return ClassifyPortSteps(first.mapped, second.mapped, third.mapped);
}

CDetectFirewall::Mapping CDetectFirewall::SingleSTUNCheck(CStunServerAddress& server, PAL::Network::PALSocket& socket)
{
    if (!server.IsValid()) {
        Log(5, "SingleSTUNCheck: addrServer is not valid : ", IpToString(server.m_u32Ip));
        return {};
    }
    CStunBindingClient client;
    CBaseStunMessage request;
    const std::vector<uint8_t> requestBytes = BuildBindingRequest(m_serverInfo, client, request);

    StunRetransmission schedule(server);
    while (schedule.HasSendsLeft() && !m_pAbort->IsRaised()) {
        if (socket.SendTo(requestBytes, server.m_u32Ip, server.m_u16Port) < 1) {
            Log(5, "SingleSTUNCheck: send LastError: ", PAL::Network::GetLastNetworkError());
            break;
        }
        CBaseStunMessage response;
        StunBindingResult result;
        if (WaitForUdpAnswer(socket, server.GetAddrPort(), request, response, schedule.TakeWaitMs()) !=
                EStunWait::Answered ||
            !client.ParseResponse(response, result))
            continue;
        if (schedule.GetNextWaitMs() != schedule.GetFirstWaitMs())
            server.UpdateRto(schedule.GetNextWaitMs());
        return AcceptBindingAnswer(response, result, socket.GetLocalPort());
    }
    return {};
}

CDetectFirewall::Mapping CDetectFirewall::AcceptBindingAnswer(const CBaseStunMessage& response,
                                                              const StunBindingResult& result, uint16_t localPort)
{
    // The server remembers the authentication for this many milliseconds; renew it before they are over.
    if (result.serverValue > 0)
        m_updates.SetAuthenticationExpiryTime(PAL::GetTimeMs() + uint64_t{result.serverValue} * 3 / 4);
    if (std::string software; response.GetAttribute(EStunSoftware, software))
        Log(6, "Remote Software: ", software);

    Mapping mapping = {EQvFirewallNatRandom, result.mapped};
    response.GetAddressAttribute(EStunOtherAddress, mapping.otherServer);
    if (IsAddressOfThisHost(result.mapped.m_u32Ip))
        mapping.type = EQvFirewallNone;
    else if (result.mapped.m_u16Port == localPort)
        mapping.type = EQvFirewallNatPortPreserving;

    PAL::Critical_Section lock(m_mutex);
    m_findings.externalAddress = result.mapped.m_u32Ip;
    return mapping;
}

bool CDetectFirewall::UPnPandSTUNCheck(CStunServerAddress server, const PAL::Deadline& upnpDeadline)
{
    Log(9, "Start of UPnPandSTUNCheck");
    if (!m_upnp.WaitForDiscovery(upnpDeadline.RemainingMs()))
        return false;
    const SocketPtr socket = BindUdpSocket(m_pAbort);
    if (!socket)
        return false;
    const IpPort local(m_interfaces.GetInterfaceAddress(0), socket->GetLocalPort());
    if (!local.IsValid())
        return false;

    Log(6, "DetectFirewall: Try UPnP port mapping");
    IpPort external = local;
    if (!m_upnp.AddPortMapping(local, external, /*udp=*/true)) {
        Log(5, "DetectFirewall: Failed to allocate UPnP port");
        return false;
    }
    const Mapping mapping = SingleSTUNCheck(server, *socket);
    m_upnp.DeletePortMapping(external.m_u16Port, /*udp=*/true);
    return mapping.type != EQvFirewallUnknown;
}
