#include "api/QorvaneInternal.h"

#include "Sources/log/Log.h"
#include "engine/QorvaneManager.h"

int32_t CQorvaneInternal::CreateSession(int32_t store, const CountedString* description, uintptr_t context)
{
    const ApiTrace trace("QV_CreateSession", 2);
    const auto manager = m_Manager.Acquire();
    return manager ? manager->CreateSession(store, description->ToString(), context) : -1;
}

bool CQorvaneInternal::ModifySession(int32_t session, const CountedString* description)
{
    const ApiTrace trace("QV_ModifySession", 2);
    const auto manager = m_Manager.Acquire();
    return manager && manager->ModifySession(session, description->ToString());
}

bool CQorvaneInternal::CloseSession(int32_t session)
{
    const ApiTrace trace("QV_CloseSession", 2);
    const auto manager = m_Manager.Acquire();
    return manager && manager->CloseSession(session);
}

bool CQorvaneInternal::IsSession(int32_t channel)
{
    const ApiTrace trace("QV_IsSession", 8);
    const auto manager = m_Manager.Acquire();
    return manager && manager->IsSession(channel);
}

CountedString* CQorvaneInternal::GetSessionDescription(int32_t session)
{
    const ApiTrace trace("QV_GetSessionDescription", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetSessionDescription(session)) : nullptr;
}

const SdpSessionInfo* CQorvaneInternal::MakeOffer(int32_t session)
{
    const ApiTrace trace("QV_MakeOffer", 2);
    const auto manager = m_Manager.Acquire();
    if (!manager)
        return nullptr;
    if (manager->IsBlockingModeEnabled(manager->GetServerStoreIdOfChannel(session)))
        return manager->MakeOffer(session);
    manager->MakeOfferAsync(session);
    return nullptr;
}

const SdpSessionInfo* CQorvaneInternal::MakeAnswer(int32_t session, const CountedString* remoteOffer,
                                                   const CountedString* peerId)
{
    const ApiTrace trace("QV_MakeAnswer", 2);
    const auto manager = m_Manager.Acquire();
    if (!manager)
        return nullptr;
    if (manager->IsBlockingModeEnabled(manager->GetServerStoreIdOfChannel(session)))
        return manager->MakeAnswer(session, remoteOffer->ToString(), peerId->ToString());
    manager->MakeAnswerAsync(session, remoteOffer->ToString(), peerId->ToString());
    return nullptr;
}

const SdpSessionInfo* CQorvaneInternal::GetSessionSDP(int32_t session)
{
    const ApiTrace trace("QV_GetSessionSDP", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? manager->GetSessionSDP(session) : nullptr;
}

void CQorvaneInternal::MarkSuccessAnswerSent(int32_t session)
{
    if (const auto manager = m_Manager.Acquire())
        manager->MarkSuccessAnswerSent(session);
}

bool CQorvaneInternal::ProcessAnswer(int32_t session, const CountedString* remoteSdp, bool isFinal,
                                     const CountedString* peerId)
{
    const ApiTrace trace("QV_ProcessAnswer", 2);
    const auto manager = m_Manager.Acquire();
    return manager && manager->ProcessAnswer(session, remoteSdp->ToString(), isFinal, peerId->ToString());
}

uint32_t CQorvaneInternal::GetSessionProperty(int32_t channel, int32_t property)
{
    const ApiTrace trace("QV_GetSessionProperty", 2);
    const auto manager = m_Manager.Acquire();
    return manager ? manager->GetSessionProperty(channel, property) : static_cast<uint32_t>(-1);
}

bool CQorvaneInternal::SetLocationProfile(int32_t session, uint32_t peerLocation, uint32_t selfLocation,
                                          uint32_t federation)
{
    const ApiTrace trace("QV_SetLocationProfile", 8);
    const auto manager = m_Manager.Acquire();
    return manager && manager->SetLocationProfile(session, peerLocation, selfLocation, federation);
}

bool CQorvaneInternal::SetSipIdentifier(int32_t session, const CountedString* callId, const CountedString* dialogId)
{
    const ApiTrace trace("QV_SetSipIdentifier", 8);
    const auto manager = m_Manager.Acquire();
    return manager && manager->SetSipIdentifier(session, callId->ToString(), dialogId->ToString());
}

void CQorvaneInternal::SetDefaultCandidatePreferenceOrder(const uint32_t* codes, int32_t count, bool updatedOfferPolicy)
{
    if (const auto manager = m_Manager.Acquire())
        manager->SetDefaultCandidatePreferenceOrder(codes, count, updatedOfferPolicy);
}

void CQorvaneInternal::ClearDefaultCandidatePreferenceOrder()
{
    if (const auto manager = m_Manager.Acquire())
        manager->ClearDefaultCandidatePreferenceOrder();
}
