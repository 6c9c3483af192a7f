#include "stun/StunDnsMessage.h"

#include "stun/StunWire.h"

std::vector<uint8_t> CStunDnsMessage::GenerateDnsLookupRequest(CBaseStunMessage& message, std::string_view name,
                                                               bool srvQuery) const
{
    message.Start(EStunDnsLookupRequest);
    message.SetAttribute(EStunDnsName, name);
    if (srvQuery)
        message.SetAttribute(EStunDnsSrvQuery, "");
    message.SetAddressAttribute(EStunDnsAddressList, {});
    if (m_bUsernamePasswordSet)
        message.SetAttribute(EStunUsername, m_sUsername);
    return message.Encode();
}

bool CStunDnsMessage::ParseDnsLookupResponse(const CBaseStunMessage& message, StunDnsAnswer& answer)
{
    answer = {};
    if (message.GetType() != EStunDnsLookupResponse) {
        message.GetError(answer.errorCode, answer.errorReason);
        return false;
    }
    if (!message.GetAttribute(EStunDnsName, answer.name))
        return false;
    message.GetUInt32Attribute(EStunServerValue, answer.timeMs);
    for (ByteReader entries(message.GetAttributeBytes(EStunDnsAddressList)); !entries.IsAtEnd();) {
        if (IpPortPair address; StunWire::ReadAddress(entries.ReadBytes(StunWire::kAddressSize), address))
            answer.addresses.push_back(address);
    }
    return !answer.addresses.empty();
}
