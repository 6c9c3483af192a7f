/*
 * Turns SDP text into per-medium line lists and an address table when the object is made, so that
 * later questions are answered without any lookup. The constructor splits the text first: each m=
 * line opens a section, and the lines kept after it go there, while those before the first m= line
 * become session lines. Only then can host names be resolved, because they are taken from the
 * candidate lines of the finished sections.
 */
#include "ice/IceRemoteSdp.h"

#include "ice/IceUtil.h"
#include "store/QvStoreInterfaces.h"

#include <algorithm>
#include <utility>

namespace {

// Returns views into the caller's text, so they last no longer than it does. Text after the last
// '\n' is returned whole and leaves the rest empty, which ends the loop in Split.
std::string_view TakeLine(std::string_view& rest)
{
    const size_t end = rest.find('\n');
    if (end == rest.npos)
        return std::exchange(rest, {});
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// A connection line, an attribute with a name and a value, or the one flag attribute that ICE reads.
std::optional<IceRemoteSdp::Line> ReadLine(std::string_view text)
{
    if (text.starts_with("c="))
        return IceRemoteSdp::Line{std::string(text), "c=", {}};
    if (text == "a=ice-lite")
        return IceRemoteSdp::Line{std::string(text), "ice-lite", {}};
    if (!text.starts_with("a="))
        return std::nullopt;
    const std::string_view attribute = text.substr(2);
    // Starting at 1 rules out an empty name. "a=mid:0" gives "mid" and "0", while "a=sendrecv" has
    // no colon and "a=mid:" has no value, so both are dropped.
    const size_t colon = attribute.find(':', 1);
    if (colon == attribute.npos || colon + 1 == attribute.size())
        return std::nullopt;
    return IceRemoteSdp::Line{std::string(text), std::string(attribute.substr(0, colon)),
                              std::string(attribute.substr(colon + 1))};
}

bool HasCandidateLine(const IceRemoteSdp::MediaSection& section)
{
    return std::any_of(section.lines.begin(), section.lines.end(),
                       [](const auto& line) { return line.name == "candidate"; });
}

} // namespace

IceRemoteSdp::IceRemoteSdp(std::string text, DnsServiceProviderInterface* dnsServiceProvider,
                           const PAL::AbortSignalPtr& abort)
    : m_sText(std::move(text))
{
    Split();
    if (dnsServiceProvider)
        ResolveCandidates(*dnsServiceProvider, abort);
}

std::optional<uint32_t> IceRemoteSdp::FindAddress(const std::string& host) const
{
    const auto found = m_addresses.find(host);
    return found == m_addresses.end() ? std::nullopt : std::optional(found->second);
}

bool IceRemoteSdp::IndicatesIce() const
{
    // A section whose m= line cannot be read is judged by the port of the last one that could.
    bool refused = false;
    for (const MediaSection& section : m_mediaSections) {
        if (!section.name.empty())
            refused = section.port == 0;
        if (!refused && !HasCandidateLine(section))
            return false;
    }
    // SDP whose media are all refused still counts as ICE; SDP without an m= line does not.
    return !m_mediaSections.empty();
}

void IceRemoteSdp::Split()
{
    std::map<std::string, int> serials;
    for (std::string_view rest = m_sText; !rest.empty();) {
        const std::string_view text = TakeLine(rest);
        if (text.starts_with("m=")) {
            // The section is added even if its m= line cannot be read, so the lines that follow do
            // not end up in the section before. Two audio lines get the serials 1 and 2.
            MediaSection& section = m_mediaSections.emplace_back();
            if (const auto media = IceParseMediaLine(text))
                section = {media->name, ++serials[media->name], media->port, {}};
        } else if (auto line = ReadLine(text)) {
            (m_mediaSections.empty() ? m_sessionLines : m_mediaSections.back().lines).push_back(std::move(*line));
        }
    }
}

void IceRemoteSdp::ResolveCandidates(DnsServiceProviderInterface& provider, const PAL::AbortSignalPtr& abort)
{
    const auto resolve = [&](const std::string& host) {
        // Each name is looked up once, however many candidates carry it. A failed lookup is not
        // repeated either, as its 0 is stored.
        if (!host.empty() && !m_addresses.contains(host))
            m_addresses[host] = provider.LookupIPv4Address(host, abort);
    };
    for (const MediaSection& section : m_mediaSections) {
        for (const Line& line : section.lines) {
            if (const auto candidate =
                    line.name == "candidate" ? IceParseMediaCandidateLine(line.text) : std::nullopt) {
                resolve(candidate->address);
                resolve(candidate->relatedAddress);
            }
        }
    }
}
