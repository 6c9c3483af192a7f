// What only the binding, connecting and gathering code of a channel remembers.
// Owned by the channel; guarded by its m_pMutex unless a member says otherwise.
#pragma once

struct QvChannelConnectState {};
