// Everything that a UPnP gateway says: the SSDP reply, the device description and SOAP responses.
#include "Sources/pal/ByteOrder.h"
#include "store/UPnPMessages.h"

#include <algorithm>
#include <cstdlib>

namespace {

// No URL may add a line to the request that is made from it.
void RequireLines(const std::string& request, int lines)
{
    if (std::count(request.begin(), request.end(), '\n') != lines)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text = PAL::AsText({data, size});
    if (const std::optional<SsdpReply> reply = ParseSsdpReply(text)) {
        if (const std::optional<HttpUrl> location = ParseHttpUrl(reply->location))
            RequireLines(BuildDescriptionRequest(*location), 4);
    }
    if (const std::optional<HttpUrl> controlUrl = FindControlUrl(text, {"10.0.0.1", 80, "/"}))
        RequireLines(BuildSoapRequest(*controlUrl, "GetExternalIPAddress", {}), 8);
    IsHttpMessageComplete(text);
    IsHttpSuccess(text);
    GetXmlElement(text, "NewExternalIPAddress");
    return 0;
}
