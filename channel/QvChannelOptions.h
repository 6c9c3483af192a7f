// The numbered options of one channel, or the defaults that the channel table gives to new channels.
// Any thread may read or set them; reading takes no lock.
#pragma once

#include "Sources/pal/Lock.h"

#include <qorvane/ChannelOptions.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class QvChannelOptions {
public:
    QvChannelOptions();
    // The socket option and the reservation parameter are not inherited.
    QvChannelOptions(const QvChannelOptions& defaults);
    QvChannelOptions& operator=(const QvChannelOptions&) = delete;

    // The socket option's value is the address of a QvSocketOption; every other value is 32 bits wide.
    bool SetOption(int32_t option, intptr_t value);
    // The value as the application reads it; -1 for an option that cannot be read.
    int32_t GetOption(int32_t option) const;
    // The flag word of the connection report.
    uint32_t PackFlags() const;

    bool IsStunTurnOnlyProfile() const { return IsOn(EQvOptionProfileStunTurn); }
    bool UseServerReflexive() const { return IsOn(EQvOptionUseStun); }
    bool UseTurn() const { return IsOn(EQvOptionUseTurn); }
    bool UseHttpProxy() const { return IsOn(EQvOptionUseHttpProxy); }
    bool UseUPnP() const { return IsOn(EQvOptionUseUPnP); }
    int32_t GetKeepAliveSeconds() const { return m_Values[EQvOptionKeepAliveSeconds]; }
    bool SendSoftwareAttribute() const { return IsOn(EQvOptionSendSoftware); }
    bool AuthenticateBindingRequests() const { return IsOn(EQvOptionStunAuthentication); }
    // 0: use the relay at once. Negative: never fall back.
    int32_t GetNoDataTimeoutMs() const { return m_Values[EQvOptionNoDataTimeoutMs]; }
    // As it was set, whereas GetOption reads 1 whenever bandwidth management is on.
    bool IsMsOcsGathering() const { return IsOn(EQvOptionMsOcsUdpCandidates); }
    bool IsBandwidthManagementEnabled() const { return IsOn(EQvOptionBandwidthManagement); }
    int32_t GetReservationParameter() const { return m_Values[EQvOptionServiceQuality]; }
    bool IsMsOcsMode() const { return IsOn(EQvOptionMsOcsMode); }
    bool PollOnlySelectedSockets() const { return IsOn(EQvOptionPollSelectedSocketsOnly); }

    // Calls `use` with the socket option, when one has been set.
    void WithSocketOption(const std::function<void(const QvSocketOption&)>& use) const;

    // Changes that the application cannot make through SetOption.
    void DisableBandwidthManagement() { m_Values[EQvOptionBandwidthManagement] = 0; }
    void SetReservationMaximum(int32_t send, int32_t receive);

private:
    static constexpr size_t kOptionCount = EQvOptionPollSelectedSocketsOnly + 1;

    struct StoredSocketOption {
        int32_t level = 0;
        int32_t name = 0;
        std::vector<uint8_t> value;
    };

    bool IsOn(EQvChannelOption option) const { return m_Values[option] != 0; }
    void SelectProfile(int32_t profile);
    bool StoreSocketOption(const QvSocketOption* option);

    std::array<std::atomic<int32_t>, kOptionCount> m_Values{};
    mutable PAL::Mutex m_Mutex; // serialises changes, and guards m_SocketOption
    StoredSocketOption m_SocketOption;
};
