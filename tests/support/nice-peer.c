/* An MS-ICE2 peer for the tests: libnice in its OC2007R2 mode, driven through files in place of signalling.
 *
 *   nice-peer OWN_SDP ENGINE_SDP controlling|controlled
 *
 * It gathers, writes its SDP to OWN_SDP and prints "gathered"; waits for ENGINE_SDP to appear, takes the credentials
 * and the candidates it can read from it, prints "connected" once both components are ready, and echoes every packet
 * on the component it came in on. It ends when it is killed. */
#include <agent.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    kComponents = 2,
    kPollMilliseconds = 10
};

/* Lives in main's frame and is handed to the callbacks as user data, which holds because main
   stays in the loop. The paths point into argv. */
typedef struct {
    NiceAgent* agent;
    guint stream;
    const char* ownPath;
    const char* enginePath;
    /* Indexed by component number, which starts at 1, so slot 0 is unused. */
    gboolean ready[kComponents + 1];
} Peer;

static void Echo(NiceAgent* agent, guint stream, guint component, guint length, gchar* data, gpointer unused)
{
    (void)unused;
    nice_agent_send(agent, stream, component, length, data);
}

/* The connection and media lines take address and port from component 1, and component 2 gives
   only its port. With ports 50000 and 50001 the result has "m=audio 50000" and "a=rtcp:50001".
   Both candidates are copies that must be freed here. */
static void AppendDefault(GString* sdp, Peer* peer)
{
    NiceCandidate* rtp = nice_agent_get_default_local_candidate(peer->agent, peer->stream, 1);
    NiceCandidate* rtcp = nice_agent_get_default_local_candidate(peer->agent, peer->stream, 2);
    gchar address[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&rtp->addr, address);
    g_string_append_printf(sdp, "c=IN IP4 %s\r\nm=audio %u RTP/AVP 0\r\na=rtcp:%u\r\n", address,
                           nice_address_get_port(&rtp->addr), nice_address_get_port(&rtcp->addr));
    nice_candidate_free(rtp);
    nice_candidate_free(rtcp);
}

/* Written whole under another name and then renamed, so that the test never reads half of it. */
static void WriteOwnSdp(Peer* peer)
{
    GString* sdp = g_string_new("v=0\r\n");
    AppendDefault(sdp, peer);
    gchar *userFrag = NULL, *password = NULL;
    nice_agent_get_local_credentials(peer->agent, peer->stream, &userFrag, &password);
    g_string_append_printf(sdp, "a=ice-ufrag:%s\r\na=ice-pwd:%s\r\n", userFrag, password);
    g_free(userFrag);
    g_free(password);
    for (guint component = 1; component <= kComponents; ++component) {
        GSList* candidates = nice_agent_get_local_candidates(peer->agent, peer->stream, component);
        for (GSList* item = candidates; item; item = item->next) {
            gchar* line = nice_agent_generate_local_candidate_sdp(peer->agent, item->data);
            g_string_append_printf(sdp, "%s\r\n", line);
            g_free(line);
        }
        /* The list and the candidates in it belong to the caller, so both are freed. */
        g_slist_free_full(candidates, (GDestroyNotify)nice_candidate_free);
    }

    /* The temporary name is in the same directory as the final one, so the rename stays within one
       file system and replaces the file in a single step. */
    gchar* partial = g_strconcat(peer->ownPath, ".new", NULL);
    if (!g_file_set_contents(partial, sdp->str, (gssize)sdp->len, NULL) || rename(partial, peer->ownPath) != 0) {
        fprintf(stderr, "cannot write %s\n", peer->ownPath);
        exit(1);
    }
    g_free(partial);
    g_string_free(sdp, TRUE);
    /* Printed only after the rename, so whoever reads this line can open the file at once. The
       flush matters when stdout is a pipe, where the line would otherwise sit in the buffer. */
    printf("gathered\n");
    fflush(stdout);
}

/* Candidates that libnice cannot read, such as the engine's TCP-ACT ones, are left out. */
static void ReadEngineSdp(Peer* peer, const gchar* text)
{
    gchar *userFrag = NULL, *password = NULL;
    GSList* candidates[kComponents + 1] = {NULL};
    gchar** lines = g_strsplit(text, "\n", -1);
    for (gchar** line = lines; *line; ++line) {
        /* Splitting at "\n" leaves the "\r" of each line end, which would otherwise become part of
           the user fragment and password. */
        g_strchomp(*line);
        if (g_str_has_prefix(*line, "a=ice-ufrag:"))
            userFrag = g_strdup(*line + strlen("a=ice-ufrag:"));
        else if (g_str_has_prefix(*line, "a=ice-pwd:"))
            password = g_strdup(*line + strlen("a=ice-pwd:"));
        else if (g_str_has_prefix(*line, "a=candidate:")) {
            NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(peer->agent, peer->stream, *line);
            /* The range check protects the array index: a candidate for component 3, say, is freed
               and not stored. */
            if (candidate && candidate->component_id >= 1 && candidate->component_id <= kComponents)
                candidates[candidate->component_id] = g_slist_append(candidates[candidate->component_id], candidate);
            else if (candidate)
                nice_candidate_free(candidate);
        }
    }
    g_strfreev(lines);
    /* Both credentials are needed before anything is handed to the agent; without them the process
       ends with status 1. */
    if (!userFrag || !password) {
        fprintf(stderr, "the engine's SDP has no credentials\n");
        exit(1);
    }
    nice_agent_set_remote_credentials(peer->agent, peer->stream, userFrag, password);
    for (guint component = 1; component <= kComponents; ++component) {
        nice_agent_set_remote_candidates(peer->agent, peer->stream, component, candidates[component]);
        /* The lists still belong to this function after the call. A component without candidates
           has a NULL list, which is fine to free. */
        g_slist_free_full(candidates[component], (GDestroyNotify)nice_candidate_free);
    }
    g_free(userFrag);
    g_free(password);
}

/* Runs every 10 ms until the file can be read, then removes its own timer, so the SDP is taken
   exactly once. The file must therefore be complete when it appears under this name, as a partial
   one is not read again. */
static gboolean LookForEngineSdp(gpointer data)
{
    Peer* peer = data;
    gchar* text = NULL;
    if (!g_file_get_contents(peer->enginePath, &text, NULL, NULL))
        return G_SOURCE_CONTINUE;
    ReadEngineSdp(peer, text);
    g_free(text);
    return G_SOURCE_REMOVE;
}

static void OnGatheringDone(NiceAgent* agent, guint stream, gpointer data)
{
    (void)agent;
    (void)stream;
    /* Our own SDP is written before polling starts, so the other side can use it to produce the
       file that is awaited here. */
    Peer* peer = data;
    WriteOwnSdp(peer);
    g_timeout_add(kPollMilliseconds, LookForEngineSdp, peer);
}

static void OnStateChanged(NiceAgent* agent, guint stream, guint component, guint state, gpointer data)
{
    (void)agent;
    (void)stream;
    Peer* peer = data;
    /* A component may leave the ready state and come back; the flag makes only its first time
       count, so "connected" is printed at most once. */
    if (component < 1 || component > kComponents || peer->ready[component] || state != NICE_COMPONENT_STATE_READY)
        return;
    peer->ready[component] = TRUE;
    /* If component 1 becomes ready first, this finds ready[2] still unset and returns; the later
       call for component 2 gets through to the print. */
    for (guint other = 1; other <= kComponents; ++other)
        if (!peer->ready[other])
            return;
    printf("connected\n");
    fflush(stdout);
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s OWN_SDP ENGINE_SDP controlling|controlled\n", argv[0]);
        return 2;
    }
    /* The members not named here start as zero, so no component counts as ready. */
    Peer peer = {.ownPath = argv[1], .enginePath = argv[2]};
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    /* The agent shares the loop's default context with the timer from g_timeout_add, so the
       callbacks take turns on one thread and Peer needs no lock. */
    peer.agent = nice_agent_new(g_main_loop_get_context(loop), NICE_COMPATIBILITY_OC2007R2);
    /* Any word other than "controlling" selects the controlled role. With ICE-TCP off, the agent
       offers UDP candidates only. */
    g_object_set(peer.agent, "controlling-mode", strcmp(argv[3], "controlling") == 0, "upnp", FALSE, "ice-tcp", FALSE,
                 NULL);

    /* Connected before gathering starts, so that no signal is missed. */
    g_signal_connect(peer.agent, "candidate-gathering-done", G_CALLBACK(OnGatheringDone), &peer);
    g_signal_connect(peer.agent, "component-state-changed", G_CALLBACK(OnStateChanged), &peer);
    peer.stream = nice_agent_add_stream(peer.agent, kComponents);
    nice_agent_set_stream_name(peer.agent, peer.stream, "audio");
    for (guint component = 1; component <= kComponents; ++component)
        nice_agent_attach_recv(peer.agent, peer.stream, component, g_main_loop_get_context(loop), Echo, NULL);
    /* This only starts the gathering; the outcome arrives through OnGatheringDone once the loop
       runs. */
    if (!nice_agent_gather_candidates(peer.agent, peer.stream)) {
        fprintf(stderr, "gathering failed\n");
        return 1;
    }
    g_main_loop_run(loop);
    return 0;
}
