#include "store/QvPortRanges.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Lock.h"
#include "Sources/transport/HttpNetwork.h"

namespace {

constexpr QvPortRange kDefaultInternalRange = {1100, 65000};
constexpr int kHighestSettablePort = 65534;

struct TransportRanges {
    const char* conflictText;
    QvPortRange internal;
    QvPortRange media = {-1, -1};
};

struct Ranges {
    PAL::Mutex mutex;
    TransportRanges udp = {"UDP port range conflicts with internal port range", kDefaultInternalRange};
    TransportRanges tcp = {"TCP port Range conflicts with internal port range"};

    TransportRanges* Find(std::string_view transport)
    {
        return transport == "udp" ? &udp : transport == "tcp" ? &tcp : nullptr;
    }

    // The proxy tunnel lies in a lower layer and keeps a copy of its own.
    void PublishInternalTcp() const { HttpNetwork::SetInternalTcpPortRange(tcp.internal.bottom, tcp.internal.top); }
};

// Never destroyed: an engine thread may still bind a socket while the process exits.
Ranges& GetRanges()
{
    static Ranges& ranges = *new Ranges;
    return ranges;
}

QvPortRange Read(const QvPortRange& range)
{
    PAL::Critical_Section lock(GetRanges().mutex);
    return range;
}

bool IsWellFormed(QvPortRange range)
{
    return range.IsSet() && range.bottom <= range.top && range.top <= kHighestSettablePort;
}

// Only the ends count: a range that encloses the other is allowed.
bool Overlaps(QvPortRange range, QvPortRange other)
{
    return other.Contains(range.bottom) || other.Contains(range.top);
}

// The larger side that the cut leaves; the whole range when it would leave nothing.
QvPortRange CutOut(QvPortRange range, QvPortRange cut)
{
    const bool keepUpperSide = cut.bottom - range.bottom <= range.top - cut.top;
    const QvPortRange rest =
        keepUpperSide ? QvPortRange{cut.top + 1, range.top} : QvPortRange{range.bottom, cut.bottom - 1};
    return rest.bottom <= rest.top ? rest : range;
}

} // namespace

QvPortRange QvPortRanges::GetInternalUdp()
{
    return Read(GetRanges().udp.internal);
}

QvPortRange QvPortRanges::GetInternalTcp()
{
    return Read(GetRanges().tcp.internal);
}

QvPortRange QvPortRanges::GetMediaUdp()
{
    return Read(GetRanges().udp.media);
}

QvPortRange QvPortRanges::GetMediaTcp()
{
    return Read(GetRanges().tcp.media);
}

bool QvPortRanges::SetInternal(QvPortRange range, std::string_view transport)
{
    Ranges& all = GetRanges();
    TransportRanges* ranges = all.Find(transport);
    if (!IsWellFormed(range) || !ranges)
        return false;

    PAL::Critical_Section lock(all.mutex);
    if (Overlaps(range, ranges->media)) {
        Log(1, "CQvServerInfoManage::SetPortRange() Range conflicts with media port range");
        return false;
    }
    ranges->internal = range;
    all.PublishInternalTcp();
    return true;
}

bool QvPortRanges::SetMedia(QvPortRange range, std::string_view transport)
{
    if (!IsWellFormed(range))
        return false;
    Ranges& all = GetRanges();
    TransportRanges* ranges = all.Find(transport);
    if (!ranges) {
        Log(1, "@ CQvServerInfoManage::SetMediaPortRange() # neither UDP nor TCP");
        return false;
    }

    PAL::Critical_Section lock(all.mutex);
    if (Overlaps(range, ranges->internal)) {
        if (ranges->internal != kDefaultInternalRange) {
            Log(1, "@ CQvServerInfoManage::SetMediaPortRange() # ", ranges->conflictText);
            return false;
        }
        ranges->internal = CutOut(ranges->internal, range);
        all.PublishInternalTcp();
    }
    ranges->media = range;
    return true;
}
