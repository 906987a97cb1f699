// Routing is WirePlumber's: a tapped application's stream nodes get a target.object entry in the "default"
// metadata naming the tap's sink, from the tap's start on (also streams that appear later, routed on their
// registry event), and lose it again when the tap goes, so the session manager returns them to where they
// were. Entries that point at tap sinks no longer there (left by a crashed instance) are cleared at connect,
// and so are configured defaults ("default.configured.audio.sink", ".source") that name a node of ours.
//
// A tap sink is an internal node, which pipewire-pulse does not count as a sink (see PipeWirePulseAnchors.h).
// A PulseAudio stream goes into its tap only once it is anchored to the hold sink: where it is, when its
// ports are known and it is not sent to the hold sink; else by way of the hold sink, anchored once the
// session manager has linked it there. Without a hold sink, or when that takes longer than kHoldTimeout, it
// goes to where the session manager sends it (an output device answers it) and into its tap, unanchored,
// once it has been linked there for kHoldTimeout: heard at full volume meanwhile rather than never answered.
// Every other stream goes straight into its tap.
//
// A new stream that no tap covers (and that has no target.object of its own) waits on the hold sink from its
// registry event on: its process may be an application whose tap is about to be made, and the default
// output would play its first cycles at full volume. A tap of its process takes it like any other stream;
// the mixer lets go of those it will not tap (releaseUnclaimed), and nothing waits longer than kHoldTimeout.
// A released stream loses its entry, so the session manager links it to the default output. Hold entries of
// a crashed instance are cleared at connect, like its tap entries.
//
// Every call with the session's lock held, from the tap worker or the loop thread (the hold sink's upkeep and
// the releases the main thread posts there; one tap's calls from one of them at a time); the observer side
// runs on the loop thread, also under the lock.
#pragma once

#include "PipeWirePulseAnchors.h"
#include "PipeWireSession.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hal::pipewire {

// How long a new tap waits for the session manager to link the streams routed into it.
inline constexpr std::chrono::milliseconds kRoutedLinkTimeout{500};
// How long a new stream waits on the hold sink for a tap at most. A tap is started by a refresh of the mixer
// and made on its tap worker, one after another, and the mixer releases at once what it will not tap: the
// bound only counts when the mixer cannot answer (its main thread busy, a tap that hangs, many taps made at
// once), and keeps a late sound late by a second at worst instead of silent for good.
inline constexpr std::chrono::milliseconds kHoldTimeout{1000};

class Routing final : private SessionObserver {
public:
    // Observes the session from now on.
    explicit Routing(Session &session);
    // Sends the streams of every tap still routing back where they were, confirmed with a round trip
    // (takes the lock).
    ~Routing() override;
    Routing(const Routing &) = delete;
    Routing &operator=(const Routing &) = delete;
    Routing(Routing &&) = delete;
    Routing &operator=(Routing &&) = delete;

    // A tap whose sink is sinkName, on processes, made on connection. Nothing is routed before start().
    void addTap(AudioObjectID tap, std::string sinkName, std::vector<AudioObjectID> processes,
                std::weak_ptr<Connection> connection);
    void removeTap(AudioObjectID tap);
    // The tap covers these processes from now on. Streams it routes already stay in its sink; a stream moved
    // while it drains may never finish (PipeWire 0.3's pw-cat hangs). A routing tap takes the streams of
    // added processes at once, as it takes new streams.
    void setProcesses(AudioObjectID tap, std::vector<AudioObjectID> processes);
    // Routes every stream of the tap's processes into its sink, and new ones as they appear.
    void start(AudioObjectID tap);
    // Waits (up to kRoutedLinkTimeout) until the session manager has linked every routed stream into the
    // sink node; streams that go away meanwhile do not count.
    void waitUntilLinked(AudioObjectID tap, std::uint32_t sinkNode);
    // Gives the tap's streams back: to a newer tap of theirs, else to where they were before any tap.
    // Returns whether the tap was routing.
    bool stop(AudioObjectID tap);
    // The output the user gave one of the tap's streams (another mixer's routing, or the stream's own
    // target), if it names an output device: the tap plays there instead of the default output.
    [[nodiscard]] std::optional<std::string> chosenOutputOf(AudioObjectID tap) const;

    // The hold sink of a connection (its node name); new streams are held only while it is on the current
    // connection and the graph knows it.
    void setHoldSink(std::string sinkName, std::weak_ptr<Connection> connection);
    // The mixer has decided about these processes: their streams that still wait on the hold sink (no tap
    // took them) go to where the session manager sends them.
    void releaseUnclaimed(const std::vector<AudioObjectID> &processes);
    // Lets every held stream go. Returns whether there was one.
    bool releaseAllHeld();

private:
    struct Entry {
        AudioObjectID id = kAudioObjectUnknown;
        std::string sinkName; // the routing key
        std::vector<AudioObjectID> processes;
        std::weak_ptr<Connection> connection;
        bool routing = false;
        std::set<std::uint32_t> routedNodes;
        // Routed PulseAudio streams on their way into the tap through the hold sink.
        std::set<std::uint32_t> awaitingAnswer;
        // The "target.object" entry each routed node had before any tap of ours took it over (none: no
        // entry), given back when the node leaves our taps. Passed on from tap to tap through rebuilds.
        std::map<std::uint32_t, std::optional<std::string>> priorTargets;
    };

    // SessionObserver
    void connectionReady() override;
    void metadataReady() override;
    void streamResolved(std::uint32_t node) override;
    void streamLinked(std::uint32_t node) override;
    void globalRemoved(std::uint32_t id) override;

    // The routing tap (on the current connection) of the node's process; the newest wins during a rebuild.
    Entry *tapCoveringNode(std::uint32_t node);
    void routeTap(Entry &tap);
    void routeNode(Entry &tap, std::uint32_t node);
    // The next step of a PulseAudio stream into the tap: to the hold sink, then its anchor.
    void awaitAnswer(Entry &tap, std::uint32_t node);
    // Gives up the way through the hold sink: the stream goes to where it was before its tap.
    void letUnansweredGo(std::uint32_t node);
    void unrouteTap(Entry &tap);
    // The entry a node had before our taps routed it: the current one, or what the tap holding it saved.
    [[nodiscard]] std::optional<std::string> originalTarget(std::uint32_t node) const;
    void setTarget(std::uint32_t node, const char *sinkName);
    // Whether new streams can wait on the hold sink now.
    [[nodiscard]] bool canHold() const;
    void clearStaleRouting();
    // Removes the configured defaults that name one of our nodes (an earlier version let the session manager
    // or the user make one the default output or input); the session manager then picks a real device.
    void clearDefaultsNamingOurNodes();
    // Held streams: see the header comment.
    void holdNode(std::uint32_t node);
    void releaseHeld(std::uint32_t node);
    void onHoldTimer();
    void armHoldTimer();

    Session &m_session;
    std::map<AudioObjectID, Entry> m_taps;
    std::string m_holdSink;
    std::weak_ptr<Connection> m_holdConnection;
    // The streams waiting on the hold sink, with the time each was held.
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> m_held;
    // Streams held once on this connection: never held again (a late property change resolves them anew).
    std::set<std::uint32_t> m_wasHeld;
    // The PulseAudio streams on their way into a tap through the hold sink, with the time each started.
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> m_awaitingSince;
    // Those let go to where the session manager sends them instead, with the time each was (or was linked
    // there): they enter their tap once linked into an output device for kHoldTimeout.
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> m_answeredAtOutput;
    // Those linked into an output device for that long: answered for sure; they enter a tap unanchored.
    std::set<std::uint32_t> m_answered;
    PulseAnchors m_anchors;
    spa_source *m_holdTimer = nullptr;
};

} // namespace hal::pipewire
