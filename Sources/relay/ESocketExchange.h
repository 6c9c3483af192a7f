// One blocking wait of an ESocket for the answer to a request. It lives on the waiting thread's stack, and is known
// to the socket meanwhile, so that whichever thread reads the answer can hand it over.
#pragma once

#include "Sources/relay/ESocket.h"

// The next wait of a back-off. The number of tries is the application's, so it must not overflow.
inline int64_t Doubled(int64_t waitMs)
{
    return std::min<int64_t>(waitMs * 2, INT32_MAX);
}

class ESocket::Exchange {
public:
    enum class EOutcome {
        Answered,
        TimedOut,
        Failed, // a socket error, a close or an abort
    };

    // How the operation words it when it passes something over. An empty text is not logged.
    struct StrayLogs {
        int level = 6;
        std::string_view foreignSource;
        std::string_view foreignId;
    };

    Exchange(ESocket& socket, std::string transactionId, IpPortPair server, StrayLogs strayLogs);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    bool Send(std::span<const uint8_t> request);
    // Strays neither end the wait nor lengthen it. It can be called again after any outcome.
    EOutcome Await(int64_t timeoutMs);
    const CBaseStunMessage& GetAnswer() const { return *m_pAnswer; }
    bool OnlyStrangersAnswered() const;

    // The receive path calls these two under the socket's mutex.
    void NoteDatagram(IpPortPair source);
    bool Offer(const std::shared_ptr<CBaseStunMessage>& pMessage, IpPortPair source);

private:
    bool CollectAnswer();
    bool ReadOnce(int timeoutMs);
    bool ReadDatagram();
    bool ReadStreamItem();
    void LogStray(std::string_view text) const;

    ESocket& m_socket;
    const std::string m_sTransactionId;
    const IpPortPair m_server;
    const StrayLogs m_strayLogs;
    const PAL::AbortSignalPtr m_pCancel;
    std::shared_ptr<CBaseStunMessage> m_pAnswer;

    // Under the socket's mutex.
    PAL::AbortSignalPtr m_pOffered;
    std::shared_ptr<CBaseStunMessage> m_pOffer;
    bool m_bHeardServer = false;
    bool m_bHeardStranger = false;
};
