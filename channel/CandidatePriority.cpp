/*
 * Packs a local candidate's priority into 32 bits, so that comparing two results ranks type first,
 * then local preference, then component. For TCP the local preference is itself assembled from a
 * direction, a fixed transport part and the caller's counter, and then takes the same packing. The
 * weight of a direction depends on the candidate type, or on the MS-OCS mode alone when that is
 * set.
 */
#include "channel/CandidatePriority.h"

namespace {

constexpr int32_t kNoPreference = -1;
constexpr uint32_t kTcpTransportPreference = 0x6000;

struct DirectionPreferences {
    int32_t simultaneousOpen;
    int32_t active;
    int32_t passive;
};

uint32_t GetTypePreference(ECandidateType type)
{
    switch (type) {
    case ECandidateType::Host: return 126;
    case ECandidateType::PeerReflexive: return 110;
    case ECandidateType::ServerReflexive: return 100;
    default: return 0;
    }
}

DirectionPreferences GetDirectionPreferences(ECandidateType type, bool msOcs)
{
    if (msOcs)
        return {.simultaneousOpen = 7, .active = 5, .passive = 2};
    if (type == ECandidateType::Host || type == ECandidateType::Relay)
        return {.simultaneousOpen = 2, .active = 6, .passive = 4};
    if (type == ECandidateType::ServerReflexive)
        return {.simultaneousOpen = 6, .active = 4, .passive = 2};
    return {kNoPreference, kNoPreference, kNoPreference};
}

} // namespace

uint32_t ComputeCandidatePriority(ECandidateType type, uint32_t localPreference, uint16_t componentId)
{
    // The fields stay apart while localPreference fits 16 bits and componentId is 1 to 256. A host
    // candidate with 65535 and component 1 gives 0x7E, 0xFFFF and 0xFF, which is 0x7EFFFFFF.
    return GetTypePreference(type) << 24 | localPreference << 8 | (256u - componentId);
}

int32_t GetTcpDirectionPreference(ETcpCandidateDirection direction, ECandidateType type, bool msOcs)
{
    const DirectionPreferences preferences = GetDirectionPreferences(type, msOcs);
    switch (direction) {
    case ETcpCandidateDirection::SimultaneousOpen: return preferences.simultaneousOpen;
    case ETcpCandidateDirection::Active: return preferences.active;
    case ETcpCandidateDirection::Passive: return preferences.passive;
    }
    return kNoPreference;
}

uint32_t ComputeTcpCandidatePriority(ETcpCandidateDirection direction, uint16_t otherPreference, ECandidateType type,
                                     uint16_t componentId, bool msOcs)
{
    const auto directionPreference = static_cast<uint32_t>(GetTcpDirectionPreference(direction, type, msOcs));
    // An active host candidate with otherPreference 255 has 6 << 9 = 0x0C00, and so a local
    // preference of 0x6CFF.
    return ComputeCandidatePriority(type, directionPreference << 9 | kTcpTransportPreference | otherPreference,
                                    componentId);
}
