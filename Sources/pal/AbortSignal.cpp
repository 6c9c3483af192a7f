#include "Sources/pal/AbortSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace PAL {

AbortSignalPtr AbortSignal::Create(std::initializer_list<AbortSignalPtr> parents)
{
    auto pSignal = std::make_shared<AbortSignal>();
    for (const AbortSignalPtr& pParent : parents) {
        if (!pParent)
            continue;
        pSignal->m_parents.push_back(pParent);
        pParent->Adopt(pSignal);
    }
    return pSignal;
}

AbortSignal::~AbortSignal()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

void AbortSignal::Adopt(const AbortSignalPtr& pChild)
{
    const Critical_Section lock(m_mutex);
    if (IsRaised())
        return pChild->Raise();
    // Most children last for one wait.
    if (m_children.size() == m_children.capacity())
        std::erase_if(m_children, [](const auto& pOther) { return pOther.expired(); });
    m_children.push_back(pChild);
}

void AbortSignal::Raise()
{
    std::vector<std::weak_ptr<AbortSignal>> children;
    {
        const Critical_Section lock(m_mutex);
        m_raised.Set();
        if (m_descriptor >= 0)
            eventfd_write(m_descriptor, 1);
        children.swap(m_children);
    }
    for (const auto& pWeakChild : children) {
        if (const AbortSignalPtr pChild = pWeakChild.lock())
            pChild->Raise();
    }
}

bool AbortSignal::Sleep(int ms)
{
    return !m_raised.Wait(ms);
}

int AbortSignal::GetDescriptor()
{
    const Critical_Section lock(m_mutex);
    if (m_descriptor < 0)
        m_descriptor = eventfd(IsRaised() ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_descriptor;
}

} // namespace PAL
