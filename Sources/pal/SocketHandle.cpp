#include "Sources/pal/SocketHandle.h"

#include "Sources/pal/Clock.h"

#include <unistd.h>

namespace PAL::Network {

SocketHandle::Use::Use(SocketHandle* pHandle) : m_pHandle(pHandle)
{
    if (m_pHandle && (m_pHandle->m_users.fetch_add(1) & kClosing) == 0)
        m_socket = m_pHandle->m_socket;
}

SocketHandle::Use::~Use()
{
    if (m_pHandle && m_pHandle->m_users.fetch_sub(1) == (kClosing | 1))
        m_pHandle->m_unused.Set();
}

bool SocketHandle::Release()
{
    const uint32_t users = m_users.fetch_or(kClosing);
    if (users & kClosing)
        return false;
    m_pClosed->Raise();
    if (users != 0)
        m_unused.Wait(kWaitForever);
    return true;
}

void SocketHandle::Close()
{
    if (Release())
        close(m_socket);
}

} // namespace PAL::Network
