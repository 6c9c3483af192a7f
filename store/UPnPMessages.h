// What is said to and by a UPnP Internet Gateway Device: the SSDP search, the device description and SOAP actions.
// Free functions without state; any thread may call them.
#pragma once

#include "store/HttpText.h"

#include <span>

struct SsdpReply {
    std::string location; // the URL of the device description
    std::string searchTarget;
};

struct SoapArgument {
    std::string_view name;
    std::string value;
};

std::string BuildSsdpSearch();
std::optional<SsdpReply> ParseSsdpReply(std::string_view datagram);

std::string BuildDescriptionRequest(const HttpUrl& location);
// Where the WANIPConnection:1 service takes its actions.
std::optional<HttpUrl> FindControlUrl(std::string_view description, const HttpUrl& location);

std::string BuildSoapRequest(const HttpUrl& controlUrl, std::string_view action,
                             std::span<const SoapArgument> arguments);
