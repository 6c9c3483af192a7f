// The values that cross ESocket's interface, and the interfaces through which it calls its owner.
// Plain values of the calling thread.
#pragma once

#include "stun/TurnClient.h"

#include <memory>
#include <optional>

enum TurnAllocateResult : int32_t {
    ETurnAllocateSuccess = 0,
    ETurnAllocateFailed = -1,
    ETurnAllocateNoAnswer = -2,
    ETurnAllocateConnectFailed = -3,
    ETurnAllocateAuthenticationError = -4,
    ETurnAllocateChallenged = -5, // realm and nonce learnt; from TurnAllocate: the signed request was challenged too
    ETurnAllocateAdmissionRefused = -6,
    ETurnAllocateAlternateServer = -300, // GetTurnServer() now names it
    ETurnAllocateTokenRefused = 401,
    ETurnAllocateForeignSource = 403, // only strangers answered
    ETurnAllocateSiteForbidden = 406,
    ETurnAllocateInvalidTransport = 422,
    ETurnAllocateMismatch = 437,
    ETurnAllocateUnsupportedTransport = 442,
};

// A ConnectStatusIndication may store any other number.
enum ETcpRelayState : int32_t {
    ETcpRelayPending = -2,
    ETcpRelayMsConnectAnswered = -1,
    ETcpRelayListen = 0,
    ETcpRelayEstablished = 1,
    ETcpRelayClosed = 2, // also: failed, and a peer never contacted
    ETcpRelayConnected = 8,
    ETcpRelayBound = 10,
};

enum ESplitResult : int32_t {
    ESplitIncomplete = 0, // the read ended inside an item, whose start the socket keeps
    ESplitMalformed = 1,  // something malformed was dropped
    ESplitDone = 2,
    ESplitPlainDatagram = 3, // the datagram is user data as a whole; both lists are empty
};

enum ETurnParseResult : int32_t {
    ETurnParseMalformed = -2,
    ETurnParseFailed = -1,
    ETurnParseNotTurn = 0,
    ETurnParseUserData = 1,
    ETurnParseMessage = 2,
};

struct TurnAllocateOptions {
    uint32_t lifetime = 600; // seconds
    uint32_t bandwidth = 0;  // sent in MS-OCS mode only
    uint8_t evenPort = 0;
    bool dontFragment = false;
    bool sendSoftware = true;
    // Fail at once when authentication is enforced and there is nothing to offer. Only a caller that decides this
    // itself sets it; the others always check.
    std::optional<bool> checkCredentials;
};

struct BwAllocateOptions {
    uint32_t lifetime = 600; // GetTurnLifetime() gives the one granted
    uint32_t bandwidth = 0;
    bool waitForAnswer = true;
    bool msOcs = true;
    bool bandwidthManagement = true;
    BwReservationRequest reservation;
};

// What an edge server said about bandwidth.
struct BwReservationState {
    BwLimits host;
    BwLimits relay;
    BwReservationId reservationId{};
    bool pstnFailOver = false;
    bool siteAddressForbidden = false; // "insufficient bandwidth"; it stays set
    uint32_t forbiddenLocalSite = 0;   // addresses; 0 when not forbidden
    uint32_t forbiddenLocalRelaySite = 0;
    uint32_t forbiddenRemoteSite = 0;
    uint32_t forbiddenRemoteRelaySite = 0;
};

struct TurnCredentials {
    std::string username;
    std::string password;
    std::string nonce;
    std::string realm;
};

struct TurnSendOptions {
    bool throughRelay = false;
    bool mayChangeDestination = false; // MS-TURN: also ask for the peer to become the active destination
    bool frame = false;                // on a stream that reaches the peer: RFC 4571 length prefix
};

enum class EPeerFraming {
    None,
    Length, // RFC 4571
};

struct UserDataRecord {
    std::span<const uint8_t> data;
    IpPortPair source{}; // the peer, also when the data came through the relay
};

// What one read held. Reuse the object and splitting allocates nothing for media.
// The records point into the read buffer or into this object, and last until either is reused.
struct IncomingData {
    std::vector<UserDataRecord> userData;
    std::vector<std::shared_ptr<CBaseStunMessage>> stunMessages;
    std::vector<std::vector<uint8_t>> joinedBytes; // items that began in an earlier read
};

class ESocketListener {
public:
    virtual ~ESocketListener() = default;
    virtual void OnSocketOperation(std::string_view operation) = 0;
};

// Both receivers are called without the socket's mutex, on the thread that read the answer.
class BwReservationCommitResponseReceiver {
public:
    virtual ~BwReservationCommitResponseReceiver() = default;
    virtual void ReceiveBwReservationCommitResponse(const CBaseStunMessage& response) = 0;
};

class BwReservationUpdateResponseReceiver {
public:
    virtual ~BwReservationUpdateResponseReceiver() = default;
    virtual void ReceiveBwReservationUpdateResponse(const CBaseStunMessage& response) = 0;
};
