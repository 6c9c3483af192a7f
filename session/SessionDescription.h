// The text with which an application names the media of a session, such as "audio 12 13;video 14 15".
// Plain values; any thread may parse one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SessionDescriptionEntry {
    std::string mediaName;
    std::vector<int32_t> channels; // in the order given, which may put RTCP first

    bool operator==(const SessionDescriptionEntry&) const = default;
};

using SessionDescription = std::vector<SessionDescriptionEntry>;

// Checks the syntax, and that no channel is named twice. Empty when the text breaks a rule or names nothing.
SessionDescription SplitSessionDescription(std::string_view text);
