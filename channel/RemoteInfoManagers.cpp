#include "channel/RemoteInfoManagers.h"

#include "channel/ChannelTypes.h"

void CRemoteInfoManagers::Add(const ComponentPtr& component)
{
    if (component) {
        PAL::Critical_Section lock(m_Mutex);
        m_vEntries.push_back({component, component.get()});
    }
}

void CRemoteInfoManagers::Remove(const IceComponentRemoteInfoManager* component)
{
    PAL::Critical_Section lock(m_Mutex);
    std::erase_if(m_vEntries, [component](const Entry& entry) { return entry.identity == component; });
}

void CRemoteInfoManagers::Attach(const ComponentPtr& component)
{
    if (component) {
        PAL::Critical_Section lock(m_Mutex);
        m_Attached = {component, component.get()};
    }
}

void CRemoteInfoManagers::Detach(const IceComponentRemoteInfoManager* component)
{
    PAL::Critical_Section lock(m_Mutex);
    if (m_Attached.identity == component)
        m_Attached = {};
}

bool CRemoteInfoManagers::IsEmpty() const
{
    PAL::Critical_Section lock(m_Mutex);
    return m_vEntries.empty();
}

CRemoteInfoManagers::ComponentPtr CRemoteInfoManagers::GetAttached() const
{
    PAL::Critical_Section lock(m_Mutex);
    return m_Attached.component.lock();
}

CRemoteInfoManagers::ComponentPtr CRemoteInfoManagers::Find(uintptr_t identity) const
{
    PAL::Critical_Section lock(m_Mutex);
    for (const Entry& entry : m_vEntries)
        if (IdentityOf(entry.identity) == identity)
            return entry.component.lock();
    return nullptr;
}

CRemoteInfoManagers::ComponentPtr CRemoteInfoManagers::GetOnly() const
{
    PAL::Critical_Section lock(m_Mutex);
    return m_vEntries.size() == 1 ? m_vEntries.front().component.lock() : nullptr;
}

std::vector<CRemoteInfoManagers::ComponentPtr> CRemoteInfoManagers::GetAll() const
{
    std::vector<ComponentPtr> components;
    PAL::Critical_Section lock(m_Mutex);
    for (const Entry& entry : m_vEntries)
        if (ComponentPtr component = entry.component.lock())
            components.push_back(std::move(component));
    return components;
}
