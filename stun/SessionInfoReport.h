// Builds the indication that describes one call to the server. All reports of one object carry the same random key.
// Owned by the session's report sender; it never changes once made.
#pragma once

#include "stun/StunMessage.h"

class SessionInfoReport {
public:
    SessionInfoReport(std::string_view username, uint32_t connectionType, bool offerer);

    std::vector<uint8_t> GenerateSessionInfoIndication(CBaseStunMessage& message, bool finalReport) const;

private:
    std::string m_sKey;
    std::string m_sUsername;
    uint32_t m_u32ConnectionType;
    bool m_bOfferer;
};
