// The glue between this layer's values and the system's socket calls. Private to the platform layer; any thread may
// call it.
#pragma once

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/PALnetwork.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace PAL::Network {

// Makes a system call, again while it is interrupted, and keeps its error as the last network error.
template <typename Call>
int CallSystem(Call call)
{
    for (;;) {
        const int result = static_cast<int>(call());
        if (result >= 0)
            return result;
        if (errno != EINTR) {
            SetLastNetworkError(errno);
            return -1;
        }
    }
}

inline int FailWith(int error)
{
    SetLastNetworkError(error);
    return -1;
}

class SystemAddress {
public:
    SystemAddress() = default;
    SystemAddress(uint32_t ip, uint16_t port)
    {
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = ip;
        m_address.sin_port = port;
    }

    sockaddr* Get() { return reinterpret_cast<sockaddr*>(&m_address); }
    socklen_t& Size() { return m_size; }
    IpPortPair ToPair() const { return {m_address.sin_addr.s_addr, m_address.sin_port}; }

private:
    sockaddr_in m_address{};
    socklen_t m_size = sizeof(sockaddr_in);
};

constexpr bool IsLinkLocal(uint32_t ip)
{
    return (ip & MakeIpv4(255, 255, 0, 0)) == MakeIpv4(169, 254, 0, 0);
}

// ResolveHost that gives 0 as soon as the signal is raised.
uint32_t ResolveHost(std::string_view host, const AbortSignalPtr& pAbort);

// The C library's text for an error number.
std::string DescribeError(int error);

// Non-blocking and close-on-exec; -1 on failure.
int OpenSocket(int family, int type, int protocol);
// 0 when connected; else -1, with kErrorWouldBlock while the attempt is under way.
int StartConnect(int socket, uint32_t ip, uint16_t port);
int ReceiveRaw(int socket, std::span<uint8_t> buffer, int flags = 0);
bool SetOption(int socket, int level, int name, std::span<const uint8_t> value);
bool SetOption(int socket, int level, int name, int value);
// 0 when the query fails.
int GetOption(int socket, int level, int name);

// WaitForConnect in two halves, for a caller that must not log while it uses the descriptor.
int AwaitConnect(int socket, int timeoutMs, const AbortSignalPtr& pAbort);
int LogConnectResult(int result);

template <typename Value>
std::span<const uint8_t> BytesOf(const Value& value)
{
    return {reinterpret_cast<const uint8_t*>(&value), sizeof(value)};
}

} // namespace PAL::Network
