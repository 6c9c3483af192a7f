// The OpenSSL settings of one SslSocket, which owns it: protocol versions and how the peer is checked. Constant once
// made.
#pragma once

#include "Sources/pal/NetworkTypes.h"

#include <string>

struct ssl_ctx_st;
struct ssl_st;

class TlsContext {
public:
    TlsContext(TlsVerifyCallback verify, void* pVerifyArgument);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    bool IsValid() const { return m_pContext != nullptr; }
    // A client connection object for that peer, which the caller frees; null on failure.
    ssl_st* NewConnection(std::string peerName) const;

private:
    ssl_ctx_st* m_pContext;
    const bool m_bCallbackDecides;
    void* m_pVerifyArgument; // The callback gets its address.
};
