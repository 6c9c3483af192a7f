#include "store/UPnPMessages.h"

#include "Sources/text/JoinText.h"
#include "Sources/text/TextUtil.h"

namespace {

constexpr std::string_view kServiceType = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Ends with "/".
std::string GetBaseUrl(std::string_view description, const HttpUrl& location)
{
    const std::string_view given = GetXmlElement(description, "URLBase").value_or("");
    if (given.empty())
        return JoinText("http://", location.host, ':', location.port, '/');
    return JoinText(given, given.ends_with('/') ? "" : "/");
}

std::string BuildSoapBody(std::string_view action, std::span<const SoapArgument> arguments)
{
    std::string body = JoinText("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
                                " s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:",
                                action, " xmlns:u=\"", kServiceType, '"');
    if (arguments.empty()) {
        body += "/>";
    } else {
        body += '>';
        for (const SoapArgument& argument : arguments)
            body += JoinText('<', argument.name, '>', argument.value, "</", argument.name, '>');
        body += JoinText("</u:", action, '>');
    }
    return body + "</s:Body></s:Envelope>\r\n";
}

} // namespace

std::string BuildSsdpSearch()
{
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 3\r\n"
           "\r\n";
}

std::optional<SsdpReply> ParseSsdpReply(std::string_view datagram)
{
    constexpr std::string_view kLineEnds = "\r\n";
    const std::string_view wholeLines = datagram.substr(0, datagram.find_last_of(kLineEnds) + 1);

    std::optional<std::string> location;
    std::optional<std::string> searchTarget;
    for (const std::string& line : SplitString(wholeLines, kLineEnds)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = ToLower(line.substr(0, colon));
        if (name.starts_with("location"))
            location = TrimWhitespace(line.substr(colon + 1));
        else if (name.starts_with("st"))
            searchTarget = TrimWhitespace(line.substr(colon + 1));
    }
    if (!location || !searchTarget)
        return std::nullopt;
    return SsdpReply{*location, *searchTarget};
}

std::string BuildDescriptionRequest(const HttpUrl& location)
{
    return JoinText("GET ", location.path, " HTTP/1.1\r\nHost: ", location.host, ':', location.port,
                    "\r\nConnection: Close\r\n\r\n");
}

std::optional<HttpUrl> FindControlUrl(std::string_view description, const HttpUrl& location)
{
    const size_t serviceStart = description.find(JoinText("<serviceType>", kServiceType, "</serviceType>"));
    if (serviceStart == std::string_view::npos)
        return std::nullopt;
    const std::string_view service = description.substr(serviceStart);
    const std::optional<std::string_view> controlUrl = GetXmlElement(service, "controlURL");
    if (!controlUrl || !GetXmlElement(service, "serviceId") || !GetXmlElement(service, "SCPDURL") ||
        !GetXmlElement(service, "eventSubURL"))
        return std::nullopt;

    if (controlUrl->starts_with('/'))
        return ParseHttpUrl(JoinText(GetBaseUrl(description, location), controlUrl->substr(1)));
    return ParseHttpUrl(*controlUrl);
}

std::string BuildSoapRequest(const HttpUrl& controlUrl, std::string_view action,
                             std::span<const SoapArgument> arguments)
{
    const std::string body = BuildSoapBody(action, arguments);
    return JoinText("POST ", controlUrl.path, " HTTP/1.1\r\nHOST: ", controlUrl.host, ':', controlUrl.port,
                    "\r\nContent-length: ", body.size(), "\r\nContent-Type: text/xml\r\nSOAPAction: \"", kServiceType,
                    '#', action, "\"\r\nConnection: Close\r\n\r\n", body);
}
