// The CONNECT exchange.
#include "Sources/transport/HttpNetwork.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Clock.h"
#include "Sources/pal/PALsocket.h"
#include "Sources/pal/SystemSockets.h"
#include "Sources/text/Base64.h"
#include "Sources/transport/HttpMessage.h"

#include <algorithm>
#include <cstdio>

using namespace PAL::Network;

namespace {

constexpr size_t kMaxReplyLength = 65535;
constexpr size_t kReceiveBufferSize = 1024;

// Aligned so that the atomic needs no library call.
struct alignas(8) PortRange {
    int m_lowest;
    int m_highest;
};

std::atomic<PortRange> g_internalTcpPorts;

// One exchange at a time in the process. Not a mutex, because the wait for it must end when the socket is closed.
class ProxyAuthLock {
public:
    explicit ProxyAuthLock(const PAL::AbortSignalPtr& pCancel)
    {
        while (!pCancel->IsRaised()) {
            const PAL::AbortSignalPtr pHolderDone = TryAcquire();
            if (!pHolderDone)
                return;
            PAL::AbortSignal::Create({pHolderDone, pCancel})->Sleep(PAL::kWaitForever);
        }
    }

    ~ProxyAuthLock()
    {
        if (m_pDone)
            m_pDone->Raise();
    }

    bool IsHeld() const { return m_pDone != nullptr; }

private:
    // Null when acquired; otherwise the signal that the holder raises when it is done.
    PAL::AbortSignalPtr TryAcquire()
    {
        static PAL::Mutex& mutex = *new PAL::Mutex; // Never destroyed: threads may outlive the static objects.
        static PAL::AbortSignalPtr& pHolderDone = *new PAL::AbortSignalPtr;
        const PAL::Critical_Section lock(mutex);
        if (pHolderDone && !pHolderDone->IsRaised())
            return pHolderDone;
        pHolderDone = m_pDone = PAL::AbortSignal::Create();
        return nullptr;
    }

    PAL::AbortSignalPtr m_pDone;
};

// Blanks and control characters would let the host text add to the request.
bool IsSafeInRequest(std::string_view host)
{
    return !host.empty() && std::none_of(host.begin(), host.end(), [](uint8_t c) { return c <= ' ' || c == 0x7F; });
}

bool ChangeToInternalPort(PALSocket& socket)
{
    const PortRange range = g_internalTcpPorts;
    return socket.ChangeSocketInRange(range.m_lowest, range.m_highest);
}

// Where the reply ends, once its head is in; -1 for a length that makes no sense.
int GetReplyLength(std::string_view reply)
{
    const int length = HttpNetwork::GetMessageLength(reply);
    // What follows the head of a success is the target's, whatever length the head names (RFC 9110, 9.3.6).
    return length > 0 && Http::IsSuccess(Http::GetStatusCode(reply)) ? Http::GetHeadLength(reply) : length;
}

void Consume(PALSocket& socket, std::span<uint8_t> peeked)
{
    uint32_t ip = 0;
    uint16_t port = 0;
    socket.PALSocket::RecvFrom(peeked, ip, port);
}

} // namespace

void HttpNetwork::SetInternalTcpPortRange(int lowestPort, int highestPort)
{
    g_internalTcpPorts = {lowestPort, highestPort};
}

void HttpNetwork::SetCredentials(std::string userName, std::string password, std::string_view)
{
    m_sUserName = std::move(userName);
    m_sPassword = std::move(password);
}

bool HttpNetwork::Fail(HttpProxyState state)
{
    m_eState = state;
    return false;
}

HttpProxyState HttpNetwork::ConnectProxyHttpsWithAuth(PALSocket& socket, const HttpTunnelRequest& request)
{
    const ProxyAuthLock lock(socket.MakeCancelSignal());
    if (!lock.IsHeld())
        return m_eState = HttpProxyState::ConnectNotStarted;

    m_offeredSchemes = 0;
    ConnectProxyHttps(socket, request, EScheme::None);
    const bool bCanAnswer = !m_sUserName.empty() && (m_offeredSchemes & (kOffersBasic | kOffersNtlm));
    if (m_eState != HttpProxyState::AuthenticationRequired || !bCanAnswer)
        return m_eState;

    // Proxies commonly close the connection after their demand.
    if (!ChangeToInternalPort(socket))
        return m_eState = HttpProxyState::ConnectNotStarted;
    ConnectProxyHttps(socket, request, m_offeredSchemes & kOffersBasic ? EScheme::Basic : EScheme::Ntlm);
    return m_eState;
}

bool HttpNetwork::ConnectProxyHttps(PALSocket& socket, const HttpTunnelRequest& request, EScheme scheme)
{
    m_eState = HttpProxyState::None;
    if (!IsSafeInRequest(request.m_sTargetHost))
        return Fail(HttpProxyState::SendFailed);
    if (scheme != EScheme::Ntlm && !ConnectProxy(socket, request))
        return false;

    const std::string target = JoinText(request.m_sTargetHost, ':', request.m_u16TargetPort);
    std::string text =
        JoinText("CONNECT ", target, " HTTP/1.1\r\nHOST: ", target, "\r\nProxy-Connection: Keep-Alive\r\n");
    Log(6, "- Sending HTTPS connection request: ", text, "\r\n"); // Before the credentials are in it.
    if (scheme == EScheme::Ntlm)
        return Fail(HttpProxyState::NtlmNotSupported);
    if (scheme == EScheme::Basic)
        AddBasicAuthorization(text);
    text += "\r\n";

    if (!socket.SendAll(PAL::AsBytes(text), request.m_iReplyTimeoutMs)) {
        Log(4, "- -> Error sending connection request; error code =", GetLastNetworkError());
        return Fail(HttpProxyState::SendFailed);
    }
    return ReadReply(socket, request.m_iReplyTimeoutMs);
}

void HttpNetwork::AddBasicAuthorization(std::string& request) const
{
    if (!m_sUserName.empty())
        request += "Proxy-Authorization: Basic " + Base64Encode(PAL::AsBytes(m_sUserName + ':' + m_sPassword)) + "\r\n";
}

bool HttpNetwork::ConnectProxy(PALSocket& socket, const HttpTunnelRequest& request)
{
    m_eState = HttpProxyState::None;
    const uint32_t ip = ResolveHost(request.m_sProxyHost, socket.MakeCancelSignal());
    if (ip == 0)
        return Fail(HttpProxyState::HostNotResolved);
    if (socket.ConnectVia(ip, PAL::HostToNetwork16(request.m_u16ProxyPort)) != 0) {
        socket.PALSocket::CloseSocket();
        return Fail(HttpProxyState::ConnectNotStarted);
    }

    const int result = socket.WaitForConnect(request.m_iConnectTimeoutMs);
    if (result == kWaitTimeout) {
        Log(4, "- -> Proxy connection timeout");
        return Fail(HttpProxyState::ConnectTimedOut);
    }
    if (result == kWaitFailed) {
        const int error = GetLastNetworkError();
        Log(4, "- -> Error connection return; error code = ", error);
        std::printf("%d %s\n", error, DescribeError(error).c_str());
        return Fail(HttpProxyState::ConnectFailed);
    }
    Log(8, "ConnectProxy - -> Success");
    return true;
}

// Peeks before it reads, so that the target's first bytes stay in the socket when they come with the reply.
bool HttpNetwork::ReadReply(PALSocket& socket, int timeoutMs)
{
    std::string reply;
    uint8_t buffer[kReceiveBufferSize];
    while (socket.WaitForRead(timeoutMs) == kWaitReady) {
        const int peeked = socket.Peek(buffer);
        if (peeked < 0 && LastErrorIsWouldBlock())
            continue;
        if (peeked <= 0) {
            Log(4, "- -> Error occured; error code = ", peeked == 0 ? ECONNRESET : GetLastNetworkError());
            return Fail(HttpProxyState::ReceiveFailed);
        }

        const size_t known = reply.size();
        reply += PAL::AsText(std::span(buffer, peeked));
        const int length = GetReplyLength(reply);
        const bool bComplete = length > 0 && length <= std::ssize(reply);
        if (bComplete)
            reply.resize(length);
        Log(6, "- -> Proxy server's reply:", std::string_view(reply).substr(known));
        Consume(socket, std::span(buffer, reply.size() - known));

        if (bComplete)
            return JudgeReply(reply);
        if (reply.size() > kMaxReplyLength || (length < 0 && Http::GetHeadLength(reply) > 0))
            return Fail(HttpProxyState::ReceiveFailed);
    }
    Log(4, "- -> Proxy server is not responding");
    return Fail(HttpProxyState::NoReply);
}

// By the status number alone: proxies word the phrase as they like.
bool HttpNetwork::JudgeReply(std::string_view reply)
{
    const int status = Http::GetStatusCode(reply);
    if (Http::IsSuccess(status)) {
        Log(8, "ConnectProxyHttps - -> Success");
        return true;
    }
    Log(4, "- -> Message is not a connection confirmation");
    if (status != Http::kUnauthorized && status != Http::kProxyAuthenticationRequired)
        return Fail(HttpProxyState::NotConfirmed);
    ParseProxyAuthenticate(reply.substr(0, Http::GetHeadLength(reply)));
    return Fail(HttpProxyState::AuthenticationRequired);
}

bool HttpNetwork::Connect(uint32_t ip, uint16_t port, uint16_t localPort)
{
    Log(1, "Opening");
    return TcpNetwork::Connect(ip, port, localPort);
}

bool HttpNetwork::ConnectHost(const std::string& host, uint16_t port, uint16_t localPort)
{
    Log(1, "Opening");
    return TcpNetwork::ConnectHost(host, port, localPort);
}

void HttpNetwork::Close()
{
    Log(1, "Closing");
    TcpNetwork::Close();
}
