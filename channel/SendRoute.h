// Where one send of a channel goes and how it is wrapped. A plain value of the sending thread, made under no lock that
// outlasts its making, so that the send itself holds none.
#pragma once

#include "Sources/pal/IpPort.h"
#include "Sources/relay/ESocketTypes.h"

#include <memory>

class ESocket;

struct SendRoute {
    enum class Kind {
        Tcp,     // a tcp channel's connection
        Tls,     // a tls channel's connection
        IcePair, // the check that carries media
        NonIce,  // any other channel's own socket
    };

    Kind kind;
    std::shared_ptr<ESocket> socket; // null when the channel has none to send on
    IpPortPair destination;
    TurnSendOptions options;
};
