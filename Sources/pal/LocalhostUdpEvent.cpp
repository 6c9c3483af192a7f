#include "Sources/pal/LocalhostUdpEvent.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/PALsocket.h"

namespace PAL {

using namespace Network;

namespace {

constexpr uint32_t kLocalhost = MakeIpv4(127, 0, 0, 1);
constexpr uint8_t kWakeByte[] = {1};
constexpr int kMaxDrainedDatagrams = 1024;
constexpr int kSelfTestWaits = 5;
constexpr int kSelfTestWaitMs = 50;

// 0 on failure.
uint16_t BindToLocalhost(PALSocket& socket)
{
    return socket.CreateSocket() && socket.Bind(kLocalhost, 0) == 0 ? socket.GetLocalPort() : 0;
}

} // namespace

LocalhostUdpEvent::LocalhostUdpEvent()
    : m_pSocket(std::make_unique<PALSocket>(kFamilyIpv4, kSocketDatagram, kProtocolUdp)),
      m_u16Port(BindToLocalhost(*m_pSocket))
{}

LocalhostUdpEvent::~LocalhostUdpEvent() = default;

void LocalhostUdpEvent::Set()
{
    // Without a byte on its way no Reset would come, and the mark would swallow every later wake-up.
    if (!m_bSet.exchange(true) && m_pSocket->SendTo(kWakeByte, kLocalhost, m_u16Port) < 0)
        m_bSet = false;
}

void LocalhostUdpEvent::Reset()
{
    // Any local program can send here, so what is waiting says nothing about the mark, and may never end.
    uint8_t byte[1];
    uint32_t ip = 0;
    uint16_t port = 0;
    for (int i = 0; i < kMaxDrainedDatagrams; ++i) {
        if (m_pSocket->RecvFrom(byte, ip, port) < 0 && GetLastNetworkError() != kErrorMessageSize)
            break;
    }
    // An exchange, so that this thread sees the work of a Set that found the mark still set.
    m_bSet.exchange(false);
}

int LocalhostUdpEvent::GetSocket() const
{
    return m_pSocket->GetSocket();
}

bool CheckLocalhostUdp()
{
    PALSocket socket(kFamilyIpv4, kSocketDatagram, kProtocolUdp);
    const uint16_t port = BindToLocalhost(socket);
    if (port == 0)
        return false;
    socket.SendTo(kWakeByte, kLocalhost, port);
    for (int i = 0; i < kSelfTestWaits; ++i) {
        if (socket.WaitForRead(kSelfTestWaitMs) == kWaitReady)
            return true;
    }
    return false;
}

} // namespace PAL
