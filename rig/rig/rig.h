// The rig: one or several instruments served from one event loop, each on its own port, with
// one control path for stdin, the control socket, the dashboard and the scenarios, and one
// stream of events for the traffic logs, the recorder and the dashboard.
//
// Lifetimes: the loop runs once. Handlers that the rig and its channels queue hold `this`; they
// run only inside `run()`, and once it has returned the loop is never run again, so none of them
// runs after its object has gone (destroying the loop destroys them unrun).
#ifndef TESMORA_RIG_H
#define TESMORA_RIG_H

#include "core/control_result.h"
#include "events/event_hub.h"
#include "line/channel.h"
#include "line/handler_pool.h"
#include "rig/instrument.h"
#include "rig/rig_clock.h"
#include "rig/unit_proxy.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What every port of the rig shares.
struct RigSettings {
    long baud = defaultBaud;
    std::chrono::microseconds gap{1000}; // idle time that ends a chunk
    bool pace = false;                   // send replies at the line rate
    bool quiet = false;                  // print no exchanges
};

class Rig
{
public:
    Rig(boost::asio::io_context &io, const RigSettings &settings, RigClock &clock,
        EventHub &events);
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // Loads and starts an instrument; false with the reason.
    bool add(const InstrumentSetup &setup, std::string &error);

    // Console mode: each stdin line, CR LF appended, is one chunk of the only instrument.
    int serveConsole();
    // Catches stop signals and opens every instrument's port; false with the reason.
    bool openPorts(std::string &error);
    // Prints where each instrument is served ("serving on PATH", or "serving NAME on PATH").
    void announce() const;
    // Serves until a stop signal (0) or a port that has gone for good (1).
    int run();
    // Makes run() return; from any thread.
    void stop();

    // Runs one control command line to its end.
    ControlResult control(const std::string &line);
    // Runs one control command line and answers it once it is done: an advance once every
    // plant has caught up, an advance until once it has looked as far as it must, each a slice
    // at a time between turns of the loop, so that the lines are served meanwhile. Each way in
    // answers through this.
    void control(const std::string &line, ControlAnswer answer);

    std::size_t instrumentCount() const { return instruments.size(); }
    // The instrument, caught up with plant time; during an advance's sweep its history may
    // still be owed (a plant leaps there in closed form), so that a snapshot costs no history.
    const Instrument &instrument(std::size_t index) const;
    // Its history, caught up with plant time.
    const History &history(std::size_t index) const;
    const RigClock &rigClock() const { return clock; }
    // The `seq` of the last event the rig published (0 before any).
    std::uint64_t lastSeq() const { return events.lastSeq(); }
    // While the master's line settings differ from the instrument's (a network line's as the
    // master set them remotely, a pseudo-terminal's termios), the warning; else while a
    // pseudo-terminal is cooked, that warning; else "".
    std::string lineWarning(std::size_t index) const;
    // The unit behind a proxied instrument, or null.
    const UnitProxy *proxy(std::size_t index) const { return instruments[index].proxy.get(); }

private:
    // The port goes first, before the instrument unloads its plug-in.
    struct Served {
        std::unique_ptr<Instrument> instrument;
        std::unique_ptr<Channel> channel;
        // A pseudo-terminal's: while the master's settings differ from the line's, the warning;
        // while its terminal is cooked, that one.
        std::string settingsWarning;
        std::string cookedWarning;
        std::unique_ptr<UnitProxy> proxy; // the unit behind a proxied instrument; goes first
    };

    struct Until;

    Instrument *find(const std::string &name, std::string &error);
    // Refuses a second instrument on one unit's line, or on another's serial device.
    bool unitFree(const InstrumentSetup &setup, std::string &error) const;
    // Runs a command; false when it goes on between turns of the loop and answers `*later`
    // itself (given, the command may).
    bool run(const std::string &line, const ControlAnswer *later, ControlResult &result);
    ControlResult advance(const std::string &line, std::int64_t micros);
    bool advanceUntil(const std::string &line, const ControlCommand &command,
                      Instrument &instrument, const ControlAnswer *later, ControlResult &result);
    // Looks through an advance until's plant, a piece at a time, for as long as one slice of
    // the loop when it answers later, else to the end; then answers.
    void lookThrough(const std::shared_ptr<Until> &job);
    ControlResult untilResult(Until &job);
    // Runs `then` once the commands run so far are done: at once, or while an advance catches
    // its plants up between turns of the loop, once it has (in the order asked).
    void whenSettled(std::function<void()> then);
    // A failure when an advance to plant time `target` would run too many ticks one by one.
    ControlResult stepsRefusal(std::int64_t target) const;
    // speed, pause and resume of the real clock.
    ControlResult pace(const std::string &line, const ControlCommand &command);
    // The control event of a command the rig runs itself, not an instrument: a rig-wide one, or
    // with `instrument` one instrument's, at its plant time.
    void publishControl(const std::string &line, const ControlResult &result,
                        const Instrument *instrument = nullptr);
    ControlResult reset(const std::string &line);
    ControlResult reset(const std::string &line, Instrument &instrument);
    void onChunk(Served &served, const std::string &chunk, WireTime lastByte, WireTime now);
    // What reports a reply as sent, once it is out; none while nobody listens.
    std::function<void()> reportSent(Instrument &instrument, const std::string &wire,
                                     WireTime lastByte) const;
    void print(const Instrument &instrument, const Exchange &exchange);
    void lineNote(std::size_t index, const std::string &text);
    // Reads the settings a master has set on a pseudo-terminal, and tells when they come to
    // differ from the line's or match again.
    void checkSettings(Served &served);
    // Checks the pseudo-terminals' settings on a timer, the next slice of them each time: a
    // master sets them as it opens the port, and the kernel tells nobody.
    void watchSettings();
    void tick();
    // On the real clock, wakes when the next timeline event or reaction of any instrument is
    // due in plant time, so that it runs then whether or not a chunk or a tick comes first.
    void scheduleTimeline();
    void runDueTimelines();
    // Catches every plant up with an advance of the virtual clock, a slice of instruments at a
    // time: the first as the advance is answered, the others between turns of the loop, so
    // that the lines are served in between. An instrument is caught up at once whenever it is
    // used (a chunk, a control command, the snapshot, its history).
    void sweep();
    // Runs, in turn, what waits for the sweep to end, unless another advance began meanwhile.
    void settle();
    void catchUp(Instrument &instrument, bool historyLater = false) const;

    boost::asio::io_context &io;
    const RigSettings settings;
    RigClock &clock;
    EventHub &events;
    std::vector<Served> instruments;
    HandlerPool &handlers; // the loop's, for the ticker's waits
    boost::asio::steady_timer ticker;
    boost::asio::steady_timer settingsTimer;
    boost::asio::steady_timer timelineTimer;
    std::int64_t timelineDue;       // the rig's plant time the timer wakes for; the largest: none
    std::size_t settingsCursor = 0; // the next served port whose settings are read
    boost::asio::signal_set stops;
    std::int64_t tickMicros = 0;
    std::size_t nextTurn = 0; // of the ticker's turns through the instruments
    bool sweeping = false;    // after an advance, until every plant has caught up
    bool sweepQueued = false; // the sweep's next slice waits on the loop
    std::size_t nextSwept = 0;
    std::deque<std::function<void()>> unsettled; // waiting for the sweep to end
    bool settleQueued = false;
    std::uint64_t resets = 0; // an advance until under way ends at a reset
    int status = 0;
};

#endif
