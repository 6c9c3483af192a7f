// The TURN realm and nonce that a channel shares with the other channels of its store.
#include "channel/QvChannel.h"

#include "store/QvStunRealmNonce.h"
#include "stun/StunMessage.h"

void CQvChannel::SetRealmNonce(std::shared_ptr<CQvStunRealmNonce> realmNonce)
{
    PAL::Critical_Section lock(m_pMutex);
    m_Relay.realmNonce = std::move(realmNonce);
}

// Returns a shared pointer, so the object outlives a replacement by SetRealmNonce and is used
// without holding m_pMutex.
std::shared_ptr<CQvStunRealmNonce> CQvChannel::GetRealmNonce() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_Relay.realmNonce;
}

void CQvChannel::UpdateRealmNonceOnStaleNonce(const CBaseStunMessage& message)
{
    const auto shared = GetRealmNonce();
    uint32_t code = 0;
    // Other errors, 401 included, leave the shared values alone.
    if (!shared || !message.GetError(code) || code != EStunStaleNonce)
        return;

    std::string value;
    // Nonce and realm are replaced independently: an attribute that the response lacks keeps its
    // old value.
    if (message.GetAttribute(IsMsOcsMode() ? EStunMsNonce : EStunNonce, value))
        shared->SetNonce(value);
    if (message.GetAttribute(IsMsOcsMode() ? EStunMsRealm : EStunRealm, value))
        shared->SetRealm(value);
}
