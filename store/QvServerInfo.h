// A store's STUN and TURN servers, credentials and authentication switches.
// Shared by the store, its detector, its DNS service and its channels; any thread may call it. Its mutex is a leaf.
#pragma once

#include <cstdint>
#include <string>

#include "Sources/pal/Lock.h"
#include "store/QvServerEntry.h"

class CQvServerInfo {
public:
    explicit CQvServerInfo(bool msOcsMode);

    bool IsMsOcsMode() const { return m_bMsOcsMode; }

    // In MS-OCS mode both arrive Base64-encoded; the getters return them decoded.
    void SetStunUsernamePassword(const std::string& username, const std::string& password);
    std::string GetStunUsername() const;
    std::string GetStunPassword() const;

    void SetTurnAuthenticationToken(const std::string& token);
    // Empty unless the store is in token mode.
    std::string GetTurnAuthenticationToken() const;
    bool HasTurnAuthenticationToken() const;

    void DisableAllTurnAuthentication();
    bool IsAuthenticationEnforced() const;

    // Whether Binding requests to the STUN server carry credentials once the authentication has expired.
    void SetStunUsernameEnabled(bool enabled);
    bool IsStunUsernameEnabled() const;
    // In milliseconds of PAL::GetTimeMs.
    void SetAuthenticationExpiryTime(uint64_t timeMs);
    uint64_t GetAuthenticationExpiryTime() const;
    // Stun Username Enabled is on and the expiry time has come.
    bool ShouldBindingCarryCredentials() const;

    // An entry that resolves to the same servers as before is stored without counting as a change.
    void SetStunServerEntry(const QvServerEntry& entry);
    void SetTurnServerEntry(const QvServerEntry& entry);
    QvServerEntry GetStunServerEntry() const;
    QvServerEntry GetTurnServerEntry() const;
    // The resolved lists.
    QvServerList GetStunServerList() const;
    QvServerList GetTurnServerList() const;

    // Clears the mark that says a setting which affects detection has changed, and returns what it was.
    bool TakeChanged();
    // For the log: holds neither the password nor the token.
    std::string ToString() const;

private:
    void SetServerEntry(QvServerEntry& stored, const QvServerEntry& entry);

    const bool m_bMsOcsMode;
    mutable PAL::Mutex m_mutex;
    std::string m_sAuthenticationToken;
    std::string m_sUsername;
    std::string m_sPassword;
    QvServerEntry m_stunServer;
    QvServerEntry m_turnServer;
    bool m_bStunUsernameEnabled = true;
    bool m_bEnforceAuthentication = true;
    uint64_t m_u64AuthenticationExpiry;
    bool m_bChanged = true;
};
