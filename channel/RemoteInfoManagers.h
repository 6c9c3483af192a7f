// The ICE components that share one channel, one for each peer that answered its offer, and the one that drives it.
// The channel owns it and the components are held weakly. Any thread may call it; its mutex is a leaf.
#pragma once

#include "Sources/pal/Lock.h"

#include <cstdint>
#include <memory>
#include <vector>

class IceComponentRemoteInfoManager;

class CRemoteInfoManagers {
public:
    using ComponentPtr = std::shared_ptr<IceComponentRemoteInfoManager>;

    // Null is ignored. The plain pointers are only compared.
    void Add(const ComponentPtr& component);
    void Remove(const IceComponentRemoteInfoManager* component);
    void Attach(const ComponentPtr& component);
    void Detach(const IceComponentRemoteInfoManager* component);

    bool IsEmpty() const;
    ComponentPtr GetAttached() const;
    // By IdentityOf().
    ComponentPtr Find(uintptr_t identity) const;
    // Null unless there is exactly one. Unlike GetAll it allocates nothing.
    ComponentPtr GetOnly() const;
    // In the order they were added.
    std::vector<ComponentPtr> GetAll() const;

    // Visits them in that order, outside the lock.
    template <typename Visitor>
    void ForEach(const Visitor& visit) const
    {
        if (const ComponentPtr only = GetOnly()) {
            visit(only);
            return;
        }
        for (const ComponentPtr& component : GetAll())
            visit(component);
    }

private:
    struct Entry {
        std::weak_ptr<IceComponentRemoteInfoManager> component;
        const IceComponentRemoteInfoManager* identity = nullptr; // still known while the component is destroyed
    };

    mutable PAL::Mutex m_Mutex;
    std::vector<Entry> m_vEntries;
    Entry m_Attached;
};
