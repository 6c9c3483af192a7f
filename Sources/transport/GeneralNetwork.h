// The interface of a connection-based transport. Addresses and ports are in network byte order.
#pragma once

#include <cstdint>
#include <span>

class GeneralNetwork {
public:
    GeneralNetwork() = default;
    virtual ~GeneralNetwork() = default;
    GeneralNetwork(const GeneralNetwork&) = delete;
    GeneralNetwork& operator=(const GeneralNetwork&) = delete;

    virtual bool Connect(uint32_t ip, uint16_t port, uint16_t localPort) = 0;
    virtual void Close() = 0;
    virtual int Send(std::span<const uint8_t> data) = 0;
    virtual int Receive(std::span<uint8_t> buffer) = 0;
    virtual int GetSocket() const = 0;
    virtual void SetSocket(int socket) = 0;
};
