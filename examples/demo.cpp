// A whole ICE call between two engines in this process, over the loopback interface.
#include "Media.h"

#include <memory>
#include <string>

namespace {

// It limits each Recv rather than the whole call, so the wait starts afresh after every event.
constexpr uint32_t kEventWaitMs = 10000;

const char* EventName(int32_t event)
{
    switch (event) {
    case EQvEventICECheckStarted: return "EQvEventICECheckStarted";
    case EQvEventICECheckCompleted: return "EQvEventICECheckCompleted";
    case EQvEventICECheckFailed: return "EQvEventICECheckFailed";
    case EQvEventICENeedUpdatedOffer: return "EQvEventICENeedUpdatedOffer";
    case EQvEventConnectionTypeAvailable: return "EQvEventConnectionTypeAvailable";
    default: return "another event";
    }
}

// One end of the call: its own engine, an RTP and an RTCP channel, and a session over both. The
// engine is created by its member initializer, so the constructor body can use it at once.
struct Phone {
    explicit Phone(const char* owner) : name(owner)
    {
        engine->Init(nullptr);
        const int32_t store = engine->CreateServerStore(EQvStoreModeStandard, true);
        // The engine leaves the loopback address out unless told to use it.
        engine->SetInterfaceAddress(store, "127.0.0.1;");

        const CountedString rtpType("rtp"), rtcpType("rtcp");
        rtp = engine->Create(store, &rtpType, kQvAnyPort, kQvAnyPort, 0);
        const int32_t rtcp = engine->Create(store, &rtcpType, kQvAnyPort, kQvAnyPort, 0);
        // The session learns its channels from this text: numbers 3 and 4 give "audio 3 4".
        const CountedString media("audio " + std::to_string(rtp) + " " + std::to_string(rtcp));
        session = engine->CreateSession(store, &media, 0);
    }

    /// A session's id is also the channel on which its events arrive.
    bool ShowEventsUntil(int32_t wanted) const
    {
        // A result of 0 or less from Recv ends the loop with false, and a failed check ends it at
        // once instead of after another full wait.
        for (int32_t event = 0; engine->Recv(session, &event, sizeof event, kEventWaitMs) > 0;) {
            std::printf("%s: %s (%d)\n", name, EventName(event), event);
            if (event == wanted || event == EQvEventICECheckFailed)
                return event == wanted;
        }
        return false;
    }

    std::string Take(CountedString* text) const
    {
        // Copied first, because the next line gives the text back to the engine.
        std::string copy = text->ToString();
        engine->FreeString(text);
        return copy;
    }

    const char* const name;
    const std::unique_ptr<CQorvaneInterface> engine{VeltrinGetModule_Qorvane()};
    int32_t rtp;
    int32_t session;
};

int Fail(const char* reason)
{
    std::fprintf(stderr, "demo: %s\n", reason);
    return 1;
}

} // namespace

// Builds both ends, hands the offer and answer across as strings in memory, waits for a path and
// then measures the echo. Each step needs the one before it, so the first failure returns 1.
int main()
{
    Echo echo; // Outlives the engine that calls it.
    const Phone alice("alice"), bob("bob");
    const CountedString peerId("peer");
    echo.Attach(*bob.engine, bob.rtp);

    const SdpSessionInfo* offer = alice.engine->MakeOffer(alice.session);
    if (!offer)
        return Fail("no offer");
    std::printf("alice offers:\n%s\n", offer->sdp);

    const CountedString offerText(offer->sdp);
    const SdpSessionInfo* answer = bob.engine->MakeAnswer(bob.session, &offerText, &peerId);
    if (!answer)
        return Fail("no answer");
    std::printf("bob answers:\n%s\n", answer->sdp);
    bob.engine->MarkSuccessAnswerSent(bob.session);

    const CountedString answerText(answer->sdp);
    if (!alice.engine->ProcessAnswer(alice.session, &answerText, true, &peerId))
        return Fail("the answer was refused");
    if (!alice.ShowEventsUntil(EQvEventICENeedUpdatedOffer) || !bob.ShowEventsUntil(EQvEventConnectionTypeAvailable))
        return Fail("no path was found");

    // The strings from Take are temporaries that live until printf returns, so c_str() stays
    // valid.
    std::printf("\npath: %s, from \"%s\" to \"%s\"\n", ConnectionName(*alice.engine, alice.session),
                alice.Take(alice.engine->GetLocalAddress(alice.rtp)).c_str(),
                alice.Take(alice.engine->GetRemoteAddress(alice.rtp)).c_str());
    // One returned packet of the 50 is enough for exit code 0.
    return MeasureEcho(*alice.engine, alice.rtp) ? 0 : Fail("no media came back");
}
