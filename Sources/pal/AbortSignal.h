// A one-way switch that ends waits on other threads. Shared between the object that raises it when it closes and the
// sockets and lookups working for that object; any thread may call any operation.
#pragma once

#include "Sources/pal/Event.h"
#include "Sources/pal/Lock.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace PAL {

class AbortSignal;
using AbortSignalPtr = std::shared_ptr<AbortSignal>;

class AbortSignal {
public:
    // A signal that is also raised when any of its parents is. Null parents are ignored.
    static AbortSignalPtr Create(std::initializer_list<AbortSignalPtr> parents = {});

    AbortSignal() = default;
    ~AbortSignal();

    void Raise();
    bool IsRaised() const { return m_raised.IsSet(); }
    // True when the whole time passed, false as soon as the signal is raised. A negative time has no limit.
    bool Sleep(int ms);
    // For a poll set: readable once raised. Made by the first call and owned by the signal; -1 when none can be had.
    // Socket waits and Network::Poll do not need it.
    int GetDescriptor();

private:
    void Adopt(const AbortSignalPtr& pChild);

    Mutex m_mutex;
    Event m_raised;
    int m_descriptor = -1;
    std::vector<AbortSignalPtr> m_parents; // Keeps the chain to the grandparents alive.
    std::vector<std::weak_ptr<AbortSignal>> m_children;
};

inline bool IsRaised(const AbortSignalPtr& pSignal)
{
    return pSignal && pSignal->IsRaised();
}

} // namespace PAL
