#include "stun/SessionInfoReport.h"

#include "Sources/pal/Random.h"

namespace {

constexpr uint32_t kKeySize = 8;

} // namespace

SessionInfoReport::SessionInfoReport(std::string_view username, uint32_t connectionType, bool offerer)
    : m_sKey(PAL::RandomString(kKeySize)), m_sUsername(username), m_u32ConnectionType(connectionType),
      m_bOfferer(offerer)
{}

std::vector<uint8_t> SessionInfoReport::GenerateSessionInfoIndication(CBaseStunMessage& message, bool finalReport) const
{
    message.Start(EStunSessionInfoIndication);
    message.SetAttribute(EStunUsername, m_sUsername);
    message.SetAttribute(EStunReportKey, m_sKey);
    message.SetUInt32Attribute(EStunReportConnectionType, m_u32ConnectionType);
    message.SetUInt32Attribute(EStunReportOfferer, m_bOfferer);
    if (finalReport)
        message.SetAttribute(EStunReportFinal, "");
    return message.Encode();
}
