#include "stun/StunCredentials.h"

CStunCredentials::CStunCredentials(const CStunCredentials& other)
{
    *this = other;
}

CStunCredentials& CStunCredentials::operator=(const CStunCredentials& other)
{
    m_bUsernamePasswordSet = other.m_bUsernamePasswordSet;
    m_bRealmSet = other.m_bRealmSet;
    m_bNonceSet = other.m_bNonceSet;
    m_bTokenSet = other.m_bTokenSet;
    m_bAuthenticationEnforced = other.m_bAuthenticationEnforced;
    m_sUsername = other.m_sUsername;
    m_sPassword = other.m_sPassword;
    m_sRealm = other.m_sRealm;
    m_sNonce = other.m_sNonce;
    m_sAuthenticationToken = other.m_sAuthenticationToken;
    m_sReservationId.clear();
    return *this;
}

void CStunCredentials::SetUsernamePassword(std::string_view username, std::string_view password)
{
    m_sUsername = username;
    m_sPassword = password;
    m_bUsernamePasswordSet = true;
}

void CStunCredentials::ClearUsernamePassword()
{
    m_sUsername.clear();
    m_sPassword.clear();
    m_bUsernamePasswordSet = false;
}

bool CStunCredentials::GetUsernamePassword(std::string& username, std::string& password) const
{
    username = m_sUsername;
    password = m_sPassword;
    return m_bUsernamePasswordSet;
}

void CStunCredentials::SetAuthenticationToken(std::string_view token)
{
    m_sAuthenticationToken = token;
    m_bTokenSet = true;
}

void CStunCredentials::SetRealm(std::string_view realm)
{
    m_sRealm = realm;
    m_bRealmSet = true;
}

void CStunCredentials::SetNonce(std::string_view nonce)
{
    m_sNonce = nonce;
    m_bNonceSet = true;
}

bool CStunCredentials::GetNonce(std::string& nonce) const
{
    nonce = m_sNonce;
    return m_bNonceSet;
}

bool CStunCredentials::GetReservationId(std::string& id) const
{
    id = m_sReservationId;
    return !id.empty();
}
