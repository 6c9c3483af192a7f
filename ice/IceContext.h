// What the ICE objects of one call share. The CSession makes one and hands it to each of its IceSessions.
#pragma once

#include <memory>
#include <vector>

class CQvScheduler;
class CQvSharedObjects;
class CStunTransaction;
namespace PAL {
class Mutex;
class PollArray;
} // namespace PAL

struct IceContext {
    // The session's ICE mutex.
    std::shared_ptr<PAL::Mutex> pMutex;
    // The session's own scheduler and poll set, which its ICE thread serves.
    std::shared_ptr<CQvScheduler> pScheduler;
    std::shared_ptr<PAL::PollArray> pPollArray;
    std::shared_ptr<CQvSharedObjects> pSharedObjects;

    // Under the ICE mutex. Checks share TCP sockets, and a socket can dial only one peer at a time.
    std::vector<std::weak_ptr<CStunTransaction>> connectingTransactions{};
};

using IceContextPtr = std::shared_ptr<IceContext>;
