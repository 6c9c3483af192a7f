// The network of the call tests, with its servers, and phones that are set up as an application there would do it.
#pragma once

#include "tests/support/Call.h"

#include <gmock/gmock.h>

namespace test {

class CallNetwork {
public:
    explicit CallNetwork(const CoturnSettings& settings = {}) : coturn(network, settings) {}

    /// Two engines on new hosts, once both have detected their connectivity.
    std::pair<Engine&, Engine&> AddPhones(Nat firstNat, Nat secondNat)
    {
        Engine& first = m_engines.emplace_back(network.AddHost(firstNat));
        Engine& second = m_engines.emplace_back(network.AddHost(secondNat));
        // Side by side, because detection is slow where UDP is blocked.
        const std::jthread other([&] { Prepare(second, secondNat); });
        Prepare(first, firstNat);
        return {first, second};
    }

    void Prepare(Engine& engine, Nat nat)
    {
        if (nat == Nat::ProxyOnly) {
            std::call_once(m_proxyStarted, [this] { m_proxy.emplace(network, ProxySettings{.connectPorts = {443}}); });
            engine.UseProxy();
        }
        engine.UseServers(coturn.Udp() + coturn.TcpOnTlsPort(), TurnServers(nat));
        engine.Detect({.DetectUPnP = nat == Nat::Upnp});
    }

    /// The router lets any TCP through to port 443, so only the list can keep a TLS-only host from plain TCP.
    std::string TurnServers(Nat nat) const
    {
        return coturn.Udp() + (nat == Nat::TlsOnly ? "" : coturn.TcpOnTlsPort()) + coturn.Tls();
    }

    Network network;
    Coturn coturn;

private:
    std::once_flag m_proxyStarted;
    std::optional<Tinyproxy> m_proxy;
    std::list<Engine> m_engines;
};

/// Whether the relay at `relayIp` is one of the two ends of a channel's path.
inline bool PassesThrough(Engine& engine, int32_t channel, const std::string& relayIp)
{
    const std::string ends =
        engine.Take(engine->GetLocalAddress(channel)) + engine.Take(engine->GetRemoteAddress(channel));
    return ends.find(" " + relayIp + " ") != std::string::npos;
}

} // namespace test
