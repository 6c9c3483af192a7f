#include "session/SessionDescription.h"

#include "Sources/text/TextUtil.h"

#include <limits>
#include <set>

SessionDescription SplitSessionDescription(std::string_view text)
{
    SessionDescription entries;
    std::set<uint32_t> seen;
    for (const std::string& piece : SplitString(text, ";")) {
        const std::vector<std::string> fields = SplitString(piece, " \t\r\n");
        if (fields.size() != 2 && fields.size() != 3)
            return {};

        SessionDescriptionEntry entry{fields.front(), {}};
        for (auto field = fields.begin() + 1; field != fields.end(); ++field) {
            uint32_t number = 0;
            if (!ParseDecimal(number, *field) || number > std::numeric_limits<int32_t>::max() ||
                !seen.insert(number).second)
                return {};
            entry.channels.push_back(static_cast<int32_t>(number));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}
