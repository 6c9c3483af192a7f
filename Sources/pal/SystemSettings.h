// What the engine takes from its environment: the web proxy and the place for log files. Read anew on each call, by
// any thread.
#pragma once

#include <cstdint>
#include <string>

// From https_proxy, else HTTPS_PROXY, else http_proxy; credentials in them are dropped. The port is in host order,
// and 0 when none is named. Without a proxy the host is empty.
void GetInternetSettingsProxy(std::string& host, uint16_t& port);

namespace PAL {

// Empty when the variable is not set.
std::string GetEnvironmentText(const char* name);
// $XDG_STATE_HOME, by default ~/.local/state; empty when the user has no home.
std::string GetStateDirectory();
// Creates the directory and its missing parents, for this user only. True when it was created.
bool CreatePrivateDirectory(const std::string& path);

} // namespace PAL
