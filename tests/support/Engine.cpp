/*
 * Loads a private copy of libqorvane.so for each Engine, takes its interface from the exported
 * module function, initialises it and creates one store. An "event" channel made on that store
 * hands its packets to HandleEvent, which decodes them into `events`, while a log callback fills
 * `log`; the waiting and counting methods read those two recorders. Calls through `(*this)->`
 * enter the host's network namespace for their duration, whereas the Select, receive and free
 * calls use m_engine directly. Log slots are shared between engines under one mutex.
 */
#include "tests/support/Engine.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the global namespace,
// where the record type lives.
void PrintTo(const QvEventRecord& record, std::ostream* out)
{
    *out << "{" << record.event << ", " << record.channel << ", " << record.store << "}";
}

namespace test {
namespace {

constexpr size_t kShownLogLines = 60;
// Serves both as the receive buffer size and as the largest piece that SendAll offers in one call.
constexpr size_t kLargestPacket = 65536;

// A log callback has no context argument, so each engine gets a function of its own.
constexpr size_t kLogSlots = 64;
std::mutex g_logMutex;
// A slot belongs to one engine for the life of the process. It is cleared when the engine goes but
// not handed out again, so engines that capture their log are limited to kLogSlots per process.
std::array<Engine*, kLogSlots> g_listeners;
size_t g_usedSlots = 0;

void RecordLine(size_t slot, int32_t level, const char* text)
{
    static const char* const printed = std::getenv("QV_TEST_LOG");
    static const auto start = Clock::now();
    if (!*text)
        return;
    // Held while the line is added, so that StopListening cannot return, and the engine cannot go
    // away, in the middle of an Add.
    const std::lock_guard lock(g_logMutex);
    if (g_listeners[slot])
        g_listeners[slot]->log.Add(text);
    if (printed && level <= std::atoi(printed))
        std::fprintf(stderr, "%6ld [%zu] %s\n", static_cast<long>(Since(start).count()), slot, text);
}

// The pack expands to one captureless lambda per slot, each with its slot number compiled in,
// which is what lets it convert to a plain function pointer.
template <size_t... Slots>
QvLogCallback ListenToLog(Engine* engine, std::index_sequence<Slots...>)
{
    static constexpr std::array<QvLogCallback, kLogSlots> kCallbacks = {
        [](int32_t level, const char* text) { RecordLine(Slots, level, text); }...};
    const std::lock_guard lock(g_logMutex);
    // With all slots used, at() throws before the counter moves.
    g_listeners.at(g_usedSlots) = engine;
    return kCallbacks[g_usedSlots++];
}

// The library copy stays loaded and its callback stays valid. A line that arrives later finds a
// null slot and is not recorded.
void StopListening(Engine* engine)
{
    const std::lock_guard lock(g_logMutex);
    std::replace(g_listeners.begin(), g_listeners.end(), engine, static_cast<Engine*>(nullptr));
}

auto IsEvent(int32_t event, int32_t channel)
{
    return [=](const QvEventRecord& record) {
        return record.event == event && (channel == Engine::kAnyChannel || record.channel == channel);
    };
}

// The predicate keeps a view, not a copy, so the text must outlive it. The callers here use it up
// within their own call.
auto Contains(std::string_view text)
{
    return [=](const std::string& line) { return line.find(text) != std::string::npos; };
}

} // namespace

void Handler::OnReceive(int32_t channel, const uint8_t* data, uint32_t length, const CountedString* address,
                        uint16_t port, uintptr_t context)
{
    // The bytes are copied before the function runs, so it may keep the packet. A null address
    // becomes an empty one.
    m_function(channel, {std::string(data, data + length), {address ? address->ToString() : "", port}}, context);
}

// dlopen recognises a file it has already loaded and would return the same handle with the same
// globals; a copy under a new name is a different file and gets globals of its own.
void* LoadLibraryCopy()
{
    const std::string path = NewTempPath("libqorvane") + ".so";
    std::filesystem::copy_file(BuildDirectory() + "/libqorvane.so", path);
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw std::runtime_error(dlerror());
    return library;
}

Engine::Engine(const Host& host, const EngineSettings& settings)
    : m_host(host), m_settings(settings), m_engine(reinterpret_cast<decltype(&VeltrinGetModule_Qorvane)>(
                                              dlsym(LoadLibraryCopy(), "VeltrinGetModule_Qorvane"))())
{
    KeepSecret(kTurnPassword);
    KeepSecret(kProxyPassword);
    if (!(*this)->Init(settings.captureLog ? ListenToLog(this, std::make_index_sequence<kLogSlots>()) : nullptr))
        throw std::runtime_error("Init failed");
    m_store = (*this)->CreateServerStore(settings.mode, settings.blocking);
    // Needs m_store, as Create makes the channel on it. From here on events are recorded.
    OnReceive(Create("event"), [this](int32_t, const Datagram& packet, uintptr_t) { HandleEvent(packet); });
}

Engine::~Engine()
{
    // The engine goes while its log slot is still connected, so lines written during shutdown are
    // also searched for secrets. The handlers are members and outlive this call, so the engine
    // never holds a pointer to a dead one.
    m_host.Run([this] { delete m_engine; });
    StopListening(this);
    for (const std::string& secret : m_secrets.All())
        EXPECT_FALSE(Logged(secret)) << "a secret was logged: " << secret;
    if (testing::Test::HasFailure())
        ShowEndOfLog();
}

void Engine::ShowEndOfLog() const
{
    std::vector<std::string> lines = log.All();
    std::erase_if(lines, Contains(">>>>>>>>>>>>>>>"));
    std::printf("---- engine on %s, events %s\n", m_host.Ip().c_str(), testing::PrintToString(events.All()).c_str());
    // With 200 lines this starts at 140, with 20 at 0. The format cuts a line after 200 bytes.
    for (size_t at = lines.size() - std::min(lines.size(), kShownLogLines); at < lines.size(); ++at)
        std::printf("%.200s\n", lines[at].c_str());
}

std::string Engine::Take(CountedString* text) const
{
    std::string content = text ? text->ToString() : "<null>";
    m_engine->FreeString(text);
    return content;
}

void Engine::UseServers(const std::string& stun, const std::string& turn, const std::string& password)
{
    (*this)->SetTURNUsernamePassword(m_store, Text(kTurnUser), Text(password));
    if (!stun.empty())
        (*this)->SetSTUNServer(m_store, Text(stun));
    if (!turn.empty())
        (*this)->SetTURNServer(m_store, Text(turn));
}

void Engine::UseProxy(const std::string& password)
{
    (*this)->SetHTTPProxyServer(m_store, Text(Tinyproxy::Entry()), Text(kProxyUser), Text(password), Text(""));
    for (const int32_t option : {EQvOptionProfileCustom, EQvOptionUseStun, EQvOptionUseTurn, EQvOptionUseHttpProxy})
        (*this)->SetChannelOption(kQvDefaultsChannel, option, 1);
}

// Both checks are non-fatal: a failed detection fails the test, but the store's firewall type is
// still returned.
uint32_t Engine::Detect(const QvFirewallDetectionParams& parameters)
{
    EXPECT_TRUE((*this)->DetectConnectivity(m_store, &parameters));
    EXPECT_EQ((*this)->WaitForDetectConnectivity(m_store, 90000), EQvDetectionFinished);
    return (*this)->GetFirewallType(m_store);
}

int32_t Engine::Create(const std::string& type, int32_t udpHostPort, int32_t udpServerPort, int32_t tcpPort)
{
    const int32_t channel = (*this)->Create(m_store, Text(type), udpHostPort, udpServerPort, tcpPort);
    if (channel <= 0)
        throw std::runtime_error("Create(" + type + ") gave " + std::to_string(channel));
    return channel;
}

bool Engine::Connect(int32_t channel, const std::string& target)
{
    return (*this)->Connect(channel, Text(target));
}

int32_t Engine::Send(int32_t channel, std::string_view data)
{
    return (*this)->Send(channel, data.data(), static_cast<uint32_t>(data.size()), kPatience.count());
}

// The time limit runs from the last progress, not from the start, so a slow transfer that keeps
// moving may take longer than kPatience. If each piece is taken whole, 150000 bytes go as 65536,
// 65536 and 18928; after a partial send the next piece starts at the first byte not taken. Empty
// data succeeds at once.
bool Engine::SendAll(int32_t channel, std::string_view data)
{
    for (auto progress = Clock::now(); !data.empty() && Since(progress) < kPatience;) {
        if (const int32_t sent = Send(channel, data.substr(0, kLargestPacket)); sent > 0) {
            data.remove_prefix(sent);
            progress = Clock::now();
        } else if (Select(channel, EQvSelectWritable) != EQvSelectWritable) {
            break;
        }
    }
    return data.empty();
}

// Gives 0 for a timeout and for a failure alike, so callers cannot tell them apart.
uint32_t Engine::Select(int32_t channel, uint32_t requested, Millis timeout)
{
    uint32_t returned = 0;
    return m_engine->Select(1, &channel, &requested, &returned, static_cast<int32_t>(timeout.count())) > 0 ? returned
                                                                                                           : 0;
}

std::optional<Datagram> Engine::Receive(int32_t channel, Millis timeout)
{
    if (Select(channel, EQvSelectReadable, timeout) == 0)
        return std::nullopt;
    char buffer[kLargestPacket];
    CountedString* from = nullptr;
    uint32_t port = 0;
    const int32_t size = m_engine->RecvFrom(channel, buffer, sizeof buffer, &from, &port, 0);
    // Take frees the address text, so it runs even when RecvFrom failed and the packet is dropped
    // below.
    const Address source{Take(from), static_cast<uint16_t>(port)};
    return size > 0 ? std::optional(Datagram{std::string(buffer, size), source}) : std::nullopt;
}

std::string Engine::ReceiveExactly(int32_t channel, size_t size, Millis timeout)
{
    std::string data(size, '\0');
    size_t filled = 0;
    // The timeout starts anew for each piece: a stream that delivers 4 and then 6 of 10 bytes may
    // wait almost twice as long.
    while (filled < size && Select(channel, EQvSelectReadable, timeout) != 0) {
        const int32_t got = m_engine->Recv(channel, &data[filled], static_cast<int32_t>(size - filled), 0);
        if (got <= 0)
            break;
        filled += got;
    }
    // Cuts off the zero bytes that were not filled.
    data.resize(filled);
    return data;
}

bool Engine::WaitForEvent(int32_t event, int32_t channel, Millis timeout, size_t count) const
{
    return events.WaitFor(IsEvent(event, channel), timeout, count);
}

size_t Engine::CountEvents(int32_t event, int32_t channel) const
{
    return events.Count(IsEvent(event, channel));
}

std::vector<int32_t> Engine::EventsOf(int32_t channel) const
{
    std::vector<int32_t> codes;
    for (const QvEventRecord& record : events.All())
        if (record.channel == channel)
            codes.push_back(record.event);
    return codes;
}

void Engine::OnEvent(std::function<void(const QvEventRecord&)> reaction)
{
    const std::lock_guard lock(m_mutex);
    m_reaction = std::move(reaction);
}

bool Engine::OnReceive(int32_t channel, Handler::Function function)
{
    std::unique_lock lock(m_mutex);
    // The engine keeps the handler's address, which a list leaves unchanged as it grows.
    Handler& handler = m_handlers.emplace_back(std::move(function));
    // Released before calling the engine, as HandleEvent takes the same mutex and could otherwise
    // block against this call.
    lock.unlock();
    return (*this)->SetRecvHandler(channel, &handler);
}

void Engine::HandleEvent(const Datagram& packet)
{
    QvEventRecord record{};
    // A packet of another size fails the test and leaves the function, so nothing is recorded.
    ASSERT_EQ(packet.data.size(), sizeof record);
    std::memcpy(&record, packet.data.data(), sizeof record);

    std::unique_lock lock(m_mutex);
    // The copy is called without the lock, so a reaction may itself call OnEvent or OnReceive, and
    // replacing it meanwhile does not destroy the one that is running.
    const auto reaction = m_reaction;
    lock.unlock();
    if (reaction)
        reaction(record);
    // Added last, so a test woken by WaitForEvent knows that the reaction to that event has
    // finished.
    events.Add(record);
}

size_t Engine::CountLogLines(std::string_view text) const
{
    return log.Count(Contains(text));
}

bool Engine::WaitForLog(std::string_view text, Millis timeout, size_t count) const
{
    return log.WaitFor(Contains(text), timeout, count);
}

} // namespace test
