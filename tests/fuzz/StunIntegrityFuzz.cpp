// The integrity and fingerprint checks on any message, with its own values as the credentials, so that SASLprep gets
// any text too. Whatever the library signs, it must accept, FINGERPRINT included.
#include "stun/StunMessage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    CBaseStunMessage::IsFingerprintValid({pData, size});
    for (const bool msOcs : {false, true}) {
        CBaseStunMessage message;
        message.SetMsOcsMode(msOcs);
        if (message.Parse({pData, size}) <= 0)
            continue;
        std::string username, password, realm;
        message.GetAttribute(EStunUsername, username);
        message.GetAttribute(EStunSoftware, password);
        message.GetAttribute(msOcs ? EStunMsRealm : EStunRealm, realm);
        message.IsMessageIntegrityValid(username, password, realm);

        // Without padding, bytes can have a second reading.
        if (!message.IsRfc5389() || message.HasAttribute(EStunMagicCookie))
            continue;
        // Half the inputs end with FINGERPRINT where the dialect allows it, which the signature may have to count.
        message.SetFingerprintAllowed(size % 2 == 1);
        const bool fingerprinted = message.IsFingerprintAllowed();
        const auto signedBytes = message.EncodeWithMessageIntegrity(username, password);
        if (signedBytes.empty() || signedBytes == message.Encode())
            continue;
        if (fingerprinted && !CBaseStunMessage::IsFingerprintValid(signedBytes))
            std::abort();
        if (message.Parse(signedBytes) <= 0 || !message.IsMessageIntegrityValid(username, password, realm))
            std::abort();
    }
    return 0;
}
