// The TURN realm and nonce that a store and its channels last learnt.
// Shared by the store and its channels; any thread may call it. Its mutex is a leaf.
#pragma once

#include <string>

#include "Sources/pal/Lock.h"

class CQvStunRealmNonce {
public:
    void SetRealm(const std::string& realm);
    std::string GetRealm() const;
    void SetNonce(const std::string& nonce);
    std::string GetNonce() const;

private:
    mutable PAL::Mutex m_mutex;
    std::string m_sRealm;
    std::string m_sNonce;
};
