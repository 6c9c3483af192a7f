// A store's HTTP proxy: its entry text, its resolved address and its credentials.
// Shared by the store, its detector, its DNS service and its channels; any thread may call it. Its mutex is a leaf.
#pragma once

#include <string>

#include "Sources/pal/IpPort.h"
#include "Sources/pal/Lock.h"

class ESocket;

class CQvHttpProxyInfo {
public:
    std::string GetProxy() const;
    // Not valid (address 0) while there is no proxy or its host is unresolved.
    CStunServerAddress GetProxyAddress() const;
    std::string GetUsername() const;
    std::string GetPassword() const;
    std::string GetDomain() const;

    void SetProxy(const std::string& entry);
    void SetProxyAddress(const CStunServerAddress& address);
    void SetUsername(const std::string& username);
    void SetPassword(const std::string& password);
    void SetDomain(const std::string& domain);

    // Makes the socket's later connects go through this proxy.
    void ApplyTo(ESocket& socket) const;

    // Clears the mark that says a field has changed, and returns what it was.
    bool TakeChanged();

private:
    std::string Get(const std::string& field) const;
    void Set(std::string& field, const std::string& value);

    mutable PAL::Mutex m_mutex;
    std::string m_sProxy;
    CStunServerAddress m_address;
    std::string m_sUsername;
    std::string m_sPassword;
    std::string m_sDomain;
    bool m_bChanged = false;
};
