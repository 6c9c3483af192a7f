// Builds the request that asks a STUN or TURN server to resolve a name, and reads its answer.
// A short-lived object of the thread that runs the lookup.
#pragma once

#include "stun/StunCredentials.h"
#include "stun/StunMessage.h"

struct StunDnsAnswer {
    std::string name;
    std::vector<IpPortPair> addresses; // the ports matter for SRV answers only
    uint32_t errorCode = 0;
    std::string errorReason;
    uint32_t timeMs = 0;
};

class CStunDnsMessage : public CStunCredentials {
public:
    std::vector<uint8_t> GenerateDnsLookupRequest(CBaseStunMessage& message, std::string_view name,
                                                  bool srvQuery) const;
    // True when the answer holds at least one address. The caller compares the source and the transaction id.
    static bool ParseDnsLookupResponse(const CBaseStunMessage& message, StunDnsAnswer& answer);
};
