// Loopback, event and session channels, which receive what is sent on them.
#include "Sources/pal/Callout.h"
#include "channel/QvChannel.h"
#include "session/Session.h"

int32_t CQvChannel::DeliverInProcess(Bytes data, IpPortPair address)
{
    if (m_Application.recvHandler == nullptr) {
        AddToRecvBuffer({data, {}}, nullptr);
    } else {
        PAL::RunWhenUnlocked([self = SharedFromThis(), copy = std::vector(data.begin(), data.end()), address] {
            self->CallHandlerInProcess({copy, address});
        });
    }
    return static_cast<int32_t>(data.size());
}

// Any thread can be the writer, so Close cannot rely on the serving threads' passes and counts these calls instead.
void CQvChannel::CallHandlerInProcess(const UserDataRecord& record)
{
    int32_t number = 0;
    uintptr_t context = 0;
    {
        PAL::Critical_Section lock(m_pMutex);
        if (IsClosed())
            return;
        ++m_Application.callsInProgress;
        number = GetChannelId();
        context = m_pSession ? m_pSession->GetApplicationValue() : 0;
    }
    CallHandler(*m_Application.recvHandler, number, record, context);

    PAL::Critical_Section lock(m_pMutex);
    --m_Application.callsInProgress;
    m_Application.callEnded.NotifyAll();
}
