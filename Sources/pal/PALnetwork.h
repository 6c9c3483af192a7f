// Address texts, name resolution, the local interfaces, and operations on bare descriptors. Any thread may call
// them. Addresses and ports are in network byte order unless a function says otherwise.
#pragma once

#include "Sources/pal/IpPort.h"
#include "Sources/pal/NetworkTypes.h"
#include "Sources/pal/QvInterfaceInfo.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class ByteReader;

namespace PAL {
class AbortSignal;
using AbortSignalPtr = std::shared_ptr<AbortSignal>;
} // namespace PAL

namespace PAL::Network {

// ---- Address texts and checks

std::string IpToString(uint32_t ip);
std::string IpToStdString(uint32_t ip);
// Cut to the buffer, and always terminated.
void IpToText(uint32_t ip, std::span<char> buffer);
std::string IpPortToString(uint32_t ip, uint16_t port);
std::string AddrPortToString(IpPortPair pair);
std::string HostIpPortToString(uint32_t hostOrderIp, uint16_t hostOrderPort);
std::string IntToString(int32_t value);
std::string UIntToString(uint32_t value);
std::string UInt64ToString(uint64_t value);

// The loose check that tells an address from a name: empty parts pass.
bool IsDottedQuad(std::string_view text);
// Strict and always decimal. The address is 0 on failure.
bool ParseDottedQuad(std::string_view text, uint32_t& ip);
// 10/8 and 192.168/16 only. ICE pairing depends on 172.16/12 counting as public.
bool IsPrivateAddress(uint32_t ip);
// "host:port"; the host may be a name.
bool ParseAddrPort(std::string_view text, IpPortPair& pair);
void SerializeAddrPort(std::vector<uint8_t>& bytes, IpPortPair pair);
bool DeserializeAddrPort(ByteReader& reader, IpPortPair& pair);

// ---- The system resolver. Looking up a name blocks and cannot be aborted; dotted text returns at once.

// 0 when nothing usable is found. Prefers an address that is not loopback.
uint32_t ResolveHost(std::string_view host);
// Every usable address, in random order.
bool ResolveHostAll(std::string_view host, std::vector<uint32_t>& addresses);
std::string GetHostName();

// ---- Local addresses

// The number of records; negative when the system cannot be asked. Leaves out loopback and link-local addresses.
int GetInterfaceList(std::vector<QvInterfaceInfo>& interfaces);
// The addresses of those records, and their number.
int GetLocalIpList(std::vector<uint32_t>& addresses);
int GetLocalIpCount();
bool IsLocalAddress(uint32_t ip);
bool IsOnSameSubnet(uint32_t localIp, uint32_t otherIp);
// Bits per second; 0 when no interface tells.
uint64_t GetLinkSpeed();
// Calls onChange after each change of the IPv4 addresses or of a link's state. Returns 0 as soon as pStop is raised,
// and -1 when the system refuses the watch. onWatching is called once, from when no change can be missed.
int WatchAddressChanges(const std::function<void()>& onChange, const AbortSignalPtr& pStop,
                        const std::function<void()>& onWatching = {});

// One cached address for the process. A probe caches and returns the one the system uses towards a peer, or gives 0.
void SetLocalAddress(uint32_t ip);
uint32_t GetLocalAddress();
uint32_t ProbeLocalAddressUdp(uint32_t ip, uint16_t port);
uint32_t ProbeLocalAddressTcp(uint32_t ip, uint16_t port);

// ---- Bare descriptors. The caller keeps the descriptor open for the length of the call.

bool SetNonBlocking(int socket);
int MakeNonBlocking(int socket);
int MakeBlocking(int socket);
// On a stream socket this also lets it share a port with a listener that did the same (SO_REUSEPORT).
bool SetReuseAddress(int socket);
bool GetReuseAddress(int socket);
bool SetTcpNoDelay(int socket);
bool SetSendBufferSize(int socket, int size);
bool SetRecvBufferSize(int socket, int size);
bool SetBufferSizes(int socket, int size);
int GetSendBufferSize(int socket);
int GetRecvBufferSize(int socket);
int GetSocketType(int socket);
// Reads and clears SO_ERROR; the query's own error when that fails.
int TakePendingError(int socket);
int Shutdown(int socket);
int CloseSocket(int socket);
IpPortPair GetSocketName(int socket);
IpPortPair GetPeerName(int socket);
bool IsConnected(int socket);

// 0 or -1. Port 0 gives a port that no other socket has, whether or not address reuse is on.
int BindSocket(int socket, uint32_t ip, uint16_t hostOrderPort);
// The bytes sent or -1; 0 without a socket, without data, or for a datagram without address or port.
int SendRaw(int socket, int socketType, std::span<const uint8_t> data, uint32_t ip, uint16_t port);

struct PollEntry {
    int m_socket = kInvalidSocket;
    uint32_t m_requested = 0; // kPollIn, kPollOut
    uint32_t m_returned = 0;
};

// Waits for a few descriptors, at most 60000 ms (a negative time-out too). Returns how many have events, 0 on
// time-out, and -1 on failure or once pAbort is raised. One that failed or hung up has kPollError, and kPollIn if
// that was requested.
int Poll(std::span<PollEntry> entries, int timeoutMs, const AbortSignalPtr& pAbort = {});

enum class EWaitFor {
    Read,
    Write,
};

// Positive when ready, 0 on time-out, -1 on failure. A negative time-out has no limit.
int WaitSocket(int socket, int timeoutMs, EWaitFor what, const AbortSignalPtr& pAbort = {});
int WaitSocketByPoll(int socket, int timeoutMs);
// kWaitReady, kWaitTimeout or kWaitFailed.
int WaitForRead(int socket, int timeoutMs, const AbortSignalPtr& pAbort = {});
int WaitForWrite(int socket, int timeoutMs, const AbortSignalPtr& pAbort = {});
int WaitForConnect(int socket, int timeoutMs, const AbortSignalPtr& pAbort = {});

} // namespace PAL::Network
