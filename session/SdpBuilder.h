// Builds a session's offer or answer. The caller holds the session's build mutex and no other lock.
// Both give null on failure, and leave it to the caller to hand the record to the session.
#pragma once

#include "session/DefaultCandidate.h"

#include <memory>

class CSession;
class SdpRecord;

using SdpRecordPtr = std::shared_ptr<const SdpRecord>;

// With ICE. Blocks while the media whose checks have not started gather their candidates, or until the session closes.
SdpRecordPtr BindSession(CSession& session, bool isOffer, const CandidatePreferenceOrder& order);
// For a peer without ICE, from the addresses that the connected channels use.
SdpRecordPtr MakeNonIceSDP(CSession& session);
