// Keeps a session's asynchronous offers and answers in the order of their requests, and lets CloseSession wait for
// the one that is under way. Part of its CSession; any thread may call it, and its mutex is a leaf.
#pragma once

#include "Sources/pal/Event.h"
#include "Sources/pal/Lock.h"

#include <deque>
#include <optional>
#include <string>

struct SdpConstructionJob {
    bool isOffer = true;
    // For an answer.
    std::string remoteSdp;
    std::string peerId;
};

class SdpConstructionQueue {
public:
    // Marks a construction, and the handlers that it calls, as under way.
    class Scope {
    public:
        explicit Scope(SdpConstructionQueue& queue);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SdpConstructionQueue& m_Queue;
    };

    SdpConstructionQueue() { m_Idle.Set(); }

    // True when no worker serves the queue. The caller must then start one, or call Abandon.
    [[nodiscard]] bool Push(SdpConstructionJob job);
    // For the worker, which must end once it has been given nothing.
    std::optional<SdpConstructionJob> Pop();
    void Abandon();
    void WaitForSdpConstruction() { m_Idle.Wait(-1); }

private:
    PAL::Mutex m_Mutex;
    std::deque<SdpConstructionJob> m_Jobs;
    bool m_bServed = false;
    int m_nUnderWay = 0;
    PAL::Event m_Idle;
};
