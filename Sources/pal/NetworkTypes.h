// The numbers that the socket layer shares with its users, and the calling thread's last network error.
#pragma once

#include <cerrno>
#include <cstdint>

struct x509_store_ctx_st;

// Decides alone whether a TLS peer is accepted (non-zero). It gets OpenSSL's X509_STORE_CTX and the address of the
// argument that was given with it.
using TlsVerifyCallback = int (*)(x509_store_ctx_st* pStoreContext, void* pArgumentAddress);

namespace PAL {

// The engine's poll events. They are not the system's POLLIN, POLLOUT and POLLERR.
constexpr uint32_t kPollIn = 0x300;
constexpr uint32_t kPollOut = 0x10;
constexpr uint32_t kPollError = 0x1;

namespace Network {

constexpr int kInvalidSocket = -1;
constexpr int kFamilyIpv4 = 2;
constexpr int kSocketStream = 1;
constexpr int kSocketDatagram = 2;
constexpr int kProtocolTcp = 6;
constexpr int kProtocolUdp = 17;
constexpr uint32_t kAnyAddress = 0;

// Results of the waits on one socket.
constexpr int kWaitReady = 0;
constexpr int kWaitTimeout = 1;
constexpr int kWaitFailed = -1;

// The last error is an errno value. These are the ones that callers tell apart.
constexpr int kErrorWouldBlock = EAGAIN; // Also a connect in progress, and a TLS read with nothing to give yet.
constexpr int kErrorAborted = ECANCELED; // The socket was closed, or the abort signal raised, during a wait.
constexpr int kErrorAddressNotAvailable = EADDRNOTAVAIL;
constexpr int kErrorAddressInUse = EADDRINUSE;
constexpr int kErrorMessageSize = EMSGSIZE;
constexpr int kErrorNotConnected = ENOTCONN;
constexpr int kErrorTimedOut = ETIMEDOUT;

// Set by every failing operation of this layer and by nothing else: logging leaves it alone.
int GetLastNetworkError();
void SetLastNetworkError(int error);

inline bool LastErrorIsWouldBlock()
{
    return GetLastNetworkError() == kErrorWouldBlock;
}

// After a failed bind: whether trying another port can help.
inline bool LastErrorIsPortTaken()
{
    return GetLastNetworkError() == kErrorAddressInUse || GetLastNetworkError() == EACCES;
}

} // namespace Network
} // namespace PAL
