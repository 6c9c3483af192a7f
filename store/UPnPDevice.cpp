#include "store/UPnPDevice.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/Clock.h"
#include "Sources/text/TextUtil.h"
#include "dnslookuplib/DnsResolve.h"
#include "store/StoreSockets.h"

#include <algorithm>
#include <array>

using namespace PAL::Network;

namespace {

constexpr IpPortPair kSsdpAddress = {PAL::MakeIpv4(239, 255, 255, 250), PAL::HostToNetwork16(1900)};
constexpr int kSearchTries = 3;
constexpr int kSearchWaitMs = 3000;
constexpr size_t kMaxSsdpReplySize = 1536;

constexpr int kConnectTimeoutMs = 300;
constexpr int kSilenceEndsResponseMs = 500;
constexpr int kExchangeLimitMs = 5000;
// Short enough not to hold up the close of a store.
constexpr int kExchangeLimitWhileClosingMs = 100;
constexpr size_t kMaxResponseSize = 256 * 1024;

// 0 when the host is unknown. Not the system resolver, which cannot be aborted.
uint32_t FindHost(const std::string& host, const PAL::AbortSignalPtr& abort)
{
    uint32_t address = 0;
    if (ParseDottedQuad(host, address) || !abort)
        return address;
    DnsResolve resolver(GetResolverBinding());
    return resolver.Resolve(host, abort) > 0 ? resolver.GetResults().front().m_u32Ip : 0;
}

bool IsResponseComplete(std::string_view response)
{
    const bool endsWithConnection = EqualsIgnoreCase(GetHttpHeaderValue(response, "connection").value_or(""), "close");
    return !endsWithConnection && IsHttpMessageComplete(response);
}

std::optional<std::string> ReadResponse(PALSocket& socket, const PAL::Deadline& deadline)
{
    std::string response;
    std::array<uint8_t, 2048> buffer;
    while (!IsResponseComplete(response)) {
        const int waited = socket.WaitForRead(std::min(kSilenceEndsResponseMs, deadline.RemainingMs()));
        if (waited == kWaitFailed || deadline.HasPassed())
            return std::nullopt;
        if (waited == kWaitTimeout)
            break;
        IpPortPair source;
        const int length = socket.RecvFrom(buffer, source.m_u32Ip, source.m_u16Port);
        if (length == 0)
            break;
        if (length < 0 || response.size() + length > kMaxResponseSize)
            return std::nullopt;
        response += PAL::AsText(std::span(buffer).first(length));
    }
    return response;
}

// One request on a connection of its own. Without an abort signal the host must be a dotted quad.
std::optional<std::string> HttpExchange(const HttpUrl& url, std::string_view request, const PAL::AbortSignalPtr& abort,
                                        int limitMs = kExchangeLimitMs)
{
    if (PAL::IsRaised(abort))
        return std::nullopt;
    const IpPortPair server = {FindHost(url.host, abort), PAL::HostToNetwork16(url.port)};
    const SocketPtr socket = BindTcpSocket(QvPortRanges::GetInternalTcp(), abort);
    const PAL::Deadline deadline(limitMs);
    if (!server.IsValid() || !socket || socket->Connect(server.m_u32Ip, server.m_u16Port) != 0 ||
        socket->WaitForConnect(std::min(kConnectTimeoutMs, limitMs)) != kWaitReady ||
        !socket->SendAll(PAL::AsBytes(request), deadline.RemainingMs()))
        return std::nullopt;
    return ReadResponse(*socket, deadline);
}

bool RunAction(const HttpUrl& controlUrl, std::string_view action, std::span<const SoapArgument> arguments,
               const PAL::AbortSignalPtr& abort, int limitMs = kExchangeLimitMs)
{
    const auto response = HttpExchange(controlUrl, BuildSoapRequest(controlUrl, action, arguments), abort, limitMs);
    return response && IsHttpSuccess(*response);
}

// The arguments that identify a mapping.
std::vector<SoapArgument> MappingKey(int externalPort, const char* protocol)
{
    return {{"NewRemoteHost", ""}, {"NewExternalPort", std::to_string(externalPort)}, {"NewProtocol", protocol}};
}

} // namespace

std::optional<SsdpReply> UPnPDevice::Discover() const
{
    const SocketPtr socket = BindUdpSocket(m_pAbort);
    const std::string search = BuildSsdpSearch();
    for (int i = 0; socket && i < kSearchTries && !m_pAbort->IsRaised(); ++i) {
        if (socket->SendTo(PAL::AsBytes(search), kSsdpAddress.m_u32Ip, kSsdpAddress.m_u16Port) < 1 ||
            socket->WaitForRead(kSearchWaitMs) == kWaitFailed)
            break;
        std::array<uint8_t, kMaxSsdpReplySize> buffer;
        IpPortPair source;
        const int length = socket->RecvFrom(buffer, source.m_u32Ip, source.m_u16Port);
        if (auto reply = ParseSsdpReply(PAL::AsText(std::span(buffer).first(std::max(length, 0)))))
            return reply;
    }
    return std::nullopt;
}

void UPnPDevice::GetDeviceDescription(const SsdpReply& device)
{
    const std::optional<HttpUrl> location = ParseHttpUrl(device.location);
    if (!location || device.searchTarget.find("InternetGatewayDevice") == std::string::npos)
        return;
    const auto description = HttpExchange(*location, BuildDescriptionRequest(*location), m_pAbort);
    if (auto controlUrl = FindControlUrl(description.value_or(""), *location)) {
        PAL::Critical_Section lock(m_mutex);
        m_controlUrl = std::move(controlUrl);
    }
}

std::optional<HttpUrl> UPnPDevice::GetControlUrl() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_controlUrl;
}

bool UPnPDevice::AddPortMapping(const IpPort& internalClient, int internalPort, int externalPort,
                                const char* protocol) const
{
    const std::optional<HttpUrl> controlUrl = GetControlUrl();
    uint32_t clientAddress = 0;
    if (!controlUrl || internalPort < 1 || externalPort < 1 || !ParseDottedQuad(internalClient.m_sHost, clientAddress))
        return false;

    const std::vector<SoapArgument> key = MappingKey(externalPort, protocol);
    std::vector<SoapArgument> mapping = key;
    mapping.insert(mapping.end(), {{"NewInternalPort", std::to_string(internalPort)},
                                   {"NewInternalClient", internalClient.m_sHost},
                                   {"NewEnabled", "1"},
                                   {"NewPortMappingDescription", "QVEUPnPPortMapping"},
                                   {"NewLeaseDuration", "0"}});
    if (m_pAbort->IsRaised())
        return false;
    if (!RunAction(*controlUrl, "AddPortMapping", mapping, m_pAbort)) {
        // The gateway may have acted on a request whose answer was not waited for.
        if (m_pAbort->IsRaised())
            DeletePortMapping(externalPort, protocol);
        return false;
    }
    // A gateway that cannot read the mapping back has still made it.
    RunAction(*controlUrl, "GetSpecificPortMappingEntry", key, m_pAbort);
    return true;
}

bool UPnPDevice::DeletePortMapping(int externalPort, const char* protocol) const
{
    constexpr std::string_view kAction = "DeletePortMapping";
    const std::optional<HttpUrl> controlUrl = GetControlUrl();
    if (!controlUrl || externalPort < 1)
        return false;
    const std::vector<SoapArgument> key = MappingKey(externalPort, protocol);
    return RunAction(*controlUrl, kAction, key, m_pAbort) ||
           (m_pAbort->IsRaised() && RunAction(*controlUrl, kAction, key, nullptr, kExchangeLimitWhileClosingMs));
}

bool UPnPDevice::GetExternalIPAddress(std::string& address) const
{
    address.clear();
    const std::optional<HttpUrl> controlUrl = GetControlUrl();
    if (!controlUrl)
        return true;
    const std::string response =
        HttpExchange(*controlUrl, BuildSoapRequest(*controlUrl, "GetExternalIPAddress", {}), m_pAbort).value_or("");
    const std::optional<std::string_view> value = GetXmlElement(response, "NewExternalIPAddress");
    address = value.value_or("");
    return value.has_value();
}
