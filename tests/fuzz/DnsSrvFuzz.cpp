// SRV names, and the SRV replies of a name server.
#include "Sources/pal/ByteOrder.h"
#include "dnslookuplib/DnsSrv.h"

#include <algorithm>
#include <cstdlib>

// Splits the input as an SRV name, then parses the same bytes as a reply for _x._udp, and aborts
// if the ordered records are not in ascending priority.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SplitSrvName(PAL::AsText({data, size}));
    std::vector<DnsSrvRecord> records = ParseSrvReply({data, size}, "_x._udp").records;
    OrderSrvRecords(records);
    if (!std::is_sorted(records.begin(), records.end(),
                        [](const auto& a, const auto& b) { return a.priority < b.priority; }))
        std::abort();
    return 0;
}
