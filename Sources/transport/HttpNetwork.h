// Opens a tunnel through a web proxy with CONNECT, on the caller's socket. One object serves one exchange, on the
// caller's thread. Closing the socket or raising its abort signal ends the exchange.
#pragma once

#include "Sources/transport/TcpNetwork.h"

#include <string>
#include <string_view>

namespace PAL::Network {
class PALSocket;
}

enum class HttpProxyState : int16_t {
    None = 0, // As a result: the tunnel is open.
    HostNotResolved = 1,
    ConnectNotStarted = 2,
    ConnectTimedOut = 3,
    ConnectFailed = 5,
    ReceiveFailed = 6,
    NotConfirmed = 7,
    NoReply = 8,
    SendFailed = 9,
    AuthenticationRequired = 10,
    NtlmNotSupported = 12,
};

constexpr bool IsAuthenticationFailure(HttpProxyState state)
{
    return state == HttpProxyState::AuthenticationRequired || state == HttpProxyState::NtlmNotSupported;
}

// Ports are in host order.
struct HttpTunnelRequest {
    std::string m_sProxyHost;
    uint16_t m_u16ProxyPort = 0;
    std::string m_sTargetHost;
    uint16_t m_u16TargetPort = 0;
    int m_iConnectTimeoutMs = 0;
    int m_iReplyTimeoutMs = 0;
};

class HttpNetwork : public TcpNetwork {
public:
    enum class EScheme {
        None,
        Basic,
        Ntlm,
    };

    enum class EMessage {
        Unknown = -1,
        AuthenticationRequired = 10,
        Get = 122,
        Post = 123,
        Ok = 124,
        ConnectionEstablished = 125,
        PartialJpeg = 126,
        Jpeg = 127,
    };

    // Bits of GetOfferedSchemes.
    static constexpr unsigned kOffersBasic = 2;
    static constexpr unsigned kOffersNtlm = 4;
    static constexpr unsigned kOffersNegotiate = 8;
    static constexpr unsigned kOffersKerberos = 16;
    static constexpr unsigned kOffersDigest = 32;

    // The process-wide internal TCP port range, from which a second attempt takes its port; 0 and 0 for any port.
    // Whoever changes that range tells it here.
    static void SetInternalTcpPortRange(int lowestPort, int highestPort);

    // Only NTLM would use the domain.
    void SetCredentials(std::string userName, std::string password, std::string_view domain);
    std::string GetUserName() const { return m_sUserName; }

    // The socket is created and not yet connected; its stored remote address is left alone. When the proxy asks for
    // credentials the socket gets a new descriptor, so read GetSocket afterwards. Exchanges run one at a time.
    HttpProxyState ConnectProxyHttpsWithAuth(PAL::Network::PALSocket& socket, const HttpTunnelRequest& request);
    // One attempt, and its first step. GetState tells why they failed.
    bool ConnectProxyHttps(PAL::Network::PALSocket& socket, const HttpTunnelRequest& request, EScheme scheme);
    bool ConnectProxy(PAL::Network::PALSocket& socket, const HttpTunnelRequest& request);
    HttpProxyState GetState() const { return m_eState; }
    unsigned GetOfferedSchemes() const { return m_offeredSchemes; }

    // Head and body together; -1 while the head is incomplete, or when its Content-Length is no length.
    static int GetMessageLength(std::string_view message);
    EMessage ParseHttpMessage(std::string_view message);
    void ParseProxyAuthenticate(std::string_view text);

    bool Connect(uint32_t ip, uint16_t port, uint16_t localPort) override;
    bool ConnectHost(const std::string& host, uint16_t port, uint16_t localPort) override;
    void Close() override;

private:
    void AddBasicAuthorization(std::string& request) const;
    bool ReadReply(PAL::Network::PALSocket& socket, int timeoutMs);
    bool JudgeReply(std::string_view reply);
    bool Fail(HttpProxyState state);

    std::string m_sUserName;
    std::string m_sPassword;
    HttpProxyState m_eState = HttpProxyState::None;
    unsigned m_offeredSchemes = 0;
};
