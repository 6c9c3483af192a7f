// The pieces of a STUN transaction that the UDP probe and STUN-DNS share: the retransmission schedule and the wait for
// the answer. Local to one exchange, on the thread that runs it.
#pragma once

#include "Sources/pal/PALsocket.h"
#include "stun/StunMessage.h"

// RFC 5389 section 7.2.1: Rc sends, the wait doubling from the RTO, and Rm times the RTO after the last send.
class StunRetransmission {
public:
    explicit StunRetransmission(const CStunServerAddress& server);

    bool HasSendsLeft() const { return m_iSendsLeft > 0; }
    // Counts one send, and returns the wait that follows it.
    int TakeWaitMs();
    int GetNextWaitMs() const { return m_iNextWaitMs; }
    // The server's RTO as it was when the schedule was made.
    int GetFirstWaitMs() const { return m_iFirstWaitMs; }

private:
    int m_iSendsLeft;
    const int m_iFirstWaitMs;
    int m_iNextWaitMs;
    const int m_iLastWaitMs;
};

enum class EStunWait {
    Answered,
    TimedOut, // or aborted
    WaitFailed,
    ReadFailed,
};

// Skips every datagram that is not from the server or belongs to another transaction.
EStunWait WaitForUdpAnswer(PAL::Network::PALSocket& socket, IpPortPair server, const CBaseStunMessage& request,
                           CBaseStunMessage& response, int timeoutMs);
// Skips the messages of other transactions. A stream that ends, or does not carry STUN, is a failed read.
EStunWait WaitForStreamAnswer(PAL::Network::PALSocket& socket, const CBaseStunMessage& request,
                              CBaseStunMessage& response, int timeoutMs);
