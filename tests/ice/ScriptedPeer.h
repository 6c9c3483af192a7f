// An ICE peer with one UDP candidate that does only what the test tells it, on the test's own thread.
#pragma once

#include "tests/support/Call.h"
#include "tests/support/StunPacket.h"

namespace test {

constexpr uint32_t kBestHostPriority = 2130706431;
const std::string kLowTieBreaker(8, '\0');
const std::string kHighTieBreaker(8, '\xff');

/// `kind` is what follows "typ".
std::string CandidateLine(const Address& address, uint32_t priority = kBestHostPriority,
                          const std::string& transport = "UDP", const std::string& kind = "host", int component = 1);
/// The address of an SDP's c= line and the port of its audio medium.
Address DefaultAddress(const std::string& sdp);

class ScriptedPeer {
public:
    struct Check : StunPacket {
        Address from;
    };

    explicit ScriptedPeer(const Host& host, std::string name = "peer");

    /// One "audio" medium whose default is this peer's candidate, followed by `moreLines`.
    std::string Sdp(const std::string& moreLines = "", uint32_t priority = kBestHostPriority) const;
    /// Takes the engine's credentials and default address.
    void Read(const std::string& engineSdp);

    /// A check that is not yet signed.
    StunPacket NewCheck(stun::Attribute role, const std::string& tieBreaker = kLowTieBreaker) const;
    StunPacket Signed(StunPacket check) const { return check.Sign(enginePassword).AddFingerprint(); }
    /// Sends a request to the engine, and returns the response; checks that arrive meanwhile are lost.
    std::optional<StunPacket> Ask(const StunPacket& request, Millis timeout = kPatience) const;
    /// Sends USE-CANDIDATE, and tells whether the engine accepted it.
    [[nodiscard]] bool Nominate() const;
    /// Returns when the engine has handled everything that this peer has sent.
    [[nodiscard]] bool Synchronise() const;

    std::optional<Check> NextCheck(Millis timeout = kPatience) const;
    /// The next check with USE-CANDIDATE; the others are answered.
    std::optional<Check> NextNomination() const;
    /// A success response that is not yet signed.
    static StunPacket SuccessFor(const Check& check);
    void Answer(const Check& check) const { Reply(check, SuccessFor(check).Sign(password).AddFingerprint()); }
    void Reply(const Check& check, const StunPacket& response) const { socket.SendTo(response.Bytes(), check.from); }
    /// Answers every check until the party has completed ICE `count` times.
    [[nodiscard]] bool AnswerUntilComplete(const Party& party, size_t count = 1) const;
    /// Whether what the party sends arrives here.
    [[nodiscard]] bool GetsMediaFrom(Party& party) const;

    const UdpSocket socket;
    std::string userFrag;
    std::string password;
    std::string engineUserFrag;
    std::string enginePassword;
    Address engineAddress;

private:
    std::optional<Check> Await(const std::function<bool(const StunPacket&)>& match, Millis timeout) const;
};

} // namespace test
