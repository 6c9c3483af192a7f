/*
 * Tests how an agent answers ICE checks, builds its own and judges the responses, in the standard
 * form and in the MS-ICE2 form that m_bMsIce2 selects. No sockets are involved: messages pass
 * between agent and test as bytes. The agent is "me" and its peer "you", and a check is signed
 * with the password of the side that receives it, as is the response to it. So incoming checks use
 * "my-password", and the agent's own checks use "your-password".
 */
#include "Sources/relay/StunBindingClient.h"
#include "tests/stun/RelayClient.h"

namespace test {
namespace {

using namespace stun;

constexpr uint16_t kMcid = 0x8052;
constexpr uint16_t kImplementationVersion = 0x8070;
constexpr uint16_t kPassword = 0x0007;
// Stands for no answer at all, as opposed to 0 for success and a positive error code.
constexpr int kSilence = -1;
const Address kSource{"192.0.2.7", 5000};
// Only the top bit is set, so a signed comparison would wrongly rank this below 7fffffffffffffff.
const std::string kOwnTieBreaker = FromHex("8000000000000000");

CStunBindingClient Agent()
{
    CStunBindingClient agent;
    agent.SetIceMode(true);
    agent.SetLocalUsernamePassword("me", "my-password");
    agent.SetUsernamePassword("you", "your-password");
    return agent;
}

// Parses a check as if it came from kSource and returns the agent's answer to it. The agent's own
// MCID is fixed here, which is what makes "call 2" a foreign one.
IceCheckAnswer Answer(const std::string& bytes, bool msIce2, bool controlling = false)
{
    CStunBindingClient agent = Agent();
    agent.m_bMsIce2 = msIce2;
    CBaseStunMessage request, response;
    EXPECT_GT(request.Parse(AsBytes(bytes)), 0);
    return agent.GenerateResponseToIceRequest(request, ToPair(kSource), response,
                                              {"MCID:call 1", kOwnTieBreaker, controlling});
}

// The receiver's name comes first, then the sender's.
StunPacket Check(const std::string& username = "me:you")
{
    return StunPacket(kBinding).Add(kUsername, username);
}

TEST(IceCheck, EveryKindOfCheckGetsItsAnswer)
{
    const std::string key = "my-password";
    // The two numbers are the results in the standard and the MS-ICE2 form. Errors about the user
    // name or signature go out unsigned, whereas 420 is signed because that check had proved to
    // know the password. A foreign MCID silences the standard form alone, and a version without a
    // fingerprint silences MS-ICE2 alone. A version of one byte is too short and counts as absent.
    const struct {
        const char* name;
        StunPacket request;
        int standard;
        int msIce2;
        bool signedAnswer = false;
    } kCases[] = {
        {"good", Check().Sign(key).AddFingerprint(), 0, 0, true},
        {"unsigned", Check(), 400, 401},
        {"no user name", StunPacket(kBinding).Sign(key), 400, 432},
        {"another user", Check("her:you").Sign(key), 401, 436},
        {"ends with the colon", Check("me:").Sign(key), 401, 436},
        {"no colon", Check("me").Sign(key), 401, 436},
        {"wrong password", Check().Sign("your-password"), 401, 431},
        {"unknown attribute", Check().Add(0x002A, "x").Sign(key), 420, 420, true},
        {"own MCID", Check().Add(kMcid, "MCID:call 1").Sign(key), 0, 0, true},
        {"foreign MCID", Check().Add(kMcid, "MCID:call 2").Sign(key), kSilence, 0, true},
        {"version, no fingerprint", Check().AddNumber(kImplementationVersion, 2).Sign(key), 0, kSilence, true},
        {"version and fingerprint", Check().AddNumber(kImplementationVersion, 2).Sign(key).AddFingerprint(), 0, 0,
         true},
        {"short version", Check().Add(kImplementationVersion, "\2").Sign(key), 0, 0, true},
        {"an indication", StunPacket(kBindingIndication), kSilence, kSilence},
    };
    for (const auto& c : kCases) {
        for (const bool msIce2 : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (msIce2 ? ", MS-ICE2" : ""));
            const int expected = msIce2 ? c.msIce2 : c.standard;
            const IceCheckAnswer answer = Answer(c.request.Bytes(), msIce2);
            EXPECT_EQ(answer.accepted, expected == 0);
            // Fatal on purpose, since the decoding below needs bytes to work on.
            ASSERT_EQ(answer.bytes.empty(), expected == kSilence);
            if (expected == kSilence)
                continue;
            const StunPacket response = Decode(answer.bytes);
            EXPECT_EQ(response.id, c.request.id);
            EXPECT_EQ(response.type, expected == 0 ? 0x0101 : 0x0111);
            EXPECT_EQ(response.ErrorCode(), expected);
            EXPECT_EQ(response.GetXorAddress(kXorMappedAddress) == kSource, expected == 0);
            // One unknown type fills two bytes, so 002a is listed twice to reach a multiple of
            // four.
            EXPECT_EQ(response.Get(0x000A) == FromHex("002a002a"), expected == 420);
            // An MS-ICE2 answer that does not show the version, as these do not, carries no FINGERPRINT.
            EXPECT_EQ(response.HasValidFingerprint(), !msIce2);
            // MS-ICE2 signs in a different way, so for that form just the presence of the
            // signature is checked here.
            EXPECT_EQ(msIce2 ? response.Has(kMessageIntegrity) : response.IsSignedWith(key), c.signedAnswer);
        }
    }
}

TEST(IceCheck, TheGreaterTieBreakerControls)
{
    const std::string lower = FromHex("7fffffffffffffff"), higher = FromHex("8000000000000001");
    // A conflict exists when both sides claim the same role, and the greater tie-breaker ends up
    // controlling. Either our agent switches, with code 0 and a new role, or it keeps its role and
    // answers 487 to make the peer switch. On equal values our agent ends up controlled: it gives
    // in if it was controlling and sends 487 if it was not. With different roles the values do not
    // matter, but one of the wrong length is an error.
    const struct {
        bool controlling;
        uint16_t peerRole;
        std::string peerTieBreaker;
        int code;
        std::optional<bool> newRole;
    } kCases[] = {
        {true, kIceControlling, lower, 487},
        {true, kIceControlling, higher, 0, false},
        {true, kIceControlling, kOwnTieBreaker, 0, false},
        {false, kIceControlled, lower, 0, true},
        {false, kIceControlled, higher, 487},
        {false, kIceControlled, kOwnTieBreaker, 487},
        {true, kIceControlled, higher, 0},
        {false, kIceControlling, lower, 0},
        {true, kIceControlling, "short", 400},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(&c - kCases);
        const IceCheckAnswer answer =
            Answer(Check().Add(c.peerRole, c.peerTieBreaker).Sign("my-password").Bytes(), false, c.controlling);
        EXPECT_EQ(Decode(answer.bytes).ErrorCode(), c.code);
        EXPECT_TRUE(Decode(answer.bytes).IsSignedWith("my-password"));
        // A role conflict is reported to the caller just when our own role has to change, so the
        // 487 cases expect nullopt.
        EXPECT_EQ(answer.roleConflict ? std::optional(answer.newRoleControlling) : std::nullopt, c.newRole);
    }
}

TEST(IceCheck, ALegacyPeerIsAnsweredOnlyWhenItKnowsThePassword)
{
    const auto ask = [](const char* username, const char* password, CBaseStunMessage& response) {
        CBaseStunMessage request;
        request.SetType(EStunBindingRequest);
        request.GenerateTransactionId(false);
        request.SetAttribute(EStunUsername, username);
        request.SetAttribute(EStunPassword, password);
        response.Parse(Answer(Text(request.Encode()), false).bytes);
        EXPECT_EQ(response.GetTransactionId(), request.GetTransactionId());
        return response.GetType();
    };
    CBaseStunMessage response;
    // The answer carries the name with its halves swapped. This older form works without a colon
    // too, so the agent has to recognise both names run together.
    for (const auto& [sent, answered] : {std::pair{"me:you", "you:me"}, {"meyou", "youme"}}) {
        EXPECT_EQ(ask(sent, "my-password", response), EStunBindingResponse);
        EXPECT_EQ(Text(response.GetAttributeBytes(EStunUsername)), answered);
        EXPECT_EQ(Text(response.GetAttributeBytes(kPassword)), "your-password");
        // The address comes in the plain form: family 0001, then port 5000 as 1388, then the four
        // address bytes.
        EXPECT_EQ(Text(response.GetAttributeBytes(EStunMappedAddress)), FromHex("0001 1388 c0000207"));
    }
    EXPECT_EQ(ask("me:you", "guess", response), EStunBindingErrorResponse);
    // A successful answer contains the agent's other password, so an error must not give it away.
    EXPECT_FALSE(response.HasAttribute(kPassword));
    EXPECT_EQ(ask("her:you", "my-password", response), EStunBindingErrorResponse);
    EXPECT_TRUE(Answer(Text(CStunBindingClient::GenerateKeepAlive(true)), true).bytes.empty());
}

TEST(IceCheck, AStandardPeerCanVerifyOurCheck)
{
    CStunBindingClient agent = Agent();
    CBaseStunMessage message;
    const auto generate = [&] {
        return Decode(
            agent.GenerateIceRequest(message, {"MCID:call 1", kOwnTieBreaker, true, true, true}, {77, true, "1"}));
    };
    const StunPacket check = generate();
    EXPECT_EQ(check.Get(kUsername), "you:me");
    EXPECT_EQ(check.GetNumber(kPriority), 77U);
    EXPECT_EQ(check.Get(kIceControlling), kOwnTieBreaker);
    EXPECT_EQ(check.Get(kSoftware), "Veltrin Qorvane Engine 9.6.11207.1");
    // The last flag asks for the version to be shown, but the standard form leaves it out all the
    // same.
    EXPECT_TRUE(check.Has(kUseCandidate) && check.Has(kMcid) && !check.Has(kImplementationVersion));
    EXPECT_TRUE(check.IsSignedWith("your-password"));
    EXPECT_TRUE(check.HasValidFingerprint());
    EXPECT_FALSE(Decode(agent.GenerateRequest(message, true)).Has(kFingerprint)) << "to a server";

    // The MS-ICE2 form needs FINGERPRINT whatever the switch says, but only where it shows its version.
    agent.SetFingerprintEnabled(false);
    // The agent and the message each have a switch for the dialect. They are set together here and
    // taken back together below.
    agent.m_bMsIce2 = true;
    message.SetMsOcsMode(true);
    const auto generateMs = [&](bool versioned) {
        return Decode(
            agent.GenerateIceRequest(message, {"MCID:call 1", kOwnTieBreaker, true, true, versioned}, {77, true, "1"}));
    };
    const StunPacket ms = generateMs(true);
    EXPECT_EQ(ms.GetNumber(kImplementationVersion), 2U);
    EXPECT_EQ(ms.Get(0x8054), std::string("1\0\0\0", 4)) << "padding counts in this dialect";
    EXPECT_FALSE(ms.Has(kSoftware) || ms.Has(kMcid));
    EXPECT_TRUE(ms.HasValidFingerprint());
    EXPECT_TRUE(ms.IsSignedForMsIce2("your-password"));
    EXPECT_FALSE(generateMs(false).Has(kFingerprint));

    agent.m_bMsIce2 = false;
    message.SetMsOcsMode(false);
    // In the standard form the switch does count, so no fingerprint may appear now.
    EXPECT_FALSE(generate().Has(kFingerprint));

    CBaseStunMessage response;
    const StunPacket disable = Decode(agent.GenerateDisablePairResponse(message, response));
    EXPECT_EQ(disable.ErrorCode(), 275);
    // The decoded id begins with the four bytes of the magic cookie, which the message's own id
    // leaves out.
    EXPECT_EQ(disable.id.substr(4), message.GetTransactionId());
}

TEST(IceCheck, AVersionedMsIce2CheckGetsAnAnswerThatThePeerCanVerify)
{
    const std::string key = "my-password";
    const StunPacket versioned = Check().AddNumber(kImplementationVersion, 2).SignForMsIce2(key);
    StunPacket brokenFingerprint = versioned;
    // FINGERPRINT is the last attribute, and flipping one bit of its final byte leaves the
    // signature before it intact. The check must then be dropped in silence, not answered with an
    // error.
    brokenFingerprint.attributes.back().second[3] ^= 1;
    const struct {
        const char* name;
        StunPacket request;
        int code;
    } kCases[] = {
        {"good", versioned, 0},
        {"broken FINGERPRINT", brokenFingerprint, kSilence},
        {"wrong password", Check().AddNumber(kImplementationVersion, 2).SignForMsIce2("guess"), 431},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CStunBindingClient agent = Agent();
        agent.m_bMsIce2 = true;
        // Switched off to show that a versioned answer carries its fingerprint regardless.
        agent.SetFingerprintEnabled(false);
        CBaseStunMessage request, response;
        request.SetMsOcsMode(true);
        ASSERT_GT(request.Parse(AsBytes(c.request.Bytes())), 0);
        const IceCheckAnswer answer = agent.GenerateResponseToIceRequest(request, ToPair(kSource), response,
                                                                         {"", kOwnTieBreaker, false, false, true});
        EXPECT_EQ(answer.accepted, c.code == 0);
        ASSERT_EQ(answer.bytes.empty(), c.code == kSilence);
        if (c.code != 0) {
            EXPECT_TRUE(c.code == kSilence || Decode(answer.bytes).ErrorCode() == c.code);
            continue;
        }
        EXPECT_TRUE(answer.validFingerprint);
        const StunPacket success = Decode(answer.bytes);
        EXPECT_EQ(success.GetNumber(kImplementationVersion), 2U);
        EXPECT_TRUE(success.HasValidFingerprint());
        EXPECT_TRUE(success.IsSignedForMsIce2(key));

        // And the engine at the other end accepts it.
        CStunBindingClient peer;
        // The same credentials seen from the other side: what is local for the agent is remote
        // here, and the other way round.
        peer.m_bMsIce2 = true;
        peer.SetIceMode(true);
        peer.SetLocalUsernamePassword("you", "your-password");
        peer.SetUsernamePassword("me", key);
        CBaseStunMessage received;
        received.SetMsOcsMode(true);
        ASSERT_GT(received.Parse(answer.bytes), 0);
        StunBindingResult result;
        EXPECT_TRUE(peer.ParseIceResponse(received, result));
        EXPECT_TRUE(result.validFingerprint);
        EXPECT_EQ(result.errorCode, 0U);
        EXPECT_EQ(result.mapped, ToPair(kSource));
    }
}

TEST(IceCheck, OnlyThePeersOwnSuccessCounts)
{
    const std::string key = "your-password";
    const auto mapped = [](uint16_t type = 0x0101) {
        return StunPacket(type).AddXorAddress(kXorMappedAddress, kSource);
    };
    // Acceptance and error code have to be read together. A response without an address is turned
    // down with code 0, while one that shows a version but no fingerprint is accepted with 601. In
    // MS-ICE2 the user name is checked before the signature, and zeros at its end are ignored.
    // "you" alone passes as a name, which is why the case with another password gets as far as
    // 431.
    const struct {
        const char* name;
        StunPacket response;
        bool msIce2;
        bool accepted;
        uint32_t code;
    } kCases[] = {
        {"good", mapped().Sign(key), false, true, 0},
        {"plain address", StunPacket(0x0101).AddAddress(kMappedAddress, kSource).Sign(key), false, true, 0},
        {"no address", StunPacket(0x0101).Sign(key), false, false, 0},
        {"not a Binding success", mapped(0x0103).Sign(key), false, false, 0},
        {"unsigned", mapped(), false, false, 401},
        {"an error", Check().Error(487), false, false, 487},
        {"no fingerprint", mapped().AddNumber(kImplementationVersion, 1).Sign(key), false, true, 601},
        {"padded user name", mapped().Add(kUsername, std::string("you:me\0\0", 8)).Sign(key), true, true, 0},
        {"no user name", mapped().Sign(key), true, false, 432},
        {"another user", mapped().Add(kUsername, "her").Sign(key), true, false, 436},
        {"another password", mapped().Add(kUsername, "you").Sign("x"), true, false, 431},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CStunBindingClient agent = Agent();
        agent.m_bMsIce2 = c.msIce2;
        CBaseStunMessage response;
        response.Parse(AsBytes(c.response.Bytes()));
        StunBindingResult result;
        EXPECT_EQ(agent.ParseIceResponse(response, result), c.accepted);
        EXPECT_EQ(result.errorCode, c.code);
        // The mapped address may be used just when the response was accepted and the code is 0, so
        // the 601 case must not deliver it.
        EXPECT_EQ(result.mapped == ToPair(kSource), c.accepted && c.code == 0);
    }
}

} // namespace
} // namespace test
