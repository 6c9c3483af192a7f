#include "store/QvStunRealmNonce.h"

void CQvStunRealmNonce::SetRealm(const std::string& realm)
{
    PAL::Critical_Section lock(m_mutex);
    m_sRealm = realm;
}

std::string CQvStunRealmNonce::GetRealm() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_sRealm;
}

void CQvStunRealmNonce::SetNonce(const std::string& nonce)
{
    PAL::Critical_Section lock(m_mutex);
    m_sNonce = nonce;
}

std::string CQvStunRealmNonce::GetNonce() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_sNonce;
}
