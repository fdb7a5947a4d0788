#include "rig/rig.h"

#include "core/diagnostics.h"
#include "line/serial_port.h"
#include "rig/stop_signals.h"

#include <boost/asio/post.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t consoleStopped = 0;

// The most plants one turn of the ticker catches up: a large rig's are spread over the tick,
// so that no chunk waits behind all of them at once.
const std::size_t plantsPerTurn = 16;
// How long a turn of the loop catches plants up with an advance before the lines have theirs
// (at least one plant a turn).
const std::chrono::milliseconds sweepSlice(2);
// The pseudo-terminals' settings are read on a timer, at most 256 ports at a time, so that
// each is read every 200 ms up to 1,024 ports (beyond, a slice every 50 ms, and the round
// takes longer): the reads cost the rig as many syscalls a second however fast the masters
// ask, and no slice holds the loop for long.
const std::chrono::milliseconds settingsRound(200);
const std::chrono::milliseconds settingsSliceLeast(50);
const std::size_t settingsSliceMost = 256;

void onConsoleStop(int)
{
    consoleStopped = 1;
}

void printText(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Plant micros as seconds, exactly: 732400000 is "732.4s".
std::string secondsText(std::int64_t micros)
{
    std::string fraction = std::to_string(1000000 + micros % 1000000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return std::to_string(micros / 1000000) + (fraction.empty() ? "" : "." + fraction) + "s";
}

// A bound as the user gave it, in the duration grammar's largest units: "24h", "1h30m", "90s".
std::string durationText(std::int64_t micros)
{
    const std::int64_t hours = micros / control_limits::microsPerHour;
    const std::int64_t minutes = micros / 60000000 % 60;
    const std::int64_t rest = micros % 60000000;
    std::string text =
        (hours ? std::to_string(hours) + "h" : "") + (minutes ? std::to_string(minutes) + "m" : "");
    return rest || text.empty() ? text + secondsText(rest) : text;
}

std::chrono::microseconds since(WireTime then)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 then);
}

// Why the unit behind `a` cannot be on `b`'s line too, or "".
std::string sharedUnit(const InstrumentSetup &a, const InstrumentSetup &b)
{
    const std::string &unit = a.upstream.text;
    if (!a.proxied)
        return std::string();
    if (b.proxied && b.upstream.text == unit)
        return "instruments " + b.name + " and " + a.name + " on one upstream " + unit;
    if (b.device == unit)
        return "upstream " + unit + " of " + a.name + " is " + b.name + "'s serial=";
    return std::string();
}

} // namespace

Rig::Rig(boost::asio::io_context &loop, const RigSettings &rigSettings, RigClock &rigClock,
         EventHub &hub)
    : io(loop), settings(rigSettings), clock(rigClock), events(hub),
      handlers(boost::asio::use_service<HandlerPool>(loop)), ticker(loop), settingsTimer(loop),
      timelineTimer(loop), timelineDue(std::numeric_limits<std::int64_t>::max()), stops(loop)
{}

bool Rig::add(const InstrumentSetup &given, std::string &error)
{
    InstrumentSetup setup = given;
    setup.gap = settings.gap;
    if (!unitFree(setup, error))
        return false;
    Served served;
    served.instrument.reset(new Instrument(setup, events, clock));
    if (!served.instrument->start(error))
        return false;
    // The rig ticks at the shortest tick of its plants; a timeline alone, every 100 ms.
    if (setup.plant || !setup.timeline.empty() || !setup.reactions.empty()) {
        const std::int64_t tick =
            setup.plant ? static_cast<std::int64_t>(setup.plantConfig.parameters.tickSeconds * 1e6)
                        : 100000;
        tickMicros = tickMicros == 0 || tick < tickMicros ? tick : tickMicros;
    }
    instruments.push_back(std::move(served));
    return true;
}

namespace {

// The verbs that act on the whole rig: a `@NAME` before one is checked and otherwise ignored.
bool rigWide(ControlCommand::Verb verb)
{
    return verb == ControlCommand::Help || verb == ControlCommand::Advance ||
           verb == ControlCommand::Speed || verb == ControlCommand::Pause ||
           verb == ControlCommand::Resume;
}

} // namespace

bool Rig::unitFree(const InstrumentSetup &setup, std::string &error) const
{
    for (const Served &served : instruments) {
        const InstrumentSetup &other = served.instrument->settings();
        error = sharedUnit(setup, other);
        if (error.empty())
            error = sharedUnit(other, setup);
        if (!error.empty())
            return false;
    }
    return true;
}

Instrument *Rig::find(const std::string &name, std::string &error)
{
    if (name.empty() && instruments.size() == 1)
        return instruments.front().instrument.get();
    std::string names;
    for (Served &served : instruments) {
        if (served.instrument->name() == name)
            return served.instrument.get();
        names += (names.empty() ? "" : ", ") + served.instrument->name();
    }
    error = name.empty() ? "several instruments: start the command with @NAME, one of " + names
                         : "no instrument \"" + name + "\" (there are " + names + ")";
    return nullptr;
}

ControlResult Rig::control(const std::string &line)
{
    ControlResult result;
    run(line, nullptr, result);
    return result;
}

void Rig::control(const std::string &line, ControlAnswer answer)
{
    ControlResult result;
    if (run(line, &answer, result))
        whenSettled([answer, result]() { answer(result); });
}

bool Rig::run(const std::string &line, const ControlAnswer *later, ControlResult &result)
{
    ControlCommand command;
    std::string error;
    result = ControlResult::success();
    if (!parseControlCommand(line, command, error))
        result = ControlResult::failure(error);
    else if (rigWide(command.verb) && !command.instrument.empty() &&
             !find(command.instrument, error))
        result = ControlResult::failure(error);
    else if (command.verb == ControlCommand::Help)
        result = ControlResult::success(controlHelp());
    else if (command.verb == ControlCommand::Advance)
        result = advance(line, command.micros);
    else if (command.verb == ControlCommand::Speed || command.verb == ControlCommand::Pause ||
             command.verb == ControlCommand::Resume)
        result = pace(line, command);
    else if (command.verb == ControlCommand::Reset && command.instrument.empty())
        result = reset(line);
    else if (Instrument *instrument = find(command.instrument, error)) {
        if (command.verb == ControlCommand::Reset)
            result = reset(line, *instrument);
        else if (command.verb == ControlCommand::AdvanceUntil) {
            catchUp(*instrument);
            return advanceUntil(line, command, *instrument, later, result);
        } else {
            catchUp(*instrument);
            result = instrument->control(line, command);
            if (instrument->nextDue() < timelineDue)
                scheduleTimeline();
        }
    } else {
        result = ControlResult::failure(error);
    }
    return true;
}

void Rig::publishControl(const std::string &line, const ControlResult &result,
                         const Instrument *instrument)
{
    RigEvent done;
    done.kind = RigEvent::Control;
    done.micros = clock.realMicros();
    done.plantMicros = instrument ? instrument->plantMicros() : clock.plantMicros();
    if (instrument)
        done.instrument = instrument->name();
    done.text = line;
    done.answer = result.status();
    events.publish(done);
}

ControlResult Rig::pace(const std::string &line, const ControlCommand &command)
{
    const char *verb = command.verb == ControlCommand::Speed   ? "speed"
                       : command.verb == ControlCommand::Pause ? "pause"
                                                               : "resume";
    if (clock.isVirtual())
        return ControlResult::failure(
            std::string(verb) + " needs --clock real: the virtual clock moves only on advance");
    if (command.verb == ControlCommand::Speed)
        clock.setSpeed(command.speed);
    else
        clock.setPaused(command.verb == ControlCommand::Pause);
    // Every plant is caught up to the plant time of the change: a paused one stands there.
    const std::int64_t now = clock.plantMicros();
    for (Served &served : instruments)
        served.instrument->catchUp(now);
    scheduleTimeline();
    const ControlResult result = ControlResult::success();
    publishControl(line, result);
    return result;
}

// An advance until under way: the span it looks through, on a copy of its plant.
struct Rig::Until {
    std::string line;
    ControlCommand command;
    Instrument *instrument = nullptr;
    std::int64_t start = 0, until = 0;
    std::int64_t found = -1;
    std::string refusal;
    std::uint64_t resets = 0; // the rig's when it began
    ControlAnswer answer;     // empty: looked through to the end at once
    std::int64_t spanEnd = 0;
    std::unique_ptr<Instrument::Foresight> ahead;  // within the span; none between spans
    std::unique_ptr<Instrument::Foresight> origin; // the instrument as `ahead` began
};

bool Rig::advanceUntil(const std::string &line, const ControlCommand &command,
                       Instrument &instrument, const ControlAnswer *later, ControlResult &result)
{
    result = ControlResult::success();
    if (!clock.isVirtual())
        result = ControlResult::failure("advance until needs --clock virtual");
    else if (command.until.kind == Condition::Command)
        result = ControlResult::failure(
            "advance until command NAME never holds: the master sends nothing while the virtual "
            "clock moves (a timeline's when: waits for a command)");
    else if (!clock.canAdvance(command.micros))
        result = ControlResult::failure("advance would take plant time past a century");
    const std::int64_t until = clock.plantMicros() + command.micros;
    if (result.ok &&
        instrument.ticksTo(until) > static_cast<double>(control_limits::maxForetoldTicks))
        result = ControlResult::failure("advance until would look through more than " +
                                        std::to_string(control_limits::maxForetoldTicks) +
                                        " plant ticks: give a shorter within");
    // Ticked one by one through the instrument itself while its reactions wait.
    if (result.ok && instrument.reactive() && !stepsRefusal(until).ok)
        result = ControlResult::failure(
            "advance until would run more than " + std::to_string(control_limits::maxSteppedTicks) +
            " plant ticks one by one (a timeline's when: waits): give a shorter within");
    if (!result.ok)
        return true;
    const std::int64_t start = clock.plantMicros();
    std::shared_ptr<Until> job(new Until);
    job->line = line;
    job->command = command;
    job->instrument = &instrument;
    job->start = start;
    job->until = until;
    job->found = instrument.holds(command.until) ? start : -1;
    job->resets = resets;
    if (later)
        job->answer = *later;
    lookThrough(job);
    if (later)
        return false;
    result = untilResult(*job);
    return true;
}

void Rig::lookThrough(const std::shared_ptr<Until> &job)
{
    // The ticks a copy of the plant looks through at a time, about a millisecond's.
    const double piece = 10000.0;
    const WireTime sliceEnd = std::chrono::steady_clock::now() + sweepSlice;
    Until &u = *job;
    Instrument &instrument = *u.instrument;
    // A chunk or a command between turns changed the instrument where the copy began: it
    // looks again from there (plant time has not moved within the span).
    if (u.ahead && !instrument.unchangedSince(*u.origin))
        u.ahead.reset();
    while (u.found < 0 && clock.plantMicros() < u.until && u.refusal.empty() &&
           u.resets == resets) {
        if (!u.ahead) {
            u.spanEnd = instrument.spanEnd(u.until);
            if (instrument.hasPlant()) {
                u.ahead.reset(new Instrument::Foresight(instrument.foresee()));
                u.origin.reset(new Instrument::Foresight(*u.ahead));
            }
        }
        std::int64_t lookTo = u.spanEnd;
        if (u.ahead) {
            const double tick = instrument.settings().plantConfig.parameters.tickSeconds * 1e6;
            lookTo = std::min<std::int64_t>(lookTo, instrument.aheadMicros(*u.ahead) +
                                                        static_cast<std::int64_t>(piece * tick));
            u.found = instrument.foretell(u.command.until, lookTo, *u.ahead);
        }
        if (u.found < 0 && lookTo < u.spanEnd) {
            if (u.answer && std::chrono::steady_clock::now() >= sliceEnd)
                return boost::asio::post(io, [this, job]() { lookThrough(job); });
            continue;
        }
        u.ahead.reset();
        const std::int64_t target = u.found >= 0 ? u.found : u.spanEnd;
        u.refusal = stepsRefusal(target).error;
        if (!u.refusal.empty())
            u.found = -1;
        else if (clock.advance(target - clock.plantMicros()))
            // A span of one tick at most while a reaction waits: bounded by the scenario.
            while (!instrument.catchUp(clock.plantMicros())) {
            }
        // A timeline event at the span's end may be what makes it hold.
        if (u.found < 0 && u.refusal.empty() && instrument.holds(u.command.until))
            u.found = clock.plantMicros();
        if (u.answer && std::chrono::steady_clock::now() >= sliceEnd)
            return boost::asio::post(io, [this, job]() { lookThrough(job); });
    }
    if (!u.answer)
        return;
    const ControlResult result = untilResult(u);
    const ControlAnswer answer = u.answer;
    whenSettled([answer, result]() { answer(result); });
}

ControlResult Rig::untilResult(Until &u)
{
    Instrument &instrument = *u.instrument;
    // In the instrument's plant time, as its history and its events count it.
    const std::string now =
        ": plant time is now " + secondsText(instrument.plantMicrosAt(clock.plantMicros()));
    if (u.resets != resets) {
        const ControlResult result =
            ControlResult::failure("a reset came before the condition held" + now);
        publishControl(u.line, result);
        return result;
    }
    if (clock.plantMicros() == u.start && !u.refusal.empty())
        return ControlResult::failure(u.refusal); // nothing changed
    nextSwept = 0;
    sweeping = true;
    sweep();
    // Recorded as it answers, at the plant time reached: its answer is known only then.
    const ControlResult result =
        !u.refusal.empty() ? ControlResult::failure(u.refusal + now)
        : u.found < 0      ? ControlResult::failure("the condition did not hold within " +
                                                    durationText(u.command.micros) + now)
                           : ControlResult::success(
                                 "plant time " + secondsText(instrument.plantMicrosAt(u.found)) + "\n");
    publishControl(u.line, result);
    return result;
}

ControlResult Rig::stepsRefusal(std::int64_t target) const
{
    std::int64_t steps = 0;
    for (const Served &served : instruments)
        if ((steps += served.instrument->worstSteps(target)) > control_limits::maxSteppedTicks)
            return ControlResult::failure(
                "advance would run more than " + std::to_string(control_limits::maxSteppedTicks) +
                " plant ticks one by one (noise, a rate limit, alarm rules or a timeline's "
                "reactions): advance in shorter steps");
    return ControlResult::success();
}

ControlResult Rig::advance(const std::string &line, std::int64_t micros)
{
    if (!clock.isVirtual())
        return ControlResult::failure("advance needs --clock virtual");
    if (!clock.canAdvance(micros))
        return ControlResult::failure("advance would take plant time past a century");
    const ControlResult refused = stepsRefusal(clock.plantMicros() + micros);
    if (!refused.ok)
        return refused;
    // Recorded where it starts, so that what happens during it follows in plant time.
    const ControlResult result = ControlResult::success();
    publishControl(line, result);
    clock.advance(micros);
    // Started over: the instruments swept already have further to go.
    nextSwept = 0;
    sweeping = true;
    sweep();
    return result;
}

ControlResult Rig::reset(const std::string &line)
{
    // Recorded before, so that the images back to the start follow it.
    const ControlResult result = ControlResult::success();
    publishControl(line, result);
    clock.restartPlant();
    ++resets;
    sweeping = false;
    nextSwept = 0;
    for (Served &served : instruments) {
        served.instrument->reset(0);
        if (served.proxy)
            served.proxy->reset();
    }
    scheduleTimeline();
    settle();
    return result;
}

ControlResult Rig::reset(const std::string &line, Instrument &instrument)
{
    // Recorded before, at its plant time then, so that the images back to the start follow it.
    const ControlResult result = ControlResult::success();
    publishControl(line, result, &instrument);
    ++resets;
    // Its plant time starts again at 0 now; the rig's clock and the others go on.
    instrument.reset(clock.plantMicros());
    for (Served &served : instruments)
        if (served.proxy && served.instrument.get() == &instrument)
            served.proxy->reset();
    scheduleTimeline();
    return result;
}

void Rig::print(const Instrument &instrument, const Exchange &exchange)
{
    if (settings.quiet)
        return;
    std::string text = describeExchange(exchange);
    if (instruments.size() > 1) {
        // Each line of the exchange names its instrument.
        const std::string prefix = "[" + instrument.name() + "] ";
        std::string named;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            named += prefix + text.substr(start, end + 1 - start);
        text.swap(named);
    }
    printText(text);
}

void Rig::lineNote(std::size_t index, const std::string &text)
{
    RigEvent note;
    note.kind = RigEvent::Line;
    note.micros = clock.realMicros();
    note.plantMicros = clock.plantMicros();
    note.instrument = instruments[index].instrument->name();
    note.text = text;
    events.publish(note);
    if (text.compare(0, 8, "warning:") == 0)
        diagnose(note.instrument + ": " + text);
}

void Rig::checkSettings(Served &served)
{
    if (!served.channel)
        return;
    ComPortSettings line;
    line.baud = settings.baud;
    ComPortSettings master;
    std::string cooked;
    if (!served.channel->masterSettings(master, cooked))
        return;
    const std::size_t index = static_cast<std::size_t>(&served - &instruments.front());
    const std::string warning = settingsWarning(master, line);
    if (warning != served.settingsWarning) {
        served.settingsWarning = warning;
        lineNote(index, warning.empty() ? settingsMatchAgain(line) : warning);
    }
    const std::string cookedWarning = cookedTerminalWarning(cooked);
    if (cookedWarning != served.cookedWarning) {
        served.cookedWarning = cookedWarning;
        lineNote(index,
                 cookedWarning.empty() ? "the master's terminal is raw again" : cookedWarning);
    }
}

void Rig::watchSettings()
{
    const std::size_t slices = (instruments.size() + settingsSliceMost - 1) / settingsSliceMost;
    for (std::size_t k = 0; k < std::min(settingsSliceMost, instruments.size()); ++k) {
        checkSettings(instruments[settingsCursor]);
        settingsCursor = (settingsCursor + 1) % instruments.size();
    }
    settingsTimer.expires_after(
        std::max<std::chrono::milliseconds>(settingsSliceLeast, settingsRound / slices));
    settingsTimer.async_wait(handlers.bind([this](const boost::system::error_code &cancelled) {
        if (!cancelled)
            watchSettings();
    }));
}

std::string Rig::lineWarning(std::size_t index) const
{
    const Served &served = instruments[index];
    const NetworkLine *network = served.channel ? served.channel->network() : nullptr;
    return network                          ? network->warning()
           : served.settingsWarning.empty() ? served.cookedWarning
                                            : served.settingsWarning;
}

const Instrument &Rig::instrument(std::size_t index) const
{
    Instrument &wanted = *instruments[index].instrument;
    catchUp(wanted, true);
    return wanted;
}

const History &Rig::history(std::size_t index) const
{
    Instrument &wanted = *instruments[index].instrument;
    catchUp(wanted);
    return wanted.history();
}

void Rig::catchUp(Instrument &instrument, bool historyLater) const
{
    if (sweeping)
        instrument.catchUp(clock.plantMicros(), historyLater);
}

void Rig::whenSettled(std::function<void()> then)
{
    if (!sweeping && unsettled.empty())
        return then();
    unsettled.push_back(std::move(then));
}

void Rig::settle()
{
    if (sweeping || unsettled.empty() || settleQueued)
        return;
    // On the loop, not inside the command that ended the sweep.
    settleQueued = true;
    boost::asio::post(io, [this]() {
        settleQueued = false;
        while (!sweeping && !unsettled.empty()) {
            const std::function<void()> then = std::move(unsettled.front());
            unsettled.pop_front();
            then();
        }
    });
}

void Rig::sweep()
{
    const WireTime until = std::chrono::steady_clock::now() + sweepSlice;
    const std::int64_t now = clock.plantMicros();
    while (nextSwept < instruments.size()) {
        // One whose scenario keeps it busy is caught up a slice at a time, turn after turn.
        if (instruments[nextSwept].instrument->catchUp(now))
            ++nextSwept;
        if (std::chrono::steady_clock::now() >= until)
            break;
    }
    sweeping = nextSwept < instruments.size();
    settle();
    if (sweeping && !sweepQueued) {
        sweepQueued = true;
        boost::asio::post(io, [this]() {
            sweepQueued = false;
            sweep();
        });
    }
}

void Rig::tick()
{
    // Each turn takes every turns-th instrument, so each is caught up once per tick.
    const std::size_t turns = (instruments.size() + plantsPerTurn - 1) / plantsPerTurn;
    const std::int64_t now = clock.plantMicros();
    bool sooner = false; // a reaction it judged true falls due before the timer wakes
    for (std::size_t i = nextTurn; i < instruments.size(); i += turns) {
        instruments[i].instrument->catchUp(now);
        sooner = sooner || instruments[i].instrument->nextDue() < timelineDue;
    }
    if (sooner)
        scheduleTimeline();
    nextTurn = (nextTurn + 1) % turns;
    ticker.expires_after(std::chrono::microseconds(tickMicros / static_cast<std::int64_t>(turns)));
    ticker.async_wait(handlers.bind([this](const boost::system::error_code &cancelled) {
        if (!cancelled)
            tick();
    }));
}

void Rig::scheduleTimeline()
{
    if (clock.isVirtual())
        return;
    timelineDue = std::numeric_limits<std::int64_t>::max();
    for (const Served &served : instruments)
        timelineDue = std::min(timelineDue, served.instrument->nextDue());
    const RigClock::Instant wake = clock.instantOf(timelineDue);
    if (wake == RigClock::Instant::max()) {
        timelineTimer.cancel();
        return;
    }
    timelineTimer.expires_at(wake);
    timelineTimer.async_wait(handlers.bind([this](const boost::system::error_code &cancelled) {
        if (!cancelled)
            runDueTimelines();
    }));
}

void Rig::runDueTimelines()
{
    const std::int64_t now = clock.plantMicros();
    for (Served &served : instruments)
        if (served.instrument->nextDue() <= now)
            served.instrument->catchUp(now);
    scheduleTimeline();
}

int Rig::serveConsole()
{
    catchConsoleStopSignals(onConsoleStop);

    Instrument &instrument = *instruments.front().instrument;
    std::string pending;
    bool input = true;
    while (input && !consoleStopped) {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            input = false;
        else
            pending.append(buffer, static_cast<std::size_t>(n));
        const WireTime arrived = std::chrono::steady_clock::now();
        std::string::size_type end;
        while ((end = pending.find('\n')) != std::string::npos || (!input && !pending.empty())) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end == std::string::npos ? std::string::npos : end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            instrument.catchUp(clock.plantMicros());
            const std::string chunk = line + "\r\n";
            const Exchange &exchange = instrument.exchange(chunk, arrived);
            if (exchange.replied)
                instrument.sent(exchange.reply, since(arrived));
            print(instrument, exchange);
        }
    }
    return 0;
}

void Rig::onChunk(Served &served, const std::string &chunk, WireTime lastByte, WireTime now)
{
    Instrument &instrument = *served.instrument;
    // No clock read of its own: the plant's time and the faults' are the chunk's completion.
    // During an advance's sweep the plant leaps, and its history is filled when swept.
    instrument.catchUp(clock.plantMicrosAt(now), sweeping);
    if (served.proxy)
        return served.proxy->chunk(chunk, lastByte);
    const Exchange &exchange = instrument.exchange(chunk, lastByte);
    // A reaction to the command it carried may now be due.
    if (instrument.nextDue() < timelineDue)
        scheduleTimeline();
    print(instrument, exchange);
    if (!exchange.replied)
        return;
    if (instrument.faultsIdle(now)) {
        served.channel->send(exchange.reply, reportSent(instrument, exchange.reply, lastByte));
        return;
    }
    const ReplyPlan plan = instrument.planReply(exchange.reply, chunk);
    std::string wire;
    for (const WirePiece &piece : plan.pieces)
        wire += piece.bytes;
    served.channel->send(plan, reportSent(instrument, wire, lastByte));
}

std::function<void()> Rig::reportSent(Instrument &instrument, const std::string &wire,
                                      WireTime lastByte) const
{
    if (!events.listening())
        return nullptr;
    return [&instrument, wire, lastByte]() { instrument.sent(wire, since(lastByte)); };
}

bool Rig::openPorts(std::string &error)
{
    // Stop signals are caught from here on, before anything says the rig is serving.
    catchStopSignals(stops);
    stops.async_wait([this](const boost::system::error_code &, int) { io.stop(); });
    ChannelSettings channelSettings;
    channelSettings.baud = settings.baud;
    channelSettings.gap = settings.gap;
    channelSettings.pace = settings.pace;
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        Served &served = instruments[i];
        channelSettings.link = served.instrument->settings().link;
        channelSettings.device = served.instrument->settings().device;
        channelSettings.network = served.instrument->settings().network;
        channelSettings.framing = served.instrument->settings().framing;
        served.channel.reset(new Channel(
            io, channelSettings,
            [this, i](const std::string &chunk, WireTime lastByte, WireTime complete) {
                onChunk(instruments[i], chunk, lastByte, complete);
            },
            [this](const std::string &reason) {
                diagnose(reason);
                status = 1;
                io.stop();
            }));
        served.channel->reportTo([this, i](const std::string &text) { lineNote(i, text); });
        if (served.instrument->settings().proxied) {
            served.proxy.reset(new UnitProxy(io, *served.instrument, *served.channel, settings.baud,
                                             events, clock));
            UnitProxy &proxy = *served.proxy;
            served.channel->forwardTo(
                [&proxy](const char *bytes, std::size_t size) { proxy.masterBytes(bytes, size); });
            if (!proxy.open(error))
                return false;
        }
        if (!served.channel->open(error))
            return false;
        served.instrument->attach(served.channel.get());
    }
    return true;
}

void Rig::announce() const
{
    for (const Served &served : instruments) {
        // What a master opens: the link that outlives an unplug, where one was asked for.
        const std::string &link = served.instrument->settings().link;
        const std::string &port = link.empty() ? served.channel->path() : link;
        if (instruments.size() == 1)
            std::printf("serving on %s\n", port.c_str());
        else
            std::printf("serving %s on %s\n", served.instrument->name().c_str(), port.c_str());
    }
    std::fflush(stdout);
}

int Rig::run()
{
    if (tickMicros > 0 && !clock.isVirtual())
        tick();
    scheduleTimeline();
    // Only a rig with a pseudo-terminal served has settings to watch.
    bool pseudoTerminals = false;
    for (const Served &served : instruments) {
        const InstrumentSetup &setup = served.instrument->settings();
        pseudoTerminals = pseudoTerminals || (served.channel && setup.device.empty() &&
                                              setup.network.protocol == NetworkEndpoint::None);
    }
    if (pseudoTerminalsAvailable && pseudoTerminals)
        watchSettings();
    io.run();
    return status;
}

void Rig::stop()
{
    io.stop();
}
