// One instrument of the rig: its own load of the plug-in, register image, plant, line faults
// and timeline, and the host's duties around each exchange. Everything it does goes out as
// rig events.
#ifndef TESMORA_INSTRUMENT_H
#define TESMORA_INSTRUMENT_H

#include "core/control_command.h"
#include "core/fidelity.h"
#include "core/instrument_image.h"
#include "core/no_reply.h"
#include "events/rig_event.h"
#include "host/host_session.h"
#include "line/channel.h"
#include "line/line_faults.h"
#include "line/upstream_line.h"
#include "loader/plugin_library.h"
#include "plant/plant_model.h"
#include "rig/history.h"
#include "rig/rig_clock.h"
#include "scenario/scenario.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

struct InstrumentSetup {
    std::string name;
    std::string link;   // its pseudo-terminal's symbolic link, when served on one
    std::string device; // a serial port instead of a pseudo-terminal
    // A TCP line instead.
    NetworkEndpoint network;
    std::string pluginPath;
    bool privateCopy = false; // several instruments: each loads its own copy of the library
    InstrumentImage image = InstrumentImage::blank();
    bool keepMarkers = false;
    bool plant = false; // false: the image stays still but for the operator and the plug-in
    PlantConfig plantConfig;
    bool startRunning = false;
    std::vector<TimelineEvent> timeline;
    std::vector<TimelineReaction> reactions;
    std::uint32_t faultSeed = 1;
    std::chrono::microseconds gap{1000}; // the pause that ends a chunk, told with a split line
    Framing framing = Framing::Gap;      // how its port cuts chunks
    // A real unit behind: the plug-in only shadows it, on an image that follows its replies.
    bool proxied = false;
    UpstreamAddress upstream;
    std::chrono::microseconds upstreamTimeout{1000000}; // the unit's silence that is no answer
};

class Instrument : private TickObserver
{
public:
    Instrument(const InstrumentSetup &setup, EventSink &events, const RigClock &clock);
    Instrument(const Instrument &) = delete;
    Instrument &operator=(const Instrument &) = delete;

    // Loads the plug-in and makes the host's start-up calls; false with the reason.
    bool start(std::string &error);

    // One chunk through the plug-in, and the host's duties after it: acting on start, stop
    // and a new set point, then clearing the markers. The exchange lasts until the next one,
    // and its chunk refers to `chunk`'s bytes.
    // Without a reply, the exchange's reason says why; `lastByte` is when the chunk's last byte
    // came, which tells a line split by a pause.
    // Proxied, `unit` is the unit's answer, which the chunk event carries and the master got:
    // the exchange's reason is why the unit did not answer.
    const Exchange &exchange(const std::string &chunk, WireTime lastByte,
                             const fidelity::Answer *unit = nullptr);
    // A value the unit replied, written into the image for the shadow's next exchanges.
    void follow(const ImageChange &change);
    // Whether no line fault acts on a reply sent at `now`: it then goes out as it is, and
    // planReply need not be asked.
    bool faultsIdle(WireTime now) const { return faults.idle(now); }
    // The line faults' plan for a reply to `chunk`, each fault that acts reported.
    ReplyPlan planReply(const std::string &reply, const std::string &chunk);
    // Reports that `bytes` went out, `turnaround` after the chunk's last byte.
    void sent(const std::string &bytes, std::chrono::microseconds turnaround);

    // Its own plant time at the rig's plant time `rigMicros`: the rig's, less the rig's plant
    // time when it was last reset alone (never below 0). Every plant time the rig gives it is
    // the rig's; every plant time it keeps or publishes is its own.
    std::int64_t plantMicrosAt(std::int64_t rigMicros) const
    {
        return rigMicros > origin ? rigMicros - origin : 0;
    }
    std::int64_t plantMicros() const { return plantMicrosAt(clock.plantMicros()); }

    // Runs the plant and the timeline up to plant time `micros`. With `historyLater`, a plant
    // that leaps there in closed form leaps at once and owes its history the ticks it keeps,
    // filled by the next catch-up without it (or before the plant ticks again): an exchange
    // during an advance's sweep then costs its leap, not an hour of ticks.
    // It runs at most catchUpSlice steps (plant ticks and timeline times) a call, so that a
    // scenario that keeps it busy never holds the loop: false when it stopped short, its own
    // plant time where it stopped, and the next call goes on from there.
    bool catchUp(std::int64_t micros, bool historyLater = false);
    static const int catchUpSlice = 256;
    // The most plant ticks that catchUp(micros) runs one by one.
    std::int64_t worstSteps(std::int64_t micros) const
    {
        const std::int64_t firings = mostFirings(micros);
        if (!plant)
            return firings;
        const double seconds = static_cast<double>(plantMicrosAt(micros)) / 1e6;
        return firings + (watchesTicks() ? static_cast<std::int64_t>(plant->ticksTo(seconds))
                                         : plant->worstSteps(seconds));
    }
    // The most times its reactions can fire from now to plant time `micros`: each on the state
    // at most once a tick (or its every), each on a command once for the command it waits on.
    std::int64_t mostFirings(std::int64_t micros) const;
    // The plant ticks from now to plant time `micros`.
    double ticksTo(std::int64_t micros) const
    {
        return plant ? plant->ticksTo(static_cast<double>(plantMicrosAt(micros)) / 1e6) : 0.0;
    }

    // Between timeline events nothing but the plant changes the instrument while the virtual
    // clock moves, so a copy of the plant foretells what it does: the span from now to the rig's
    // plant time `until` or the next timeline event if sooner, its end in the rig's plant time.
    // While a timeline reaction waits, it may act at any tick: the span is one tick.
    std::int64_t spanEnd(std::int64_t until) const;
    // The copy of the plant and its image as they are now, which foretell runs on.
    struct Foresight {
        PlantModel plant;
        InstrumentImage image;
    };
    Foresight foresee() const { return Foresight{*plant, registers}; }
    // The rig's plant time that `ahead` has reached.
    std::int64_t aheadMicros(const Foresight &ahead) const
    {
        return std::llround(ahead.plant.state().seconds * 1e6) + origin;
    }
    // Whether the plant, the words, the alarm inputs and the online switch are still as
    // `foreseen` found them: nothing (a chunk, a command) changed them meanwhile.
    bool unchangedSince(const Foresight &foreseen) const;
    // Runs `ahead` tick by tick up to the rig's plant time `lookTo` (within the span) until
    // `condition` holds, and returns that tick's plant time (the rig's), or -1. A Command
    // condition never holds here.
    std::int64_t foretell(const Condition &condition, std::int64_t lookTo, Foresight &ahead) const;
    // The rig's plant time at which its next timeline event or reaction is due, when one is
    // (else the largest plant time): the rig wakes for it on the real clock.
    std::int64_t nextDue() const;
    // Whether a timeline reaction still waits to fire.
    bool reactive() const;
    // Whether a state condition holds now.
    bool holds(const Condition &condition) const;

    // Runs a command meant for this instrument; a refused one changes nothing. Unplug needs a
    // channel.
    ControlResult control(const std::string &line, const ControlCommand &command);

    // Back to the state it started serving in, its plant time 0 at the rig's plant time
    // `rigMicros`: image, plant, faults, timeline, noise, history and the counts of chunks
    // without a reply. An unplugged port comes back; a connected master stays.
    void reset(std::int64_t rigMicros);

    // The port the instrument is served on, when it has one.
    void attach(Channel *port) { channel = port; }

    const std::string &name() const { return setup.name; }
    const InstrumentSetup &settings() const { return setup; }
    const InstrumentImage &image() const { return registers; }
    // Which word shows what (the scenario's roles, else the default ones).
    const RegisterRoles &roles() const;
    // The port's path ("" on the console) and whether it is plugged in.
    std::string portPath() const { return channel ? channel->path() : std::string(); }
    bool portOnline() const { return channel && channel->isOpen(); }
    const Channel *port() const { return channel; }
    bool hasPlant() const { return plant != nullptr; }
    const PlantState &plantState() const { return plant->state(); }
    std::vector<std::string> activeFaults() const;
    // The chunks that got no reply, by cause.
    const std::array<std::uint64_t, no_reply::Count> &noReplies() const { return noReplyCounts; }
    // What it showed, tick by tick (a still image: at each change).
    const History &history() const { return plotted; }
    // The image, the plant and the faults, as `show` prints them.
    std::string describe() const;

private:
    RigEvent event(RigEvent::Kind kind) const;
    void publishImage(const InstrumentImage &before, RigEvent::Source source);
    void publishPlantIfChanged(const PlantState &before);
    void runTimelineCommand(const std::string &command);
    // A reaction's state: whether its condition held when last judged, and when it fires next.
    struct Reacting {
        bool held = false;
        bool done = false;       // fired, once for all
        bool repeating = false;  // `due` is a repeat, dropped once the condition fails
        std::int64_t due = -1;   // plant time it fires at; -1: none
        std::int64_t fired = -1; // plant time it last fired at; -1: never
    };
    // The least plant time between two firings of a reaction on the state: a tick, or a
    // millisecond without a plant.
    std::int64_t reactionGap() const;
    // Plant time now, or while a timeline event runs its scheduled time.
    std::int64_t plantNow() const;
    // Whether a reaction on the state waits to be judged at every plant tick.
    bool watchesTicks() const;
    // Judges the reactions on the state at plant time `micros`: one that has come true is due
    // after its delay.
    void watch(std::int64_t micros);
    // The master sent `chunk` at plant time `now`: the reactions waiting for its command are
    // due after their delay.
    void watchCommand(const std::string &chunk, std::int64_t now);
    // Its own plant time of the timeline's next event (the largest plant time: none left).
    std::int64_t nextTimed() const;
    std::int64_t nextReactionDue() const;
    // Runs the reactions due at `micros`, each at its own plant time.
    void fireReactions(std::int64_t micros);
    bool unplug(std::int64_t micros, std::string &error);
    void ticked(const PlantState &state, const InstrumentImage &image) override;
    // The history's samples tick by tick, its buckets back to the longest window.
    double keptSeconds() const override;
    double bucketedSeconds() const override { return History::LongestWindowSeconds; }
    std::int64_t bucketTicks() const override;
    void sample(double seconds);
    // A new plant from the scenario's, on the image as it now is.
    void startPlant();
    // Why the exchange just made got no reply, counted and kept in the run a later chunk may
    // complete.
    void readNoReply(const InstrumentImage &before, WireTime lastByte);
    // How the plug-in took the value of `chunk`, the SET1 line just answered, when otherwise
    // than meant.
    void noteValue(const std::string &chunk);
    // The unit behind kept silent where the emulation answered: not of the master's making.
    void unitSilent();
    // Fills what the history is owed by a catch-up that left it for later.
    void fillHistory();

    // What each served chunk reads comes first and together: with a thousand instruments one
    // is cold in the cache by its next chunk, and every further line of the cache that a chunk
    // touches costs a miss. What only a tick, a command or a fault uses comes after.
    InstrumentSetup setup; // its timeline's next event, read by each catch-up
    EventSink &events;
    const RigClock &clock;
    PluginLibrary library; // the entry points an exchange calls
    InstrumentImage registers;
    std::unique_ptr<HostSession> session;
    std::unique_ptr<PlantModel> plant;
    Exchange lastExchange; // reused, so that a served chunk allocates nothing of its own
    // What the no-reply reader knows: the run of chunks without a reply, which may be the first
    // parts of a line, and the last reply, which may come back as echo.
    no_reply::Context noReplyContext;
    WireTime runLastByte;           // the run's last chunk's last byte
    std::size_t nextEvent = 0;      // in setup.timeline
    std::vector<Reacting> reacting; // one for each of setup.reactions
    // While a timeline event runs, its scheduled plant time, which its events carry; else -1.
    std::int64_t timelineMicros = -1;
    // Where a catch-up that stopped short left its plant time, its own until the next one
    // goes on; -1 while caught up.
    std::int64_t reached = -1;
    Channel *channel = nullptr;
    std::int64_t origin = 0; // the rig's plant time at which its own is 0
    bool historyOwed = false;
    LineFaults faults; // whether any fault is set, read by each reply
    std::array<std::uint64_t, no_reply::Count> noReplyCounts{};
    no_reply::Cause lastCause = no_reply::Plugin; // of the last chunk without a reply
    History plotted;
    // The plant and its image as a catch-up that left the history for later found them, and
    // the plant time it went to: running a copy of the plant from there tells the history
    // the very ticks the plant ran.
    struct OwedHistory {
        PlantModel plant;
        InstrumentImage image;
        double seconds;
    };
    std::unique_ptr<OwedHistory> owed; // kept for the next time, once made
};

#endif
