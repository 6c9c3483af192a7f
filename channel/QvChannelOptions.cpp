/*
 * Keeps a channel's settings in an array of atomics indexed by option number. SetOption decides
 * for each option whether and in what form a value is stored, and choosing a profile overwrites a
 * whole group of options. SetOption, copying and PackFlags hold the mutex, so they do not meet a
 * half-applied profile; GetOption reads single values without it and may see one in the middle of
 * a change. The socket option has a variable length, so it lives outside the array and is read and
 * written under the mutex.
 */
#include "channel/QvChannelOptions.h"

#include <algorithm>

namespace {

constexpr int32_t kDefaultKeepAliveSeconds = 15;
constexpr int32_t kDefaultTurnBandwidth = 86;
constexpr int32_t kDefaultNoDataTimeoutMs = 5000;
constexpr int32_t kUnreadable = -1;

// The options that a profile sets, and each profile's values for them.
constexpr std::array kProfileOptions{
    EQvOptionUseStun,      EQvOptionUseTurn,          EQvOptionUseHttpProxy, EQvOptionUseUPnP,
    EQvOptionTurnEvenPort, EQvOptionTurnDontFragment, EQvOptionSendSoftware, EQvOptionStunAuthentication,
    EQvOptionReportFlagB};
// SelectProfile indexes the rows by the profile's option number and the columns by position in
// kProfileOptions, so neither order may change alone. A row that is too short still compiles and
// is filled with zeros.
constexpr std::array<int32_t, kProfileOptions.size()> kProfileValues[] = {
    {1, 1, 0, 0, 0, 0, 1, 0, 0}, // STUN and TURN only
    {1, 1, 1, 1, 0, 0, 1, 1, 1}, // all paths
    {0, 0, 0, 0, 0, 0, 0, 1, 1}, // custom
};

struct FlagField {
    EQvChannelOption option;
    int shift;
};
// PackFlags shifts these values without masking them, so an option listed here must hold 0 or 1.
// Bits 8 to 10 are left free for the keep-alive bucket.
constexpr FlagField kFlagFields[] = {
    {EQvOptionProfileStunTurn, 0},   {EQvOptionProfileAllPaths, 1}, {EQvOptionProfileCustom, 2},
    {EQvOptionUseStun, 3},           {EQvOptionUseTurn, 4},         {EQvOptionUseHttpProxy, 5},
    {EQvOptionUseUPnP, 6},           {EQvOptionReportFlagA, 7},     {EQvOptionTurnEvenPort, 12},
    {EQvOptionTurnDontFragment, 14}, {EQvOptionSendSoftware, 15},   {EQvOptionStunAuthentication, 16},
    {EQvOptionReportFlagB, 17},
};
constexpr int kKeepAliveBucketShift = 8;

// Counts the bucket starts that are not above `seconds`: 0 gives 0, 15 gives 2, and 86400 or more
// gives 7, the most that three bits hold.
uint32_t KeepAliveBucket(int32_t seconds)
{
    constexpr std::array kBucketStarts{1, 10, 60, 300, 1800, 7200, 86400};
    return std::upper_bound(kBucketStarts.begin(), kBucketStarts.end(), seconds) - kBucketStarts.begin();
}

} // namespace

QvChannelOptions::QvChannelOptions()
{
    SelectProfile(EQvOptionProfileAllPaths);
    // Must follow SelectProfile, whose row for all paths turns the proxy on.
    m_Values[EQvOptionUseHttpProxy] = 0;
    m_Values[EQvOptionKeepAliveSeconds] = kDefaultKeepAliveSeconds;
    m_Values[EQvOptionTurnBandwidth] = kDefaultTurnBandwidth;
    m_Values[EQvOptionNoDataTimeoutMs] = kDefaultNoDataTimeoutMs;
    m_Values[EQvOptionPollSelectedSocketsOnly] = 1;
}

QvChannelOptions::QvChannelOptions(const QvChannelOptions& defaults)
{
    PAL::Critical_Section lock(defaults.m_Mutex);
    for (size_t option = 0; option < kOptionCount; ++option)
        m_Values[option] = defaults.m_Values[option].load();
    m_Values[EQvOptionServiceQuality] = 0;
}

bool QvChannelOptions::SetOption(int32_t option, intptr_t wideValue)
{
    PAL::Critical_Section lock(m_Mutex);
    // The socket option must use `wideValue` instead, since this cast would cut a 64-bit address
    // in half.
    const auto value = static_cast<int32_t>(wideValue);
    const auto store = [&](int32_t stored) {
        m_Values[option] = stored;
        return true;
    };

    switch (option) {
    case EQvOptionProfileStunTurn:
    case EQvOptionProfileAllPaths:
    case EQvOptionProfileCustom:
        // Zero is refused: a profile is left only by choosing another, so one of the three stays
        // selected.
        if (value != 0)
            SelectProfile(option);
        return value != 0;
    case EQvOptionUseStun:
    case EQvOptionUseTurn:
    case EQvOptionUseHttpProxy:
    case EQvOptionUseUPnP:
    case EQvOptionTurnDontFragment:
    case EQvOptionSendSoftware:
    case EQvOptionStunAuthentication:
    case EQvOptionReportFlagB: return IsOn(EQvOptionProfileCustom) && store(value != 0);
    case EQvOptionTurnEvenPort: return IsOn(EQvOptionProfileCustom);
    case EQvOptionKeepAliveSeconds: return store(std::max(value, 0));
    case EQvOptionReportFlagA: return store(value != 0);
    case EQvOptionTurnBandwidth: return store(value > 0 ? value : kDefaultTurnBandwidth);
    case EQvOptionSocketOption: return StoreSocketOption(reinterpret_cast<const QvSocketOption*>(wideValue));
    case EQvOptionNoDataTimeoutMs: return store(value);
    case EQvOptionMsOcsUdpCandidates:
    case EQvOptionMsOcsMode:
    case EQvOptionPollSelectedSocketsOnly: return store(value == 1);
    case EQvOptionBandwidthManagement:
        // The value is the minimum send bandwidth, and the option itself becomes a mere flag: 300
        // stores 300 there and 1 here. The minimum goes first, so a reader without the lock that
        // sees the flag turn on finds it in place. Zero or less reports success but does not
        // switch the feature off.
        if (value > 0) {
            m_Values[EQvOptionMinSendBandwidth] = value;
            store(1);
        }
        return true;
    case EQvOptionMinSendBandwidth:
    case EQvOptionMaxSendBandwidth:
    case EQvOptionMinReceiveBandwidth:
    case EQvOptionMaxReceiveBandwidth:
    case EQvOptionHostSendBandwidth:
    case EQvOptionHostReceiveBandwidth:
    case EQvOptionRelaySendBandwidth:
    // A value below 1 is accepted but ignored, and the old limit stays.
    case EQvOptionRelayReceiveBandwidth: return value < 1 || store(value);
    case EQvOptionServiceQuality: return value > 0 && store(value);
    default: return false;
    }
}

int32_t QvChannelOptions::GetOption(int32_t option) const
{
    switch (option) {
    case EQvOptionSocketOption:
    case EQvOptionServiceQuality:
    case EQvOptionUpdateBandwidth: return kUnreadable;
    case EQvOptionMsOcsUdpCandidates: return IsBandwidthManagementEnabled() || IsMsOcsGathering();
    case EQvOptionBandwidthManagement:
    case EQvOptionMsOcsMode: return m_Values[option] != 0 ? 1 : kUnreadable;
    // The cast turns a negative number into a huge one, so a single comparison rejects both ends
    // of the range.
    default: return static_cast<size_t>(option) < kOptionCount ? m_Values[option].load() : kUnreadable;
    }
}

uint32_t QvChannelOptions::PackFlags() const
{
    PAL::Critical_Section lock(m_Mutex);
    // With the constructor's defaults the result is 0x3825A: 0x200 for 15 seconds, the rest from
    // the flags.
    uint32_t flags = KeepAliveBucket(GetKeepAliveSeconds()) << kKeepAliveBucketShift;
    for (const FlagField& field : kFlagFields)
        flags |= static_cast<uint32_t>(m_Values[field.option]) << field.shift;
    return flags;
}

void QvChannelOptions::WithSocketOption(const std::function<void(const QvSocketOption&)>& use) const
{
    // Works on a copy so that `use` runs without the mutex and may set options itself. The pointer
    // it receives is valid only during the call.
    StoredSocketOption option;
    {
        PAL::Critical_Section lock(m_Mutex);
        option = m_SocketOption;
    }
    if (!option.value.empty())
        use({option.level, option.name, option.value.data(), static_cast<int32_t>(option.value.size())});
}

void QvChannelOptions::SetReservationMaximum(int32_t send, int32_t receive)
{
    m_Values[EQvOptionMaxSendBandwidth] = send;
    m_Values[EQvOptionMaxReceiveBandwidth] = receive;
}

void QvChannelOptions::SelectProfile(int32_t profile)
{
    // Choosing the current profile again keeps later changes: on a new object, all paths leaves
    // the proxy off, but going to another profile and back turns it on. Custom is exempt and
    // returns to its row each time.
    if (profile != EQvOptionProfileCustom && m_Values[profile] != 0)
        return;
    for (const int32_t each : {EQvOptionProfileStunTurn, EQvOptionProfileAllPaths, EQvOptionProfileCustom})
        m_Values[each] = each == profile;
    for (size_t i = 0; i < kProfileOptions.size(); ++i)
        m_Values[kProfileOptions[i]] = kProfileValues[profile][i];
}

bool QvChannelOptions::StoreSocketOption(const QvSocketOption* option)
{
    if (option == nullptr)
        return false;
    // The bytes are copied, so the caller may free them afterwards. An empty value still counts as
    // success and leaves the stored option alone.
    if (option->value != nullptr && option->length > 0) {
        const auto* bytes = static_cast<const uint8_t*>(option->value);
        m_SocketOption = {option->level, option->name, {bytes, bytes + option->length}};
    }
    return true;
}
