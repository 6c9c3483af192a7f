#include "Sources/pal/SystemSettings.h"

#include "Sources/text/TextUtil.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadProxySetting()
{
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy"}) {
        std::string value = TrimWhitespace(PAL::GetEnvironmentText(name));
        if (!value.empty())
            return value;
    }
    return {};
}

// From a list such as "http=a:80;https=b:443"; anything else is one entry.
std::string_view SelectEntry(std::string_view setting)
{
    for (const std::string_view prefix : {"https=", "http="}) {
        const size_t start = setting.find(prefix);
        if (start == 0 || (start != setting.npos && setting[start - 1] == ';')) {
            setting.remove_prefix(start + prefix.size());
            return setting.substr(0, setting.find(';'));
        }
    }
    return setting;
}

// "host:port" of "scheme://user:password@host:port/path", where all around it is optional.
std::string_view GetAuthority(std::string_view url)
{
    if (const size_t at = url.rfind('@'); at != url.npos)
        url.remove_prefix(at + 1);
    else if (const size_t slashes = url.find("://"); slashes != url.npos)
        url.remove_prefix(slashes + 3);
    return url.substr(0, url.find('/'));
}

std::string GetHomeDirectory()
{
    if (std::string home = PAL::GetEnvironmentText("HOME"); home.starts_with('/'))
        return home;
    passwd entry{};
    passwd* pFound = nullptr;
    char buffer[4096];
    getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &pFound);
    return pFound ? pFound->pw_dir : "";
}

} // namespace

void GetInternetSettingsProxy(std::string& host, uint16_t& port)
{
    const std::string setting = ReadProxySetting();
    const std::string_view authority = GetAuthority(SelectEntry(setting));
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    uint32_t number = 0;
    const bool bHasPort = colon != authority.npos && ParseDecimal(number, authority.substr(colon + 1));
    port = bHasPort && number <= UINT16_MAX ? static_cast<uint16_t>(number) : 0;
}

namespace PAL {

std::string GetEnvironmentText(const char* name)
{
    // A privileged host must not let its caller choose where it writes or connects.
    const char* value = secure_getenv(name);
    return value ? value : "";
}

std::string GetStateDirectory()
{
    if (std::string directory = GetEnvironmentText("XDG_STATE_HOME"); directory.starts_with('/'))
        return directory;
    const std::string home = GetHomeDirectory();
    return home.empty() ? home : home + "/.local/state";
}

bool CreatePrivateDirectory(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != path.npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), S_IRWXU);
    return mkdir(path.c_str(), S_IRWXU) == 0;
}

} // namespace PAL
