/*
 * Holds the local candidates, credentials, tie-breaker and stream link of one component behind a
 * single mutex, and hands out copies so that callers work without it. Most searches run on a
 * snapshot of the candidate list after the lock is released. The component id, the foundation
 * counter and the confirmed flag are atomics outside the mutex. The controller role is not stored
 * here but passed on to the channel.
 */
#include "ice/IceComponentLocalInfoManagerImpl.h"

#include "Sources/log/Log.h"
#include "channel/QvChannel.h"
#include "ice/IceCandidateList.h"
#include "ice/IceUtil.h"
#include "session/MediaStream.h"

IceComponentLocalInfoManagerImpl::IceComponentLocalInfoManagerImpl(CQvChannel& channel, std::string tieBreaker)
    : m_channel(channel), m_sTieBreaker(std::move(tieBreaker))
{}

bool IceComponentLocalInfoManagerImpl::AddLocalCandidate(const CandidatePtr& candidate)
{
    PAL::Critical_Section lock(m_mutex);
    return InsertCandidate(m_localCandidates, candidate);
}

std::vector<CandidatePtr> IceComponentLocalInfoManagerImpl::GetLocalCandidates() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_localCandidates;
}

CandidatePtr IceComponentLocalInfoManagerImpl::GetLocalCandidate(IpPortPair address,
                                                                 ECandidateTransport transport) const
{
    // The search runs on a copy, so the candidate found may have left the list by the time it is
    // returned. The shared pointer still keeps it alive.
    return FindCandidate(GetLocalCandidates(), address, transport);
}

// Several candidates can share an IP, for example one for UDP and one for TCP. The first in list
// order wins.
CandidatePtr IceComponentLocalInfoManagerImpl::GetLocalCandidateByIp(uint32_t ip) const
{
    return FindFirst(GetLocalCandidates(),
                     [&](const CCandidate& candidate) { return candidate.GetAddrPort().m_u32Ip == ip; });
}

CandidatePtr IceComponentLocalInfoManagerImpl::GetLocalCandidateByTypeAndTransport(ECandidateType type,
                                                                                   ECandidateTransport transport) const
{
    return FindFirst(GetLocalCandidates(), [&](const CCandidate& candidate) {
        return candidate.GetType() == type && candidate.GetTransport() == transport;
    });
}

CandidatePtr IceComponentLocalInfoManagerImpl::GetLocalCandidateByIndex(size_t index) const
{
    // The size test and the read need the same list, so both happen under one lock. An index past
    // the end gives null.
    PAL::Critical_Section lock(m_mutex);
    return index < m_localCandidates.size() ? m_localCandidates[index] : nullptr;
}

CandidatePtr IceComponentLocalInfoManagerImpl::GetLocalCandidateByFoundation(const std::string& foundation) const
{
    return FindFirst(GetLocalCandidates(),
                     [&](const CCandidate& candidate) { return candidate.GetFoundation() == foundation; });
}

void IceComponentLocalInfoManagerImpl::ClearLocalCandidates()
{
    // A candidate can hold the last reference to its socket, which must not close under a leaf lock.
    std::vector<CandidatePtr> dropped;
    // Declared after the dropped vector, so it is destroyed first: the mutex is already free when
    // the candidates are released.
    PAL::Critical_Section lock(m_mutex);
    dropped.swap(m_localCandidates);
    // The next gathering numbers from the start again, as the other component of its medium will.
    m_u32NextFoundation = 1;
}

std::string IceComponentLocalInfoManagerImpl::GetTieBreaker() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_sTieBreaker;
}

void IceComponentLocalInfoManagerImpl::SetTieBreaker(std::string tieBreaker)
{
    PAL::Critical_Section lock(m_mutex);
    m_sTieBreaker = std::move(tieBreaker);
}

std::string IceComponentLocalInfoManagerImpl::GetLocalUserFrag() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_sLocalUserFrag;
}

std::string IceComponentLocalInfoManagerImpl::GetLocalPassword() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_sLocalPassword;
}

void IceComponentLocalInfoManagerImpl::SetUserFragAndPassword(std::string userFrag, std::string password)
{
    PAL::Critical_Section lock(m_mutex);
    m_sLocalUserFrag = std::move(userFrag);
    m_sLocalPassword = std::move(password);
}

void IceComponentLocalInfoManagerImpl::GenerateUserFragAndPassword(int tcpFirewallType, int udpFirewallType)
{
    const bool msOcs = m_channel.IsMsOcsMode();
    // The mode is read once so that both strings are made for the same one. They are generated
    // before SetUserFragAndPassword takes the lock.
    SetUserFragAndPassword(IceGenerateUserFrag(msOcs), IceGeneratePassword(tcpFirewallType, udpFirewallType, msOcs));
}

void IceComponentLocalInfoManagerImpl::SetController(bool controller)
{
    m_channel.SetController(controller);
}

std::shared_ptr<CMediaStream> IceComponentLocalInfoManagerImpl::GetMediaStream() const
{
    PAL::Critical_Section lock(m_mutex);
    // The weak link does not keep the stream alive, so the result is also null once the stream has
    // been destroyed.
    return m_pMediaStream.lock();
}

void IceComponentLocalInfoManagerImpl::SetMediaStream(std::weak_ptr<CMediaStream> stream)
{
    PAL::Critical_Section lock(m_mutex);
    m_pMediaStream = std::move(stream);
}

void IceComponentLocalInfoManagerImpl::RemoveFromMediaStream(int32_t channelId)
{
    // GetMediaStream has released the mutex before Remove runs, which keeps this lock a leaf. The
    // returned pointer holds the stream for the length of the call.
    if (const auto stream = GetMediaStream())
        stream->Remove(channelId);
}

void IceComponentLocalInfoManagerImpl::LogIce(int level, const std::string& text) const
{
    Log(level, m_channel.GetName(), " ice: ", text);
}
