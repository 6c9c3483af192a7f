// One call: its media streams, one ICE session for each peer, the thread that runs their checks, and its last SDP.
// Owned by its "sevent" channel. Application threads, SDP workers and both polling threads call it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CQvChannel;
struct SdpSessionInfo;

// What a channel puts into an MS-TURN bandwidth reservation.
struct LocationProfile {
    uint32_t peerLocation = 2;
    uint32_t selfLocation = 2;
    uint32_t federation = 0;
};

class CSession final : public std::enable_shared_from_this<CSession> {
public:
    // These take leaf locks only, so a channel may call them under its own mutex.
    int32_t GetSessionId() const;
    uintptr_t GetApplicationValue() const;
    // False from the start of CloseSession.
    bool IsOpen() const;
    // Whether the peer that gave the success answer was found to be an IBM peer.
    bool IsIbmMode() const;
    LocationProfile GetLocationProfile() const;
    std::string GetSipCallIdentifier() const;
    std::string GetSipDialogIdentifier() const;
    SdpSessionInfo* GetSdpSessionInfo() const;
    void SetEventChannel(std::shared_ptr<CQvChannel> channel);
    void StopSessionInfoReport();
};
