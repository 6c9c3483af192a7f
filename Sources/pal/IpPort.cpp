#include "Sources/pal/IpPort.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/Clock.h"
#include "Sources/pal/PALnetwork.h"
#include "Sources/text/JoinText.h"

#include <algorithm>

namespace {

constexpr uint16_t kHttpsPort = 443;
constexpr int64_t kRtoLifetimeMs = 600000;

} // namespace

std::string IpPortPair::ToString() const
{
    return FormatIpAndPort(m_u32Ip, m_u16Port);
}

void IpPort::Clear()
{
    *this = IpPort();
}

bool IpPort::IsHostOnPort443() const
{
    return !m_sHost.empty() && PAL::NetworkToHost16(m_u16Port) == kHttpsPort;
}

IpPort& IpPort::SetAddrPort(IpPortPair pair)
{
    Set(pair.m_u32Ip, pair.m_u16Port);
    return *this;
}

void IpPort::SetIp(uint32_t ip)
{
    m_u32Ip = ip;
    m_sHost = PAL::Network::IpToString(ip);
}

void IpPort::Set(uint32_t ip, uint16_t port)
{
    SetIp(ip);
    m_u16Port = port;
}

std::string IpPort::ToString() const
{
    return JoinText(m_sHost, ':', PAL::NetworkToHost16(m_u16Port));
}

std::string FormatIpAndPort(uint32_t ip, uint16_t port)
{
    return IpPort(ip, port).ToString();
}

CStunServerAddress::CStunServerAddress(const IpPort& address, int32_t initialRto, int32_t rc, int32_t rm, int32_t ti)
    : IpPort(address), m_iRc(rc), m_iRm(rm), m_iTi(ti), m_iCurrentRto(initialRto), m_iInitialRto(initialRto),
      m_i64TimeStamp(PAL::GetTimeMs())
{}

void CStunServerAddress::UpdateRto(int32_t measuredRtoMs)
{
    m_iCurrentRto = static_cast<int32_t>(std::min<int64_t>(measuredRtoMs, int64_t{m_iInitialRto} * m_iRm));
    m_i64TimeStamp = PAL::GetTimeMs();
}

int32_t CStunServerAddress::GetRto() const
{
    const int64_t ageMs = PAL::GetTimeMs() - m_i64TimeStamp;
    return ageMs >= 0 && ageMs < kRtoLifetimeMs ? m_iCurrentRto : m_iInitialRto;
}
