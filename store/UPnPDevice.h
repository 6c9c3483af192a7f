// The client of a UPnP gateway: finds it, and asks it for its outside address and for port mappings.
// Owned by a UPnPManager, whose thread discovers; any thread may run the actions. Every operation blocks.
#pragma once

#include "Sources/pal/AbortSignal.h"
#include "Sources/pal/IpPort.h"
#include "store/UPnPMessages.h"

class UPnPDevice {
public:
    explicit UPnPDevice(PAL::AbortSignalPtr abort) : m_pAbort(std::move(abort)) {}

    std::optional<SsdpReply> Discover() const;
    // When the device is a gateway that offers port mapping, it replaces the one that the actions went to so far.
    void GetDeviceDescription(const SsdpReply& device);

    // Ports are in host order; the protocol is "UDP" or "TCP". Both are false while no gateway is known.
    bool AddPortMapping(const IpPort& internalClient, int internalPort, int externalPort, const char* protocol) const;
    // Mappings never expire, so this makes a brief attempt even after the abort.
    bool DeletePortMapping(int externalPort, const char* protocol) const;
    // True, with an empty address, while no gateway is known.
    bool GetExternalIPAddress(std::string& address) const;

private:
    std::optional<HttpUrl> GetControlUrl() const;

    const PAL::AbortSignalPtr m_pAbort;
    mutable PAL::Mutex m_mutex; // A leaf.
    std::optional<HttpUrl> m_controlUrl;
};
