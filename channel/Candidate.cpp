/*
 * Holds one ICE candidate and writes it as SDP text or as a server-list entry. The address is
 * fixed, but the port can change, so the texts take the host from the one and the port from the
 * other. Ports stay in network byte order until they are written. Port, priority and foundation
 * are each read safely but not together, so a text made during a change may mix old and new
 * values.
 */
#include "channel/Candidate.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/text/JoinText.h"
#include "store/QVWUtil.h"

namespace {

// Standard ICE writes TCP for all three TCP kinds and names the kind in tcptype; the MS style puts
// it into this word instead.
const char* TransportWord(ECandidateTransport transport, bool msStyle)
{
    switch (transport) {
    case ECandidateTransport::TcpSimultaneousOpen: return msStyle ? "TCP-SO" : "TCP";
    case ECandidateTransport::TcpActive: return msStyle ? "TCP-ACT" : "TCP";
    case ECandidateTransport::TcpPassive: return msStyle ? "TCP-PASS" : "TCP";
    default: return "UDP";
    }
}

const char* TypeWord(ECandidateType type)
{
    switch (type) {
    case ECandidateType::Host: return "host";
    case ECandidateType::ServerReflexive: return "srflx";
    case ECandidateType::PeerReflexive: return "prflx";
    case ECandidateType::Relay: return "relay";
    default: return nullptr;
    }
}

const char* TcpTypeWord(ECandidateTransport transport)
{
    switch (transport) {
    case ECandidateTransport::TcpSimultaneousOpen: return "so";
    case ECandidateTransport::TcpActive: return "active";
    case ECandidateTransport::TcpPassive: return "passive";
    default: return nullptr;
    }
}

} // namespace

// The port is read from m_Address, not from the parameter, which has been moved from by then. This
// works because m_Address is declared before m_u16Port.
CCandidate::CCandidate(IpPort address, uint16_t component, std::string foundation, ECandidateTransport transport,
                       uint32_t priority, ECandidateType type, IpPort relatedAddress, bool msStyle,
                       std::shared_ptr<ESocket> socket)
    : m_Address(std::move(address)), m_u16Port(m_Address.m_u16Port), m_u16Component(component),
      m_sFoundation(std::move(foundation)), m_eTransport(transport), m_u32Priority(priority), m_eType(type),
      m_RelatedAddress(std::move(relatedAddress)), m_pSocket(std::move(socket)), m_bMsStyle(msStyle)
{}

IpPort CCandidate::GetAddress() const
{
    // The port inside m_Address stays as it was at construction, so the copy gets the current one.
    IpPort address = m_Address;
    address.m_u16Port = m_u16Port;
    return address;
}

IpPortPair CCandidate::GetAddrPort() const
{
    return {m_Address.m_u32Ip, m_u16Port};
}

std::string CCandidate::GetFoundation() const
{
    // Returns a copy made under the lock, as a reference could be read while SetFoundation
    // replaces the text.
    PAL::Critical_Section lock(m_FoundationMutex);
    return m_sFoundation;
}

void CCandidate::SetFoundation(std::string foundation)
{
    PAL::Critical_Section lock(m_FoundationMutex);
    m_sFoundation = std::move(foundation);
}

std::string CCandidate::GetSdpLine() const
{
    return "a=candidate:" + GetCandidateAttribute() + "\r\n";
}

std::string CCandidate::GetCandidateAttribute() const
{
    std::string text = JoinText(GetFoundation(), ' ', m_u16Component, ' ', TransportWord(m_eTransport, m_bMsStyle), ' ',
                                GetPriority(), ' ', m_Address.m_sHost, ' ', PAL::NetworkToHost16(m_u16Port));
    // An unknown type leaves out the related address along with the type word.
    if (const char* type = TypeWord(m_eType)) {
        text += JoinText(" typ ", type);
        if (m_eType != ECandidateType::Host && m_RelatedAddress.IsValid()) {
            text += JoinText(" raddr ", m_RelatedAddress.m_sHost, " rport ",
                             PAL::NetworkToHost16(m_RelatedAddress.m_u16Port));
        }
    }
    // A passive TCP candidate thus ends in "tcptype passive" in standard style, while the MS style
    // has TCP-PASS earlier in the line and no such ending.
    if (const char* tcpType = TcpTypeWord(m_eTransport); tcpType != nullptr && !m_bMsStyle)
        text += JoinText(" tcptype ", tcpType);
    return text;
}

std::string CCandidate::GetAddressString() const
{
    return GetAddress().ToString();
}

std::string CCandidate::GetServerEntryText() const
{
    const auto entry = [this](EQvServerLabel label) {
        return MakeServerEntryFromAddress(label, GetAddress(),
                                          IsUdp() ? EQvServerTransport::Udp : EQvServerTransport::Tcp);
    };
    // Both reflexive types get the same label, and the three TCP kinds become plain Tcp, so the
    // entry does not tell them apart.
    switch (m_eType) {
    case ECandidateType::Host: return entry(EQvServerLabel::Local);
    case ECandidateType::ServerReflexive:
    case ECandidateType::PeerReflexive: return entry(EQvServerLabel::Firewall);
    case ECandidateType::Relay: return entry(EQvServerLabel::Relay);
    default: return {};
    }
}
