// What a request may authenticate itself with: the base of the message builders.
// It lives inside its builder and belongs to the thread that builds the request.
#pragma once

#include <string>
#include <string_view>

// A flag, not a length, says whether a value is present: an empty user name that was set is sent.
class CStunCredentials {
public:
    CStunCredentials() = default;
    // A copy has no reservation id.
    CStunCredentials(const CStunCredentials& other);
    CStunCredentials& operator=(const CStunCredentials& other);

    void SetUsernamePassword(std::string_view username, std::string_view password);
    void ClearUsernamePassword();
    bool GetUsernamePassword(std::string& username, std::string& password) const;
    void SetAuthenticationToken(std::string_view token);
    void SetRealm(std::string_view realm);
    void SetNonce(std::string_view nonce);
    bool GetNonce(std::string& nonce) const;
    bool GetReservationId(std::string& id) const;

    // Off, a standard Allocate request carries no credentials at all.
    void SetAuthenticationEnforced(bool enforced) { m_bAuthenticationEnforced = enforced; }

protected:
    bool HasFullCredentials() const { return m_bUsernamePasswordSet && m_bRealmSet && m_bNonceSet; }

    bool m_bUsernamePasswordSet = false;
    bool m_bRealmSet = false;
    bool m_bNonceSet = false;
    bool m_bTokenSet = false;
    bool m_bAuthenticationEnforced = true;
    std::string m_sUsername;
    std::string m_sPassword;
    std::string m_sRealm;
    std::string m_sNonce;
    std::string m_sAuthenticationToken;
    std::string m_sReservationId;
};
