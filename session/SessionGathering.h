// Gets a session's channels ready for an SDP: candidates, ICE credentials and predicted ports.
// Runs on the builder's thread, which holds the session's build mutex and no other lock.
#pragma once

class CSession;

// Blocks until every channel has finished, or the session closes.
void GatherSessionCandidates(CSession& session);
