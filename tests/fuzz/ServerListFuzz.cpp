// The server-list text, which comes from the application and, as candidate addresses, from the peer.
#include "Sources/pal/ByteOrder.h"
#include "store/QVWUtil.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view list = PAL::AsText({data, size});
    const int count = GetServerCount(list);
    ParseServerEntry(GetServer(list, count / 2));
    FindServerByLabel(list, "relay");
    if (GetServerCount(MergeServerLists(list, "")) > count)
        std::abort();
    // Whatever a field holds, it stays within its entry.
    if (GetServerCount(SetServerHost("public a 1 udp;", list)) > 1 || GetServerCount(SetServerLabel(list, list)) > 1)
        std::abort();
    return 0;
}
