// Socket options. Those that were set are remembered for the descriptor that may replace this one.
#include "Sources/pal/PALsocket.h"

#include "Sources/log/Assert.h"
#include "Sources/log/Log.h"
#include "Sources/pal/SystemSockets.h"

#include <algorithm>
#include <cstring>

namespace PAL::Network {

namespace {

// Hands the result of a setter through and raises an assertion when the system refused the option.
// EBADF is exempt, since setting an option while there is no descriptor is an ordinary failure.
bool AssertAccepted(bool bSet)
{
    if (!bSet && GetLastNetworkError() != EBADF)
        QV_ASSERT_FAILED("0");
    return bSet;
}

} // namespace

bool PALSocket::ApplyOption(int level, int name, std::span<const uint8_t> value)
{
    // One lock covers the system call and the record, so two threads that set the same option
    // cannot leave a remembered value that differs from the one in force.
    const Critical_Section lock(m_stateMutex);
    if (!SetOption(m_sock, level, name, value))
        return false;
    // At most one entry remains for each level and name, holding the last value the system
    // accepted.
    std::erase_if(m_options, [&](const Option& option) { return option.m_level == level && option.m_name == name; });
    m_options.push_back({level, name, {value.begin(), value.end()}});
    return true;
}

bool PALSocket::ApplyOption(int level, int name, int value)
{
    return ApplyOption(level, name, BytesOf(value));
}

int PALSocket::ReadOption(int level, int name, int withoutSocket) const
{
    const Critical_Section lock(m_stateMutex);
    return m_sock < 0 ? withoutSocket : GetOption(m_sock, level, name);
}

int PALSocket::GetTtl() const
{
    return ReadOption(IPPROTO_IP, IP_TTL, -1);
}

bool PALSocket::SetTtl(int ttl)
{
    return ttl >= 1 && AssertAccepted(ApplyOption(IPPROTO_IP, IP_TTL, ttl));
}

uint8_t PALSocket::GetTos() const
{
    // Without a descriptor the answer is 255, which a caller cannot tell from a real value of 255.
    return static_cast<uint8_t>(ReadOption(IPPROTO_IP, IP_TOS, UINT8_MAX));
}

bool PALSocket::SetTos(uint8_t tos)
{
    return AssertAccepted(ApplyOption(IPPROTO_IP, IP_TOS, tos));
}

bool PALSocket::SetSockOpt(int level, int name, const void* pValue, int length)
{
    if (!pValue)
        return false;
    // A negative length becomes an empty span, which is logged and then refused below.
    const std::span value(static_cast<const uint8_t*>(pValue), static_cast<size_t>(std::max(length, 0)));
    int32_t firstWord = 0;
    // Only for the log: a one-byte option fills one byte and leaves the other three zero, and a
    // longer one shows its first four.
    std::memcpy(&firstWord, value.data(), std::min(value.size(), sizeof(firstWord)));
    Log(6, "PALSocket::SetSockOpt: m_sock = ", m_sock, IsStream() ? "(TCP)" : "(UDP)", ", iLevel = ", level,
        ", iOptName = ", name, ", pOptVal = ", firstWord, ", iOptLen = ", length);

    if (m_sock < 0 || value.empty())
        return false;
    if (ApplyOption(level, name, value))
        return true;
    Log(5, "Failed to set socket option. LastNetworkError: ", GetLastNetworkError());
    return false;
}

bool PALSocket::SetSendBufferSize(int size)
{
    return ApplyOption(SOL_SOCKET, SO_SNDBUF, size);
}

bool PALSocket::SetBufferSizes(int size)
{
    // If the send size is refused, the receive size is not tried. If only the receive size is
    // refused, the new send size stays in force and remembered.
    return SetSendBufferSize(size) && ApplyOption(SOL_SOCKET, SO_RCVBUF, size);
}

bool PALSocket::SetMulticastInterface(uint32_t localIp)
{
    return ApplyOption(IPPROTO_IP, IP_MULTICAST_IF, BytesOf(in_addr{localIp}));
}

bool PALSocket::SetMulticastTtl(int ttl)
{
    return ApplyOption(IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

} // namespace PAL::Network
