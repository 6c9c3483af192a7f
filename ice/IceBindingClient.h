// A Binding client set up for one component's checks and answers. A local object of the thread that needs it.
#pragma once

#include "Sources/relay/StunBindingClient.h"
#include "ice/IceCheckCandidatePair.h"

enum class EIceMessageForm {
    Standard,
    // With IMPLEMENTATION-VERSION, for MS-ICE2 peers.
    Ms,
};

class IceBindingClient final : public CStunBindingClient {
public:
    IceBindingClient(const IceCheckSettings& settings, const IceCredentials& local, const IceCredentials& remote)
    {
        m_bMsIce2 = settings.msOcs;
        SetIceMode(true);
        SetFingerprintEnabled(settings.fingerprint);
        SetLocalUsernamePassword(local.userFrag, local.password);
        SetUsernamePassword(remote.userFrag, remote.password);
    }
};

// The result points into the settings.
inline IceAgentParams DescribeAgent(const IceCheckSettings& settings, bool controlling, EIceMessageForm form)
{
    return {settings.mediaComponentId, settings.tieBreaker, controlling, settings.software,
            form == EIceMessageForm::Ms};
}
