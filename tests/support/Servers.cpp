/*
 * Turns settings into command lines for coturn, tinyproxy and dnsmasq and runs them on the
 * servers' host. The derived constructors only build a command and a list of listeners; Server
 * starts the process and waits until each listener is up. Stop and Restart act on that process,
 * while the command and listeners stay fixed for the object's life.
 */
#include "tests/support/Servers.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using std::to_string;

constexpr size_t kShownLogBytes = 3000;

std::string CoturnCommand(const CoturnSettings& settings)
{
    const Certificate& certificate = settings.trusted ? TrustedCertificate() : UntrustedCertificate();
    const std::string files = NewTempPath("coturn");
    // With exec the server takes the shell's place, and stdbuf -oL flushes each line, so
    // WaitForLog sees a line soon after it is printed.
    std::string command = "exec stdbuf -oL turnserver -n -v --no-cli --no-dtls -m 1 -l stdout --simple-log -a";
    for (const std::string& ip : settings.ips)
        command += " -L " + ip;
    return command + " -E " + settings.ips[0] + " -p " + to_string(settings.port) + " --tls-listening-port " +
           to_string(settings.tlsPort) + " -u " + kTurnUser + ":" + kTurnPassword + " -r " + kTurnRealm + " --cert " +
           certificate.certificatePath + " --pkey " + certificate.keyPath + " --userdb " + files + ".db --pidfile " +
           files + ".pid " + settings.arguments;
}

std::string TinyproxyCommand(const ProxySettings& settings)
{
    std::string text = "Port " + to_string(kProxyPort) + "\nListen " + kProxyIp + "\nTimeout 600\nLogLevel Connect\n";
    if (settings.authenticate)
        text += std::string("BasicAuth ") + kProxyUser + " " + kProxyPassword + "\n";
    for (const uint16_t port : settings.connectPorts)
        text += "ConnectPort " + to_string(port) + "\n";
    const std::string path = NewTempPath("tinyproxy");
    WriteFile(path, text);
    return "exec stdbuf -oL tinyproxy -d -c " + path;
}

} // namespace

std::string ServerEntry(const std::string& host, uint16_t port, const std::string& transport, const std::string& timers)
{
    return "public " + host + " " + to_string(port) + " " + transport + (timers.empty() ? "" : " " + timers) + ";";
}

Server::Server(const Host& host, std::string command, std::vector<Listener> listeners)
    : m_host(host), m_command(std::move(command)), m_listeners(std::move(listeners))
{
    Restart();
}

Server::~Server()
{
    if (!testing::Test::HasFailure())
        return;
    const std::string log = Log();
    // Prints the tail: a log of 5000 bytes starts at offset 2000, and the min keeps a shorter one
    // at offset 0.
    std::printf("---- %s\n%s\n", m_command.c_str(), log.c_str() + log.size() - std::min(log.size(), kShownLogBytes));
}

void Server::Stop()
{
    m_process->Kill();
}

void Server::Restart()
{
    // The old process must be gone before the new one starts, because it holds the same ports.
    // Assignment alone would start the new one first.
    m_process.reset();
    m_process = m_host.Start(m_command);
    for (const Listener& listener : m_listeners)
        if (!m_host.WaitUntilListening(listener.protocol, listener.ip, listener.port))
            throw std::runtime_error("did not start: " + m_command + "\n" + Log());
}

bool Server::WaitForLog(const std::string& text, Millis timeout) const
{
    return m_process->WaitForOutput(text, timeout);
}

// The base is built before m_settings, so it has to read the parameter. Given two addresses, the
// wait covers UDP and the TLS port on the second and plain TCP on the first; given one, all three
// use it.
Coturn::Coturn(Network& network, const CoturnSettings& settings)
    : Server(network.Servers(), CoturnCommand(settings),
             {{"udp", settings.ips.back(), settings.port},
              {"tcp", settings.ips[0], settings.port},
              {"tcp", settings.ips.back(), settings.tlsPort}}),
      m_settings(settings)
{}

Tinyproxy::Tinyproxy(Network& network, const ProxySettings& settings)
    : Server(network.Servers(), TinyproxyCommand(settings), {{"tcp", kProxyIp, kProxyPort}})
{}

// Configuration, hosts and resolver files are left out and --local=/#/ forwards nothing, so
// answers come from `records` alone.
Dnsmasq::Dnsmasq(Network& network, const std::string& records)
    : Server(network.Servers(),
             std::string("exec dnsmasq -d -q -C /dev/null -R -h --local=/#/ -z -a ") + kDnsIp + " " + records,
             {{"udp", kDnsIp, 53}})
{}

} // namespace test
