// The engine log's file, written by a thread of its own so that logging never waits for the disk. Any thread may
// call any operation.
#pragma once

#include "Sources/log/LogFile.h"
#include "Sources/pal/Event.h"
#include "Sources/pal/Thread.h"
#include "Sources/text/RealTimeQueue.h"

#include <atomic>
#include <memory>
#include <string>

class AsyncLogWriter {
public:
    // Lines that find the queue full are lost, and the loss is marked in the file.
    explicit AsyncLogWriter(uint32_t capacity);
    ~AsyncLogWriter();

    // False when it is open already or the file cannot be written.
    bool Open(const std::string& baseName);
    // Writes what is queued first.
    void Close();
    bool Takes(int level) const { return m_bOpen && level <= m_iLevel; }
    void Write(int level, std::string_view text);

    void SetLevel(int level) { m_iLevel = level; }
    int GetLevel() const { return m_iLevel; }
    void SetFileLimits(int megabytes, int fileCount) { m_file.SetLimits(megabytes, fileCount); }

private:
    void WriterThread();
    void Drain();

    const uint32_t m_capacity;
    LogFile m_file{"Async.log"};
    std::atomic<int> m_iLevel = LogFile::kDefaultLevel;

    PAL::Mutex m_openMutex;
    std::unique_ptr<PAL::Thread> m_pThread;
    PAL::Event m_wake;

    PAL::Mutex m_queueMutex; // Among those who push, and against the close. The writer thread pops without it.
    RealTimeQueue m_queue;
    std::atomic<bool> m_bOpen = false;
    std::atomic<bool> m_bOverflowed = false;
    std::atomic<int64_t> m_queuedCharacters = 0;
};
