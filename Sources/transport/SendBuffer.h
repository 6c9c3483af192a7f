// The bytes that a TcpNetwork's socket would not take yet. Guarded by its owner's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

class SendBuffer {
public:
    void Push(std::vector<uint8_t> bytes);
    bool IsEmpty() const;
    int GetSize() const { return m_nSize; }
    // Copies the oldest piece.
    bool Front(std::vector<uint8_t>& bytes) const;
    void Consume(int count);
    void Clear();

private:
    int m_nSize = 0;
    std::deque<std::vector<uint8_t>> m_DataQ;
};
