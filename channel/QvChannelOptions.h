// The numbered options of one channel, or the defaults that the channel table gives to new channels.
// Any thread may read or set them; reading takes no lock.
#pragma once

#include "Sources/pal/Lock.h"

#include <qorvane/Qorvane.h>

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

    bool IsStunTurnOnlyProfile() const;
    bool UseServerReflexive() const;
    bool UseTurn() const;
    bool UseHttpProxy() const;
    bool UseUPnP() const;
    int32_t GetKeepAliveSeconds() const;
    bool SendSoftwareAttribute() const;
    bool AuthenticateBindingRequests() const;
    // 0: use the relay at once. Negative: never fall back.
    int32_t GetNoDataTimeoutMs() const;
    // As it was set, whereas GetOption reads 1 whenever bandwidth management is on.
    bool IsMsOcsGathering() const;
    bool IsBandwidthManagementEnabled() const;
    int32_t GetReservationParameter() const;
    bool IsMsOcsMode() const;
    bool PollOnlySelectedSockets() const;

    // Calls `use` with the socket option, when one has been set.
    void WithSocketOption(const std::function<void(const QvSocketOption&)>& use) const;

    // Changes that the application cannot make through SetOption.
    void DisableBandwidthManagement();
    void SetReservationMaximum(int32_t send, int32_t receive);

private:
    static constexpr size_t kOptionCount = 31;

    struct StoredSocketOption {
        int32_t level = 0;
        int32_t name = 0;
        std::vector<uint8_t> value;
    };

    bool SelectProfile(int32_t profile);
    bool StoreSocketOption(const QvSocketOption* option);

    std::array<std::atomic<int32_t>, kOptionCount> m_Values{};
    mutable PAL::Mutex m_Mutex; // serialises changes, and guards m_SocketOption
    StoredSocketOption m_SocketOption;
};
