// One TCP connection with a queue for what the socket will not take yet. It owns its descriptor; any thread may call
// it. Addresses and ports are in network byte order.
#pragma once

#include "Sources/pal/Lock.h"
#include "Sources/pal/NetworkTypes.h"
#include "Sources/transport/GeneralNetwork.h"
#include "Sources/transport/SendBuffer.h"

#include <atomic>
#include <string>

class TcpNetwork : public GeneralNetwork {
public:
    static constexpr int kConnectionFailed = -1004;

    ~TcpNetwork() override;

    // True when the attempt is under way. A local port that is taken is done without.
    bool Connect(uint32_t ip, uint16_t port, uint16_t localPort) override;
    virtual bool ConnectHost(const std::string& host, uint16_t port, uint16_t localPort);
    bool ConnectBlocking(uint32_t ip, uint16_t port, uint16_t localPort);
    bool StartConnect(uint32_t ip, uint16_t port);
    bool StartConnectHost(const std::string& host, uint16_t port);
    // Leaves the last network error as it was.
    void Close() override;
    virtual bool IsReady() const { return true; }
    bool CheckConnected();
    bool HasPeer() const;
    bool WaitWritable(int seconds);

    // 0 when sent or queued, else kConnectionFailed.
    int Send(std::span<const uint8_t> data) override;
    // The bytes read, -1 for nothing yet, or kConnectionFailed.
    int Receive(std::span<uint8_t> buffer) override;
    int RecvRaw(std::span<uint8_t> buffer);
    int SendRaw(std::span<const uint8_t> data);
    // False when the connection has failed, or is still not there 30 s after it was started.
    bool Flush();

    void QueuePush(std::vector<uint8_t> bytes);
    bool IsQueueEmpty() const;
    bool QueueFront(std::vector<uint8_t>& bytes) const;
    void QueueConsume(int count);
    int GetQueuedBytes() const;

    int GetSocket() const override { return m_ConnSock; }
    // Closes nothing.
    void SetSocket(int socket) override;
    uint16_t GetLocalPort() const;
    void PublishLocalAddress();
    bool SetSendBufferSize(int bytes);
    bool SetBufferSizes();
    void SetNoDelayDisabled(bool bDisabled) { m_bNoDelayDisabled = bDisabled; }

private:
    bool OpenSocket(bool bRemoteGiven, uint16_t localPort);
    bool IsStillConnecting() const;

    mutable PAL::Mutex m_mutex;
    std::atomic<int> m_ConnSock = PAL::Network::kInvalidSocket;
    SendBuffer m_queue;
    std::atomic<bool> m_bNoDelayDisabled = false;
    std::atomic<int64_t> m_i64ConnectStartMs = 0;
};
