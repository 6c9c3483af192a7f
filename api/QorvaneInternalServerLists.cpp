#include "api/QorvaneInternal.h"

#include "store/QVWUtil.h"

int32_t CQorvaneInternal::GetServerCount(const CountedString* list)
{
    return ::GetServerCount(list->View());
}

CountedString* CQorvaneInternal::GetServer(const CountedString* list, int32_t index)
{
    return new CountedString(::GetServer(list->View(), index));
}

CountedString* CQorvaneInternal::FindServerByLabel(const CountedString* list, const CountedString* label)
{
    return new CountedString(::FindServerByLabel(list->View(), label->View()));
}

CountedString* CQorvaneInternal::MergeServerLists(const CountedString* first, const CountedString* second)
{
    return new CountedString(::MergeServerLists(first->View(), second->View()));
}

CountedString* CQorvaneInternal::ComposeServer(const CountedString* label, const CountedString* host, int32_t port,
                                               const CountedString* transport, const uint32_t* timers)
{
    const QvServerTimers given = timers ? QvServerTimers{timers[0], timers[1], timers[2], timers[3]} : QvServerTimers{};
    return new CountedString(
        ::ComposeServer(label->View(), host->View(), port, transport->View(), timers ? &given : nullptr));
}

CountedString* CQorvaneInternal::GetServerLabel(const CountedString* entry)
{
    return new CountedString(::GetServerLabel(entry->View()));
}

CountedString* CQorvaneInternal::GetServerHost(const CountedString* entry)
{
    return new CountedString(::GetServerHost(entry->View()));
}

int32_t CQorvaneInternal::GetServerPort(const CountedString* entry)
{
    return ::GetServerPort(entry->View());
}

CountedString* CQorvaneInternal::GetServerTransport(const CountedString* entry)
{
    return new CountedString(::GetServerTransport(entry->View()));
}

CountedString* CQorvaneInternal::SetServerLabel(const CountedString* entry, const CountedString* label)
{
    return new CountedString(::SetServerLabel(entry->View(), label->View()));
}

CountedString* CQorvaneInternal::SetServerHost(const CountedString* entry, const CountedString* host)
{
    return new CountedString(::SetServerHost(entry->View(), host->View()));
}

CountedString* CQorvaneInternal::SetServerPort(const CountedString* entry, int32_t port)
{
    return new CountedString(::SetServerPort(entry->View(), port));
}

CountedString* CQorvaneInternal::SetServerTransport(const CountedString* entry, const CountedString* transport)
{
    return new CountedString(::SetServerTransport(entry->View(), transport->View()));
}
