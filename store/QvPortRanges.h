// The process-wide ranges from which sockets take their local ports: internal ones for the engine's own sockets,
// media ones for those of channels. They outlive every engine; any thread may read and set them.
#pragma once

#include <string_view>

// Ports in host order, both ends included. The socket factories bind to any free port when given an unset range.
struct QvPortRange {
    int bottom = 0;
    int top = 0;

    bool IsSet() const { return bottom >= 1 && top >= 1; }
    bool Contains(int port) const { return port >= bottom && port <= top; }
    bool operator==(const QvPortRange&) const = default;
};

class QvPortRanges {
public:
    static QvPortRange GetInternalUdp(); // 1100..65000 until set
    static QvPortRange GetInternalTcp(); // 0..0 until set
    static QvPortRange GetMediaUdp();    // -1..-1 until set
    static QvPortRange GetMediaTcp();    // -1..-1 until set

    // `transport` is exactly "udp" or "tcp". A refused range changes nothing.
    static bool SetInternal(QvPortRange range, std::string_view transport);
    // An internal range that is still the default gives way to an overlapping media range.
    static bool SetMedia(QvPortRange range, std::string_view transport);
};
