// One end of an audio call, with files in place of signalling. The answerer echoes until it is stopped; the offerer
// measures the echo. The passwords come from QV_TURN_PASSWORD and QV_PROXY_PASSWORD.
#include "Media.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

constexpr const char* kUsage = "usage: qv-call offer|answer LOCAL_SDP REMOTE_SDP [--stun LIST] [--turn LIST] "
                               "[--user NAME] [--proxy ENTRY] [--proxy-user NAME] [--no-rtcp]";

struct Arguments {
    bool offering = false;
    std::string localSdp;
    std::string remoteSdp;
    bool rtcp = true;
    // The keys are the complete set of options that take a value, and Parse rejects a word that is
    // not among them. An option that was not given keeps its empty text, which the rest of the
    // code reads as "not wanted".
    std::map<std::string, CountedString> options = {
        {"--stun", {}}, {"--turn", {}}, {"--user", {}}, {"--proxy", {}}, {"--proxy-user", {}}};

    // The pointer leads into the map, so it is good for as long as these Arguments live. A name
    // that is not a key makes at() throw.
    const CountedString* operator[](const char* option) const { return &options.at(option); }
};

void Require(bool condition, const std::string& failure)
{
    if (!condition)
        throw std::runtime_error(failure);
}

Arguments Parse(const std::vector<std::string>& words)
{
    Require(words.size() >= 3 && (words[0] == "offer" || words[0] == "answer"), kUsage);
    Arguments arguments{words[0] == "offer", words[1], words[2]};
    for (size_t at = 3; at < words.size(); ++at) {
        const std::string& option = words[at];
        if (option == "--no-rtcp") {
            arguments.rtcp = false;
            continue;
        }
        Require(arguments.options.contains(option), "unknown option " + option);
        // Steps onto the value, whatever it looks like: "--user --no-rtcp" makes "--no-rtcp" the
        // user name. When an option is repeated, the last value stays.
        Require(++at < words.size(), option + " needs a value");
        arguments.options[option] = words[at];
    }
    return arguments;
}

CountedString FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return CountedString(value ? value : "");
}

int32_t CreateStore(CQorvaneInterface& engine, const Arguments& arguments)
{
    // The lists are checked before the store exists, so a mistyped one ends the program with a
    // message that names the option. Empty lists pass, because every server is optional.
    for (const std::string list : {"--stun", "--turn", "--proxy"}) {
        const CountedString* servers = arguments[list.c_str()];
        Require(servers->length == 0 || engine.GetServerPort(servers) > 0 || servers->View().starts_with("dns-srv"),
                list + " takes entries such as \"public HOST 3478 udp;\"");
    }

    const int32_t store = engine.CreateServerStore(EQvStoreModeStandard, true);
    // The options are set on kQvDefaultsChannel because Call creates its channels after this
    // function returns. The custom profile has to stay first in the list, or it would come after
    // the paths that it starts without.
    if (arguments["--proxy"]->length > 0) {
        const CountedString password = FromEnvironment("QV_PROXY_PASSWORD"), noDomain;
        engine.SetHTTPProxyServer(store, arguments["--proxy"], arguments["--proxy-user"], &password, &noDomain);
        // Only the custom profile, which starts with every path off, lets channels use the proxy.
        for (const int32_t option :
             {EQvOptionProfileCustom, EQvOptionUseStun, EQvOptionUseTurn, EQvOptionUseHttpProxy, EQvOptionUseUPnP})
            engine.SetChannelOption(kQvDefaultsChannel, option, 1);
    }
    // Either list is enough to run the detection. The wait has no time limit, and Call creates its
    // channels and the session after it.
    if (arguments["--stun"]->length > 0 || arguments["--turn"]->length > 0) {
        const CountedString password = FromEnvironment("QV_TURN_PASSWORD");
        engine.SetTURNUsernamePassword(store, arguments["--user"], &password);
        engine.SetSTUNServer(store, arguments["--stun"]);
        engine.SetTURNServer(store, arguments["--turn"]);
        const QvFirewallDetectionParams everything;
        engine.DetectConnectivity(store, &everything);
        engine.WaitForDetectConnectivity(store, kQvWaitForever);
    }
    return store;
}

int32_t CreateChannel(CQorvaneInterface& engine, int32_t store, const char* typeName)
{
    const CountedString type(typeName);
    const int32_t channel = engine.Create(store, &type, kQvAnyPort, kQvAnyPort, 0);
    // Numbers above zero are channels, which lets Call use 0 for "no RTCP channel".
    Require(channel > 0, "cannot open a channel");
    return channel;
}

/// The other side must never see half a file.
void Publish(const SdpSessionInfo* record, const std::string& path)
{
    Require(record != nullptr, "cannot make a session description");
    const std::string unfinished = path + ".part";
    // The flush brings a write error to light here, while it can still be reported. The stream is
    // a temporary that closes at the end of this statement, so the file is complete and closed
    // before it is renamed.
    Require((std::ofstream(unfinished, std::ios::binary) << record->sdp).flush().good(), "cannot write " + path);
    std::filesystem::rename(unfinished, path);
}

CountedString Await(const std::string& path)
{
    // There is no time limit. A file that is already there is taken at once, so one left by an
    // earlier call has to be removed before the start.
    while (!std::filesystem::exists(path))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream file(path, std::ios::binary);
    std::string text;
    // Reads up to the first null character or the end of the file. An empty file sets the fail bit
    // and is refused.
    Require(!std::getline(file, text, '\0').fail(), "cannot read " + path);
    return CountedString(text);
}

void WaitForPath(CQorvaneInterface& engine, int32_t session)
{
    Require(engine.GetSessionProperty(session, EQvSessionPropertyIceInUse) == 1, "the peer does not use ICE");
    // Other events are read and passed over. The loop ends when a connection is available, and an
    // exception ends it when the checks fail or Recv returns nothing.
    for (int32_t event = 0; event != EQvEventConnectionTypeAvailable;)
        Require(engine.Recv(session, &event, sizeof event, kQvWaitForever) > 0 && event != EQvEventICECheckFailed,
                "no path to the peer");
    std::printf("connection: %s\n", ConnectionName(engine, session));
    // Output to a pipe or file is buffered, and the answerer does not return after this line, so
    // without the flush the text could stay unseen.
    std::fflush(stdout);
}

void Call(const Arguments& arguments)
{
    Echo echo; // Outlives the engine that calls it.
    const std::unique_ptr<CQorvaneInterface> engine(VeltrinGetModule_Qorvane());
    Require(engine->Init(nullptr), "cannot start the engine");

    const int32_t store = CreateStore(*engine, arguments);
    const int32_t rtp = CreateChannel(*engine, store, "rtp");
    const int32_t rtcp = arguments.rtcp ? CreateChannel(*engine, store, "rtcp") : 0;
    // With channels 1 and 2 this gives "audio 1 2", and with --no-rtcp it gives "audio 1".
    const CountedString media("audio " + std::to_string(rtp) + (rtcp ? " " + std::to_string(rtcp) : ""));
    const int32_t session = engine->CreateSession(store, &media, 0);
    const CountedString peerId("peer");

    if (arguments.offering) {
        // The offer has to be out before the wait, since the answerer does not write its file
        // until it has read this one.
        Publish(engine->MakeOffer(session), arguments.localSdp);
        const CountedString answer = Await(arguments.remoteSdp);
        Require(engine->ProcessAnswer(session, &answer, true, &peerId), "the answer is not usable");
        WaitForPath(*engine, session);
        Require(MeasureEcho(*engine, rtp), "no media came back");
        return;
    }

    // The handlers are in place before the answer is published. The offerer needs that answer to
    // proceed, so its first packets already find the echo.
    echo.Attach(*engine, rtp);
    if (rtcp)
        engine->SetRecvHandler(rtcp, &echo);
    const CountedString offer = Await(arguments.remoteSdp);
    const SdpSessionInfo* answer = engine->MakeAnswer(session, &offer, &peerId);
    Require(answer != nullptr, "the offer is not usable");
    Publish(answer, arguments.localSdp);
    // The rename in Publish is what sends the answer here, so the session is told after it has
    // succeeded.
    engine->MarkSuccessAnswerSent(session);
    WaitForPath(*engine, session);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

int main(int argc, char** argv)
{
    // Failures in Parse and Call arrive as exceptions. Catching them here unwinds Call, which
    // destroys the engine before the message is printed.
    try {
        Call(Parse({argv + 1, argv + argc}));
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "qv-call: %s\n", failure.what());
        return 1;
    }
}
