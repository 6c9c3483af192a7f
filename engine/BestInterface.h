// Tells when the process-wide best interface for TURN has become unusable. The manager asks after an address change and
// for each new store; any thread may call it.
#pragma once

class CQvNetworkInterfaces;

// True when an address has been chosen and is not in the list, so that new sockets must not be bound to it.
bool HasBestInterfaceVanished(const CQvNetworkInterfaces& interfaces);
