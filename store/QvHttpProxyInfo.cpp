#include "store/QvHttpProxyInfo.h"

#include "Sources/relay/ESocket.h"

#include <utility>

std::string CQvHttpProxyInfo::Get(const std::string& field) const
{
    PAL::Critical_Section lock(m_mutex);
    return field;
}

void CQvHttpProxyInfo::Set(std::string& field, const std::string& value)
{
    PAL::Critical_Section lock(m_mutex);
    if (std::exchange(field, value) != value)
        m_bChanged = true;
}

std::string CQvHttpProxyInfo::GetProxy() const
{
    return Get(m_sProxy);
}

void CQvHttpProxyInfo::SetProxy(const std::string& entry)
{
    Set(m_sProxy, entry);
}

std::string CQvHttpProxyInfo::GetUsername() const
{
    return Get(m_sUsername);
}

void CQvHttpProxyInfo::SetUsername(const std::string& username)
{
    Set(m_sUsername, username);
}

std::string CQvHttpProxyInfo::GetPassword() const
{
    return Get(m_sPassword);
}

void CQvHttpProxyInfo::SetPassword(const std::string& password)
{
    Set(m_sPassword, password);
}

std::string CQvHttpProxyInfo::GetDomain() const
{
    return Get(m_sDomain);
}

void CQvHttpProxyInfo::SetDomain(const std::string& domain)
{
    Set(m_sDomain, domain);
}

CStunServerAddress CQvHttpProxyInfo::GetProxyAddress() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_address;
}

void CQvHttpProxyInfo::SetProxyAddress(const CStunServerAddress& address)
{
    PAL::Critical_Section lock(m_mutex);
    if (m_address.GetAddrPort() != address.GetAddrPort())
        m_bChanged = true;
    m_address = address;
}

void CQvHttpProxyInfo::ApplyTo(ESocket& socket) const
{
    socket.SetUseHttpProxy(true);
    socket.SetHttpProxyCredentials(GetUsername(), GetPassword(), GetDomain());
    socket.SetHttpProxy(GetProxyAddress());
}

bool CQvHttpProxyInfo::TakeChanged()
{
    PAL::Critical_Section lock(m_mutex);
    return std::exchange(m_bChanged, false);
}
