// The priorities of local candidates (RFC 5245 section 4.1.2, with the direction preferences of ICE-TCP and MS-ICE2).
// Pure functions.
#pragma once

#include "channel/Candidate.h"

#include <cstdint>

// The first candidate of each kind takes these; later ones count down.
constexpr uint32_t kHighestLocalPreference = 65535;
constexpr uint16_t kHighestOtherPreference = 255;

enum class ETcpCandidateDirection : int32_t {
    SimultaneousOpen = 100,
    Active = 200,
    Passive = 300,
};

uint32_t ComputeCandidatePriority(ECandidateType type, uint32_t localPreference, uint16_t componentId);
// -1 for a combination that has none.
int32_t GetTcpDirectionPreference(ETcpCandidateDirection direction, ECandidateType type, bool msOcs);
uint32_t ComputeTcpCandidatePriority(ETcpCandidateDirection direction, uint16_t otherPreference, ECandidateType type,
                                     uint16_t componentId, bool msOcs);
