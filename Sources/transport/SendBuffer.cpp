#include "Sources/transport/SendBuffer.h"

#include "Sources/log/Assert.h"

#include <algorithm>

void SendBuffer::Push(std::vector<uint8_t> bytes)
{
    if (bytes.empty())
        return;
    m_nSize += static_cast<int>(bytes.size());
    m_DataQ.push_back(std::move(bytes));
}

bool SendBuffer::IsEmpty() const
{
    QV_ASSERT((0 == m_nSize) == (m_DataQ.empty()));
    return m_nSize == 0;
}

bool SendBuffer::Front(std::vector<uint8_t>& bytes) const
{
    if (m_DataQ.empty())
        return false;
    bytes = m_DataQ.front();
    return true;
}

void SendBuffer::Consume(int count)
{
    int iBytesRemaining = count;
    while (iBytesRemaining > 0 && !m_DataQ.empty()) {
        std::vector<uint8_t>& front = m_DataQ.front();
        const int taken = std::min(iBytesRemaining, static_cast<int>(front.size()));
        front.erase(front.begin(), front.begin() + taken);
        if (front.empty())
            m_DataQ.pop_front();
        m_nSize -= taken;
        iBytesRemaining -= taken;
    }
    QV_ASSERT(0 == iBytesRemaining);
}

void SendBuffer::Clear()
{
    m_DataQ.clear();
    m_nSize = 0;
}
