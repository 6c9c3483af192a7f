/*
 * Builds an entry from plain values or from a candidate, and writes it as SDP text.
 */
#include "ice/RemoteCandidate.h"

#include "Sources/pal/ByteOrder.h"
#include "channel/Candidate.h"

CRemoteCandidate::CRemoteCandidate(uint32_t entryComponentId, std::string entryAddress, uint16_t entryPort)
    : componentId(entryComponentId), address(std::move(entryAddress)), port(entryPort)
{}

// The candidate holds its port in network order and the entry in host order, so comparing the two
// relies on this conversion.
CRemoteCandidate::CRemoteCandidate(const CCandidate& candidate)
    : CRemoteCandidate(candidate.GetComponentId(), candidate.GetAddress().m_sHost,
                       PAL::NetworkToHost16(candidate.GetAddrPort().m_u16Port))
{}

std::string CRemoteCandidate::ToString() const
{
    return std::to_string(componentId) + " " + address + " " + std::to_string(port);
}
