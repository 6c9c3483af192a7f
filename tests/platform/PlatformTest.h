// What the tests of the platform layer share: the log's lines, addresses, and a connected pair of sockets.
#pragma once

#include "Sources/log/Log.h"
#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/PALsocket.h"
#include "tests/support/Sockets.h"

#include <gmock/gmock.h>

#include <future>
#include <unistd.h>

namespace test {

namespace net = PAL::Network;
using net::PALSocket;
using PAL::AsBytes;

constexpr int kPatienceMs = static_cast<int>(kPatience.count());
/// Longer than any test's patience: a wait this long ends only because something ends it.
constexpr int kLongWaitMs = 60000;
constexpr uint32_t kLocalhost = PAL::MakeIpv4(127, 0, 0, 1);

/// Records what the engine logs while it lives.
class LogCapture {
public:
    LogCapture()
    {
        s_current = this;
        SetLogCallback([](int, const char* text) { s_current.load()->lines.Add(text); });
    }
    ~LogCapture() { SetLogCallback(nullptr); }

    bool Has(const std::string& text) const
    {
        return lines.Count([&](const std::string& line) { return line.find(text) != line.npos; }) > 0;
    }

    Recorder<std::string> lines;

private:
    static inline std::atomic<LogCapture*> s_current = nullptr;
};

/// Sets an environment variable, or with a null value unsets it, for its scope.
class Variable {
public:
    Variable(const char* name, const char* value) : m_name(name) { value ? setenv(name, value, 1) : unsetenv(name); }
    ~Variable() { unsetenv(m_name); }

private:
    const char* const m_name;
};

/// Runs `call` on another thread, and returns once that thread is asleep in it, or through with it.
template <typename Call>
auto StartBlocking(Call call)
{
    const auto thread = std::make_shared<std::atomic<pid_t>>(0);
    auto result = std::async(std::launch::async, [thread, call] {
        *thread = gettid();
        return call();
    });
    int timesAsleep = 0;
    EXPECT_TRUE(WaitUntil([&] {
        const std::string status = ReadFile("/proc/self/task/" + std::to_string(*thread) + "/stat");
        timesAsleep = status.find(") S ") != status.npos ? timesAsleep + 1 : 0;
        return timesAsleep == 3 || result.wait_for(0s) == std::future_status::ready;
    }));
    return result;
}

template <typename Value>
bool Finishes(const std::future<Value>& result)
{
    return result.wait_for(kPatience) == std::future_status::ready;
}

inline IpPortPair ToPair(const Address& address)
{
    return {net::ResolveHost(address.ip), PAL::HostToNetwork16(address.port)};
}

inline Address LocalOf(const PALSocket& socket)
{
    return {net::IpToString(socket.GetLocalAddr()), PAL::NetworkToHost16(socket.GetLocalPort())};
}

inline std::unique_ptr<PALSocket> NewUdp(int port = 0)
{
    return net::CreateBoundSocket(true, kLocalhost, port, port);
}

inline std::unique_ptr<PALSocket> NewTcp(int port = 0)
{
    return net::CreateBoundSocket(false, port, port);
}

inline int Connect(PALSocket& socket, const Address& to, int timeoutMs = kPatienceMs)
{
    const IpPortPair pair = ToPair(to);
    return socket.Connect(pair.m_u32Ip, pair.m_u16Port) != 0 ? net::kWaitFailed : socket.WaitForConnect(timeoutMs);
}

inline int ReceiveNow(PALSocket& socket, std::span<uint8_t> buffer)
{
    IpPortPair from;
    return socket.RecvFrom(buffer, from.m_u32Ip, from.m_u16Port);
}

/// Up to `size` bytes of what comes next; empty on failure or time-out.
inline std::string Receive(PALSocket& socket, size_t size = 2048)
{
    std::vector<uint8_t> buffer(size);
    while (socket.WaitForRead(kPatienceMs) == net::kWaitReady) {
        const int count = ReceiveNow(socket, buffer);
        if (count >= 0 || !net::LastErrorIsWouldBlock())
            return std::string(buffer.begin(), buffer.begin() + std::max(count, 0));
    }
    return {};
}

/// An engine socket connected to a bare peer, over loopback.
struct Link {
    TcpStream ConnectAndAccept()
    {
        EXPECT_EQ(Connect(*socket, listener.Local()), net::kWaitReady);
        return listener.Accept().value();
    }

    TcpListener listener{Host::Loopback()};
    std::unique_ptr<PALSocket> socket = NewTcp();
    TcpStream peer = ConnectAndAccept();
};

} // namespace test
