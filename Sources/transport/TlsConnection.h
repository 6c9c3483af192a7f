// One TLS connection over a non-blocking descriptor, as steps that never wait. Shared by its SslSocket and the calls
// under way on it; any thread may take a step.
#pragma once

#include "Sources/pal/Lock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

struct bio_st;
struct ssl_st;

namespace PAL::Network {
class SocketHandle;
}

class TlsConnection {
public:
    using HandlePtr = std::shared_ptr<PAL::Network::SocketHandle>;

    enum class EOutcome {
        Done,
        WantRead,
        WantWrite,
    };

    struct Step {
        EOutcome m_eOutcome = EOutcome::Done;
        size_t m_count = 0;
    };

    // Takes over the connection object, also when it throws.
    TlsConnection(ssl_st* pSsl, HandlePtr pHandle);
    ~TlsConnection();

    // These throw IOException. A step that is not done is repeated with the same arguments.
    Step Handshake();
    // Done with no bytes when the TCP stream has ended.
    Step Read(std::span<uint8_t> buffer);
    Step Write(std::span<const uint8_t> data);

    bool HasPendingData() const;
    // Does not wait for the peer's.
    void SendCloseAlert();
    const HandlePtr& GetHandle() const { return m_pHandle; }

private:
    static bio_st* NewBio();
    static int ReadFromSocket(bio_st* pBio, char* pBuffer, int size);
    static int WriteToSocket(bio_st* pBio, const char* pData, int size);

    template <typename Call>
    int Run(Call call);
    Step FinishWriting(int error, size_t count) const;

    const HandlePtr m_pHandle;
    mutable PAL::Mutex m_mutex; // For the length of one step.
    ssl_st* const m_pSsl;
    std::atomic<bool> m_bEstablished = false; // The handshake is over, and no step has failed since.
    bool m_bStreamEnded = false;
    int m_socketError = 0;
};
