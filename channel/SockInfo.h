// The sockets and addresses of one channel, by role, and the bulk operations on them.
// The channel owns it and touches it only under its m_pMutex; it has no lock of its own.
#pragma once

#include "Sources/pal/IpPort.h"
#include "channel/ChannelTypes.h"
#include "stun/StunTypes.h"

#include <qorvane/ChannelOptions.h>

#include <cstdint>
#include <memory>
#include <vector>

class ESocket;
namespace PAL {
class PollArray;
}

struct QvTcpAddressGroup {
    std::vector<IpPort> host;
    std::vector<IpPort> relay;
    std::vector<IpPort> serverReflexive;
    CStunServerAddress server;
};

struct QvUdpAddressGroup {
    std::vector<IpPort> host;
    IpPort serverReflexive;
    IpPort upnp;
    IpPort relay;
    CStunServerAddress server;
};

struct QvTlsAddressGroup {
    std::vector<IpPort> host;
    CStunServerAddress server;
};

// The addresses of one side. The remote set keeps the connect targets in its three `server` records.
struct QvAddressSet {
    QvTcpAddressGroup tcp;
    QvUdpAddressGroup udp;
    QvTlsAddressGroup tls;
};

// How the channel was connected, which a relay socket tells its TURN server when it gives up the allocation.
struct QvChannelReport : QvConnectionReport {
    // Bits of `flags` beyond those of QvChannelOptions::PackFlags.
    static constexpr uint32_t kUPnPMapped = 1u << 11;
    static constexpr uint32_t kAllocateResponseSignal = 1u << 30;
    static constexpr uint32_t kNonIceConnect = 1u << 31;
};

// False for no socket.
bool HoldsAllocation(const std::shared_ptr<ESocket>& socket);

class CSockInfo {
public:
    using SocketPtr = std::shared_ptr<ESocket>;
    using SocketList = std::vector<SocketPtr>;

    // Closes the sockets of the socket array, which the caller has taken out of the poll set, and empties every list.
    void CloseAllSockets();

    void ReleaseTurnAllocation(const SocketPtr& socket);
    // These three close no selected socket, and return the sockets they released.
    SocketList ReleaseUdpTurnAllocations(PAL::PollArray& pollArray);
    SocketList CloseTcpRelaySockets(PAL::PollArray& pollArray);
    SocketList ReleaseAllTurnAllocations(PAL::PollArray& pollArray);
    void SetReleaseFlag(bool closeReleasedSockets) { m_bCloseReleasedSockets = closeReleasedSockets; }

    static void RemoveFromPollArray(ESocket& socket, PAL::PollArray& pollArray);
    void RemoveAllSocketFromPollArray(PAL::PollArray& pollArray) const;
    void RemoveAllSocketsFromPollArrayExceptSelected(PAL::PollArray& pollArray) const;
    bool IsSelected(const SocketPtr& socket) const;

    // Stops at the first socket that refuses the option.
    bool SetSockOptOnAllSockets(const QvSocketOption& option) const;
    void SetMsOcsModeOnAllSockets(bool msOcsMode) const;

    // The socket array holds each socket once, and no empty entry.
    void RebuildSocketArray();
    void AddToSocketArray(const SocketPtr& socket);
    void AddToSocketAddressArray(const SocketList& sockets);
    void RemoveFromSocketArray(const SocketPtr& socket);
    // Takes the socket out of every list and selection, but does not close it.
    void Forget(SocketPtr socket);
    // The socket of the array with that IdentityOf(), or none.
    SocketPtr FindSocket(uintptr_t identity) const;

    // False, and no change, for a socket that is not in the socket array.
    bool SetSelectedMemberSocket(const SocketPtr& socket);
    bool SetSelectedControlSocket(const SocketPtr& socket);
    SocketPtr GetSelectedMemberSocket() const { return m_pSelectedMemberSocket; }
    SocketPtr GetSelectedDataSocket() const { return m_pSelectedDataSocket; }

    // The first entry of m_vTcpRelaySocket, which is also a tcp channel's connection.
    SocketPtr GetFirstTcpSocket() const { return m_vTcpRelaySocket.empty() ? nullptr : m_vTcpRelaySocket.front(); }
    // The same, for callers that expect at most one: it logs when there are more.
    SocketPtr GetFirstValidTcpRelaySocket() const;

    bool& CanWriteMarkOf(const SocketPtr& socket);
    bool IsAcceptedSocket(const SocketPtr& socket) const;
    bool IsActiveSocket(const SocketPtr& socket) const;
    bool IsPassiveSocket(const SocketPtr& socket) const;
    bool IsSimultaneousOpenSocket(const SocketPtr& socket) const;

    void AddTcpRelayAddress(const IpPort& address);
    void AddTcpServerReflexiveAddress(const IpPort& address);
    std::vector<IpPort> GetTcpRelayAddresses() const { return m_LocalAddresses.tcp.relay; }
    std::vector<IpPort> GetTcpServerReflexiveAddresses() const { return m_LocalAddresses.tcp.serverReflexive; }
    void CopyTcpAddresses(const CSockInfo& other) { m_LocalAddresses.tcp = other.m_LocalAddresses.tcp; }

    QvAddressSet m_LocalAddresses;
    QvAddressSet m_RemoteAddresses;

    // Set while a socket is known to be writable, so that a failing send is logged once and not per packet.
    bool m_bUdpCanWrite = false;
    bool m_bTcpCanWrite = false;
    bool m_bTlsCanWrite = false;

    SocketList m_vUdpHostSocket;
    SocketPtr m_pUdpRelaySocket; // towards the TURN server, whether or not it holds an allocation
    SocketPtr m_pTlsSocket;      // the connection of a tls channel, with TLS switched on
    SocketList m_vTcpSoHostSocket;
    SocketList m_vTcpSoSrflxSocket;
    SocketList m_vTcpActiveHostSocket;
    SocketList m_vTcpPassiveHostSocket;
    SocketList m_vTcpActiveSrflxSocket;
    SocketList m_vTcpPassiveSrflxSocket;
    SocketList m_vTcpRelaySocket;
    SocketList m_vTcpRelayConnectionSocket; // control connections of a TCP relay without ICE
    SocketList m_vAcceptedSocket;
    SocketList m_vSocketArray; // every socket that is polled, configured and closed with the channel

    SocketPtr m_pSelectedMemberSocket;  // carries the channel's data
    SocketPtr m_pSelectedControlSocket; // the RFC 6062 control connection behind it
    SocketPtr m_pSelectedDataSocket;

    int32_t m_iBwReservationParam = 0;
    bool m_bActivateUdpRelay = false;
    bool m_bActivateTcpRelay = false;
    bool m_bActivateTlsRelay = false;
    bool m_bDirectPathUp = false;
    QvChannelReport m_ConnectionReport;

private:
    std::vector<SocketList*> GetLists();
    std::vector<SocketPtr*> GetSlots();
    bool Select(SocketPtr& slot, const SocketPtr& socket, const char* operation);

    bool m_bCloseReleasedSockets = false;
};
