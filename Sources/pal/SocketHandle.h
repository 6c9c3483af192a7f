// The one owner of a socket descriptor, shared by the objects that work on it. It closes the descriptor only when no
// thread is using it, so that none can reach another socket that got the same number. Any thread may call it.
#pragma once

#include "Sources/pal/AbortSignal.h"
#include "Sources/pal/Event.h"

#include <atomic>
#include <cstdint>

namespace PAL::Network {

class SocketHandle {
public:
    // Keeps the descriptor open for its scope. Close waits for it, so inside that scope block only in a wait that
    // the closed signal ends, and do not log: the log calls the application.
    class Use {
    public:
        explicit Use(SocketHandle* pHandle);
        explicit Use(const std::shared_ptr<SocketHandle>& pHandle) : Use(pHandle.get()) {}
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        // -1 without a handle, or after its close.
        int Get() const { return m_socket; }

    private:
        SocketHandle* const m_pHandle;
        int m_socket = -1;
    };

    explicit SocketHandle(int socket) : m_socket(socket) {}
    ~SocketHandle() { Close(); }

    // For log lines and as a poll set's key.
    int GetNumber() const { return m_socket; }
    const AbortSignalPtr& GetClosedSignal() const { return m_pClosed; }
    void Close();
    // Like Close, but leaves the descriptor open. False when the handle had let go of it before.
    bool Release();

private:
    static constexpr uint32_t kClosing = 1U << 31;

    const int m_socket;
    std::atomic<uint32_t> m_users = 0; // With kClosing.
    const AbortSignalPtr m_pClosed = AbortSignal::Create();
    Event m_unused;
};

} // namespace PAL::Network
