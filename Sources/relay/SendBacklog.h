// The bytes of a stream that the system has not taken yet, oldest first.
// A member of ESocket, used under its mutex.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class CSendBacklog {
public:
    std::span<const uint8_t> GetBytes() const { return std::span(m_vBytes).subspan(m_nSent); }
    size_t GetSize() const { return m_vBytes.size() - m_nSent; }
    void Append(std::span<const uint8_t> bytes) { m_vBytes.insert(m_vBytes.end(), bytes.begin(), bytes.end()); }
    void Clear() { Consume(GetSize()); }

    void Consume(size_t count)
    {
        m_nSent += count;
        // Moving the rest only once it is the smaller part costs at most one move for each byte sent.
        if (m_nSent < GetSize())
            return;
        m_vBytes.erase(m_vBytes.begin(), m_vBytes.begin() + static_cast<std::ptrdiff_t>(m_nSent));
        m_nSent = 0;
    }

private:
    std::vector<uint8_t> m_vBytes;
    size_t m_nSent = 0;
};
