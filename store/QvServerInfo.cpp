#include "store/QvServerInfo.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Clock.h"
#include "Sources/text/Base64.h"

#include <utility>

namespace {

std::string Decoded(const std::string& base64)
{
    std::string bytes;
    Base64Decode(base64, bytes);
    return bytes;
}

} // namespace

CQvServerInfo::CQvServerInfo(bool msOcsMode) : m_bMsOcsMode(msOcsMode), m_u64AuthenticationExpiry(PAL::GetTimeMs()) {}

void CQvServerInfo::SetStunUsernamePassword(const std::string& username, const std::string& password)
{
    const std::string plainUsername = m_bMsOcsMode ? Decoded(username) : username;
    const std::string plainPassword = m_bMsOcsMode ? Decoded(password) : password;

    PAL::Critical_Section lock(m_mutex);
    if (m_sUsername == plainUsername && m_sPassword == plainPassword)
        return;
    m_sUsername = plainUsername;
    m_sPassword = plainPassword;
    m_bEnforceAuthentication = true;
    m_bChanged = true;
    Log(6, "ServerInfo: STUN Username/Password set to: ", m_sUsername);
}

std::string CQvServerInfo::GetStunUsername() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_sUsername;
}

std::string CQvServerInfo::GetStunPassword() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_sPassword;
}

void CQvServerInfo::SetTurnAuthenticationToken(const std::string& token)
{
    if (token.empty())
        return Log(4, "ERROR @ CQvServerInfo::SetTurnAuthenticationToken() # Invalid value of AUTHENTICATION_TOKEN");
    if (m_bMsOcsMode)
        return Log(6, "CQvServerInfo: Authentication Token is not applicable in Lync mode");

    PAL::Critical_Section lock(m_mutex);
    if (m_sAuthenticationToken == token)
        return;
    m_sAuthenticationToken = token;
    m_bEnforceAuthentication = true;
    m_bChanged = true;
    Log(6, "CQvServerInfo: TURN authentication token set");
}

std::string CQvServerInfo::GetTurnAuthenticationToken() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_sAuthenticationToken;
}

bool CQvServerInfo::HasTurnAuthenticationToken() const
{
    PAL::Critical_Section lock(m_mutex);
    return !m_sAuthenticationToken.empty();
}

void CQvServerInfo::DisableAllTurnAuthentication()
{
    if (m_bMsOcsMode)
        return Log(6, "QVManager: TURN authentication cannot be disabled in Lync mode.");

    PAL::Critical_Section lock(m_mutex);
    if (std::exchange(m_bEnforceAuthentication, false))
        Log(6, "CQvServerInfo: Successfully disabled all TURN authentication mechanism");
}

bool CQvServerInfo::IsAuthenticationEnforced() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_bEnforceAuthentication;
}

void CQvServerInfo::SetStunUsernameEnabled(bool enabled)
{
    PAL::Critical_Section lock(m_mutex);
    if (std::exchange(m_bStunUsernameEnabled, enabled) != enabled)
        m_bChanged = true;
}

bool CQvServerInfo::IsStunUsernameEnabled() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_bStunUsernameEnabled;
}

void CQvServerInfo::SetAuthenticationExpiryTime(uint64_t timeMs)
{
    PAL::Critical_Section lock(m_mutex);
    m_u64AuthenticationExpiry = timeMs;
}

uint64_t CQvServerInfo::GetAuthenticationExpiryTime() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_u64AuthenticationExpiry;
}

bool CQvServerInfo::ShouldBindingCarryCredentials() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_bStunUsernameEnabled && static_cast<uint64_t>(PAL::GetTimeMs()) >= m_u64AuthenticationExpiry;
}

void CQvServerInfo::SetServerEntry(QvServerEntry& stored, const QvServerEntry& entry)
{
    PAL::Critical_Section lock(m_mutex);
    const bool sameServers = !stored.resolvedListText.empty() && stored.resolvedListText == entry.resolvedListText;
    if (!sameServers && stored != entry)
        m_bChanged = true;
    stored = entry;
}

void CQvServerInfo::SetStunServerEntry(const QvServerEntry& entry)
{
    SetServerEntry(m_stunServer, entry);
}

QvServerEntry CQvServerInfo::GetStunServerEntry() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_stunServer;
}

QvServerList CQvServerInfo::GetStunServerList() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_stunServer.resolvedListText;
}

void CQvServerInfo::SetTurnServerEntry(const QvServerEntry& entry)
{
    SetServerEntry(m_turnServer, entry);
}

QvServerEntry CQvServerInfo::GetTurnServerEntry() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_turnServer;
}

QvServerList CQvServerInfo::GetTurnServerList() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_turnServer.resolvedListText;
}

bool CQvServerInfo::TakeChanged()
{
    PAL::Critical_Section lock(m_mutex);
    return std::exchange(m_bChanged, false);
}

std::string CQvServerInfo::ToString() const
{
    PAL::Critical_Section lock(m_mutex);
    return JoinText(
        "Stun Server info: ", m_stunServer, "\n\rTurn Server info: ", m_turnServer,
        m_sAuthenticationToken.empty() ? "\n\rAuthentication token NOT present" : "\n\rAuthentication token present",
        "\n\rStun long term credentials- Username: ", m_sUsername,
        "\n\rStun Username Enabled: ", m_bStunUsernameEnabled ? "TRUE " : "FALSE ",
        "Enforce Authentication: ", m_bEnforceAuthentication ? "TRUE " : " FALSE ",
        "Ms OCS mode: ", m_bMsOcsMode ? "TRUE" : "FALSE", "\n\rAuthentication Expires at: ", m_u64AuthenticationExpiry);
}
