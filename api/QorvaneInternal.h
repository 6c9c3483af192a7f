// The object behind CQorvaneInterface: it converts arguments, traces, and forwards to the manager. The application owns
// it and calls it from any thread. Its operations are documented in the public header.
#pragma once

#include "api/QvManagerSlot.h"
#include "api/SendFailureMemory.h"

#include <qorvane/QorvaneInterface.h>

class CQorvaneInternal final : public CQorvaneInterface {
public:
    ~CQorvaneInternal() override;

    // ---- The engine as a whole (QorvaneInternal.cpp) ----

    bool Init(QvLogCallback logCallback) override;
    void Release() override;
    void WriteLog(const CountedString* text) override;
    void SetLogFileOptions(int32_t megabytes, int32_t fileCount) override;
    CountedString* GetLocalInterfaceIPs() override;
    void SetInterfaceAddress(int32_t store, const std::string& addresses) override;
    bool SetMediaPortRange(int32_t from, int32_t to, const CountedString* transport) override;
    bool SetPortRange(int32_t from, int32_t to, const CountedString* transport) override;
    void SetTurnSslCertificateVerificationCallback(QvCertificateVerifyCallback callback) override;
    void FreeString(CountedString* text) override;
    void FreeStringArray(CountedString* texts) override;
    void FreeBufferList(QvBufferListNode* list) override;

    // ---- Server stores and name lookups (QorvaneInternalStores.cpp) ----

    int32_t CreateServerStore(int32_t mode, bool blocking) override;
    bool CloseServerStore(int32_t store) override;
    bool SetTURNUsernamePassword(int32_t store, const CountedString* user, const CountedString* password) override;
    CountedString* GetTURNUsername(int32_t store) override;
    CountedString* GetTURNPassword(int32_t store) override;
    void SetRealm(int32_t store, const std::string& realm) override;
    CountedString* GetRealm(int32_t store) override;
    bool SetTurnAuthenticationToken(int32_t store, const CountedString* token) override;
    CountedString* GetTurnAuthenticationToken(int32_t store) override;
    bool DisableAllTurnAuthentication(int32_t store) override;
    bool SetSTUNServer(int32_t store, const CountedString* servers) override;
    CountedString* GetSTUNServer(int32_t store) override;
    bool SetTURNServer(int32_t store, const CountedString* servers) override;
    CountedString* GetTURNServer(int32_t store) override;
    bool SetHTTPProxyServer(int32_t store, const CountedString* proxy, const CountedString* user,
                            const CountedString* password, const CountedString* domain) override;
    CountedString* GetHTTPProxy(int32_t store) override;
    CountedString* GetHTTPProxyUsername(int32_t store) override;
    CountedString* GetHTTPProxyPassword(int32_t store) override;
    CountedString* GetHTTPProxyDomain(int32_t store) override;
    bool SetBandwidthManagement(int32_t store, int32_t enable) override;
    bool DetectConnectivity(int32_t store, const QvFirewallDetectionParams* parameters) override;
    int32_t WaitForDetectConnectivity(int32_t store, uint32_t timeoutMs) override;
    uint32_t GetFirewallType(int32_t store) override;
    CountedString* GetExternalIP(int32_t store) override;
    uint32_t DNS_LookupIPv4Address(int32_t channel, const CountedString* host) override;
    CountedString* DNS_LookupIPv4Addresses(int32_t channel, const CountedString* host, int32_t* count) override;
    CountedString* DNS_SRV_Lookup(int32_t channel, const CountedString* name, const CountedString* transport) override;

    // ---- Channels (QorvaneInternalChannels.cpp) ----

    int32_t Create(int32_t store, const CountedString* type, int32_t udpHostPort, int32_t udpServerConnectionPort,
                   int32_t tcpPort) override;
    bool Close(int32_t channel) override;
    bool Connect(int32_t channel, const CountedString* peer) override;
    uint32_t GetLastError(int32_t channel) override;
    bool IsChannelClosed(int32_t channel) override;
    bool ChannelExists(int32_t channel) override;
    CountedString* GetLocalAddressBase(int32_t channel) override;
    CountedString* GetLocalAddress(int32_t channel) override;
    CountedString* GetRemoteAddress(int32_t channel) override;
    // The target entries that the last Connect accepted. It takes the slot after the interface's last.
    virtual CountedString* GetRemoteInfo(int32_t channel);
    bool SetChannelOption(int32_t channel, int32_t option, intptr_t value) override;
    int32_t GetChannelOption(int32_t channel, int32_t option) override;
    int32_t GetAllocatedBandwidth(int32_t channel) override;
    CountedString* GetReservationId(int32_t channel) override;
    bool SetRecvHandler(int32_t channel, IQvRecvHandler* handler) override;
    void SetChannelValue(QvLocalPortCallback callback, int32_t channel) override;
    int32_t SetSendCallback(int32_t channel, QvSendCallback callback) override;

    // ---- Sending and receiving (QorvaneInternalData.cpp) ----

    int32_t Send(int32_t channel, const void* data, uint32_t length, uint32_t timeoutMs) override;
    int32_t SendTo(int32_t channel, const void* data, uint32_t length, const CountedString* address, uint32_t port,
                   uint32_t timeoutMs) override;
    int32_t Recv(int32_t channel, void* buffer, int32_t length, uint32_t timeoutMs) override;
    int32_t RecvFrom(int32_t channel, void* buffer, int32_t length, CountedString** from, uint32_t* port,
                     uint32_t timeoutMs) override;
    int32_t Select(int32_t count, const int32_t* channels, const uint32_t* requested, uint32_t* returned,
                   int32_t timeoutMs) override;
    bool ClearLoopbackRecvBuffer(int32_t channel) override;
    int GetSelectedSocket(int32_t channel) override;
    int32_t ProcessReceivedData(int32_t channel, const void* data, uint32_t length, uint32_t sourceAddress,
                                uint16_t sourcePort, QvBufferListNode** userData) override;

    // ---- Sessions (QorvaneInternalSessions.cpp) ----

    int32_t CreateSession(int32_t store, const CountedString* description, uintptr_t context) override;
    bool ModifySession(int32_t session, const CountedString* description) override;
    bool CloseSession(int32_t session) override;
    bool IsSession(int32_t channel) override;
    CountedString* GetSessionDescription(int32_t session) override;
    const SdpSessionInfo* MakeOffer(int32_t session) override;
    const SdpSessionInfo* MakeAnswer(int32_t session, const CountedString* remoteOffer,
                                     const CountedString* peerId) override;
    const SdpSessionInfo* GetSessionSDP(int32_t session) override;
    void MarkSuccessAnswerSent(int32_t session) override;
    bool ProcessAnswer(int32_t session, const CountedString* remoteSdp, bool isFinal,
                       const CountedString* peerId) override;
    uint32_t GetSessionProperty(int32_t channel, int32_t property) override;
    bool SetLocationProfile(int32_t session, uint32_t peerLocation, uint32_t selfLocation,
                            uint32_t federation) override;
    bool SetSipIdentifier(int32_t session, const CountedString* callId, const CountedString* dialogId) override;
    void SetDefaultCandidatePreferenceOrder(const uint32_t* codes, int32_t count, bool updatedOfferPolicy) override;
    void ClearDefaultCandidatePreferenceOrder() override;

    // ---- Server-list texts (QorvaneInternalServerLists.cpp) ----

    int32_t GetServerCount(const CountedString* list) override;
    CountedString* GetServer(const CountedString* list, int32_t index) override;
    CountedString* FindServerByLabel(const CountedString* list, const CountedString* label) override;
    CountedString* MergeServerLists(const CountedString* first, const CountedString* second) override;
    CountedString* ComposeServer(const CountedString* label, const CountedString* host, int32_t port,
                                 const CountedString* transport, const uint32_t* timers) override;
    CountedString* GetServerLabel(const CountedString* entry) override;
    CountedString* GetServerHost(const CountedString* entry) override;
    int32_t GetServerPort(const CountedString* entry) override;
    CountedString* GetServerTransport(const CountedString* entry) override;
    CountedString* SetServerLabel(const CountedString* entry, const CountedString* label) override;
    CountedString* SetServerHost(const CountedString* entry, const CountedString* host) override;
    CountedString* SetServerPort(const CountedString* entry, int32_t port) override;
    CountedString* SetServerTransport(const CountedString* entry, const CountedString* transport) override;

private:
    template <typename Sender>
    int32_t SendOn(int32_t channel, const char* operation, uint32_t length, uint32_t timeoutMs, Sender send);

    SendFailureMemory m_SendFailures;
    CQvManagerSlot m_Manager;
};
