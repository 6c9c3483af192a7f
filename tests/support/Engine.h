// An application on one host of the test network: an initialised engine with one store, whose events and log lines are
// recorded. Each has a private copy of the shared library, as hosts do not share its process-wide state.
//
// When a test fails the end of the log is shown. QV_TEST_LOG=6 prints every line up to that level as it comes.
#pragma once

#include "tests/support/Servers.h"
#include "tests/support/Sockets.h"

#include <qorvane/Qorvane.h>

#include <map>

void PrintTo(const QvEventRecord& record, std::ostream* out);

namespace test {

/// A text argument: engine->Connect(channel, Text("public ...;")).
class Text {
public:
    explicit Text(std::string_view text) : m_text(text) {}
    operator const CountedString*() const { return &m_text; }

private:
    const CountedString m_text;
};

/// A receive handler that runs a function.
class Handler : public IQvRecvHandler {
public:
    using Function = std::function<void(int32_t channel, const Datagram& packet, uintptr_t context)>;
    explicit Handler(Function function) : m_function(std::move(function)) {}
    void OnReceive(int32_t channel, const uint8_t* data, uint32_t length, const CountedString* address, uint16_t port,
                   uintptr_t context) override;

private:
    const Function m_function;
};

/// Loads a new copy of libqorvane.so, for good, and returns its dlopen handle.
void* LoadLibraryCopy();

struct EngineSettings {
    int32_t mode = EQvStoreModeStandard;
    bool blocking = true;
    /// Without it there is no log callback, and nothing in `log`.
    bool captureLog = true;
};

class Engine {
public:
    /// Keeps the calling thread in the engine's host for the length of one call.
    struct InHost {
        CQorvaneInterface* operator->() const { return engine; }
        CQorvaneInterface* engine;
        Host::Scope scope;
    };
    static constexpr int32_t kAnyChannel = -1;

    explicit Engine(const Host& host = Host::Loopback(), const EngineSettings& settings = {});
    /// Fails the test if a password has reached the log.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    InHost operator->() const { return {m_engine, m_host.Enter()}; }
    CQorvaneInterface& Interface() const { return *m_engine; }
    const Host& GetHost() const { return m_host; }
    int32_t Store() const { return m_store; }
    bool IsBlocking() const { return m_settings.blocking; }
    /// Frees a returned text and gives its content; "<null>" for none.
    std::string Take(CountedString* text) const;

    /// Sets both server lists (unless empty) and the TURN credentials.
    void UseServers(const std::string& stun, const std::string& turn, const std::string& password = kTurnPassword);
    /// Sets tinyproxy as the store's proxy, and switches it on for channels created later.
    void UseProxy(const std::string& password = kProxyPassword);
    /// Detects, waits for the end, and returns the overall firewall type.
    uint32_t Detect(const QvFirewallDetectionParams& parameters = {.DetectUPnP = 0});

    /// A channel of the store; throws when refused.
    int32_t Create(const std::string& type, int32_t udpHostPort = kQvAnyPort, int32_t udpServerPort = kQvAnyPort,
                   int32_t tcpPort = kQvAnyPort);
    bool Connect(int32_t channel, const std::string& target);
    int32_t Send(int32_t channel, std::string_view data);
    /// Waits for room as often as it takes.
    bool SendAll(int32_t channel, std::string_view data);
    /// The bits that Select reports for one channel.
    uint32_t Select(int32_t channel, uint32_t requested, Millis timeout = kPatience);
    /// The next packet, by Select and RecvFrom.
    std::optional<Datagram> Receive(int32_t channel, Millis timeout = kPatience);
    /// Shorter when the stream ends or stays silent for `timeout`.
    std::string ReceiveExactly(int32_t channel, size_t size, Millis timeout = kPatience);

    /// Events of the store's event channel, earlier ones included.
    [[nodiscard]] bool WaitForEvent(int32_t event, int32_t channel = kAnyChannel, Millis timeout = kPatience,
                                    size_t count = 1) const;
    size_t CountEvents(int32_t event, int32_t channel = kAnyChannel) const;
    std::vector<int32_t> EventsOf(int32_t channel) const;
    /// Runs inside the event handler, before the event is recorded.
    void OnEvent(std::function<void(const QvEventRecord&)> reaction);
    /// Makes a handler that lives as long as the engine.
    bool OnReceive(int32_t channel, Handler::Function function);

    bool Logged(std::string_view text) const { return CountLogLines(text) > 0; }
    size_t CountLogLines(std::string_view text) const;
    [[nodiscard]] bool WaitForLog(std::string_view text, Millis timeout = kPatience, size_t count = 1) const;
    /// Adds a text that must never be logged.
    void KeepSecret(const std::string& secret) { m_secrets.Add(secret); }

    Recorder<QvEventRecord> events;
    Recorder<std::string> log;

private:
    void HandleEvent(const Datagram& packet);
    void ShowEndOfLog() const;

    const Host& m_host;
    const EngineSettings m_settings;
    Recorder<std::string> m_secrets;
    std::mutex m_mutex;
    std::function<void(const QvEventRecord&)> m_reaction;
    std::list<Handler> m_handlers;
    CQorvaneInterface* m_engine;
    int32_t m_store;
};

} // namespace test
