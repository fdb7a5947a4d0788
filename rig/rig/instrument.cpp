/*
 * Runs one instrument: a register image lent to a plug-in, an optional plant that shows its state
 * in that image, and the timeline, reactions, faults and history around them. catchUp moves plant
 * time forward and runs what falls due on the way, exchange passes a received chunk to the plug-in
 * and then acts on what it wrote, and control carries out a command from the operator, the
 * timeline or a reaction. They work on the same image, so they copy it before a change and publish
 * the difference under the name of whoever made it. Times inside are plant microseconds since
 * `origin`; while catchUp works through events, timelineMicros stands in for the clock. History
 * left owed by a leap has to be filled in before a later sample is added.
 */
#include "rig/instrument.h"

#include "core/diagnostics.h"
#include "core/value_note.h"
#include "loader/plugin_copy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// `value` to `decimals` places, then its unit.
std::string withUnit(double value, int decimals, const char *unit)
{
    // snprintf cuts the text at 47 characters instead of overrunning. With one decimal, 12.34 and
    // "s" give "12.3 s".
    char text[48];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

// A plant's history is sampled at its ticks; a still image's at any change.
History historyFor(const InstrumentSetup &setup)
{
    return History(setup.plantConfig.parameters.tickSeconds,
                   setup.plant ? History::AtTicks : History::AtMicroseconds);
}

// Whether the host acts on the plant after `change`: a word the plug-in wrote (the plant's
// words are written again), or a start, a stop or a new set point it raised.
bool actsOnPlant(const ImageChange &change)
{
    // A request flag counts only when it goes to 1; its being cleared, or a change to another
    // flag, leaves the plant alone.
    return change.area == ImageChange::Word ||
           (change.value == 1 &&
            (change.index == registers::StartRequest || change.index == registers::StopRequest ||
             change.index == registers::SetPointSeen));
}

} // namespace

// The plant starts here, before start() loads the plug-in, so the image already shows the plant's
// values when the session is given it.
Instrument::Instrument(const InstrumentSetup &instrumentSetup, EventSink &sink,
                       const RigClock &rigClock)
    : setup(instrumentSetup), events(sink), clock(rigClock), registers(setup.image),
      reacting(setup.reactions.size()), faults(setup.faultSeed), plotted(historyFor(setup))
{
    startPlant();
}

void Instrument::startPlant()
{
    // Without a plant the pointer stays null, which the other methods read as a still image. The
    // plant takes its start from the image before it writes to it, and writes last so that the
    // words show the running state just set.
    if (setup.plant) {
        plant.reset(new PlantModel(setup.plantConfig));
        plant->startFrom(registers);
        plant->setRunning(setup.startRunning);
        plant->writeTo(registers);
    }
}

// Begins the run again with plant time 0 at `rigMicros`, while the loaded plug-in and its session
// stay. The old image is copied first, so that listeners receive the reset as ordinary changes.
void Instrument::reset(std::int64_t rigMicros)
{
    origin = rigMicros;
    const InstrumentImage before = registers;
    // Assigned in place: the plug-in keeps the areas it was lent.
    registers = setup.image;
    startPlant();
    faults = LineFaults(setup.faultSeed);
    nextEvent = 0;
    reacting.assign(setup.reactions.size(), Reacting());
    timelineMicros = -1;
    reached = -1;
    // A fresh history is needed because the old one would ignore a sample at second 0 as earlier
    // than its last. The owed leap belongs to the old run; were it kept, sample(0.0) below would
    // replay it into the new history.
    plotted = historyFor(setup);
    historyOwed = false;
    noReplyContext.earlier.clear();
    noReplyContext.lastReply.clear();
    noReplyCounts.fill(0);
    std::string error;
    // Asking a closed port to unplug for 0 microseconds brings it back. A failure does not stop
    // the reset.
    if (channel && !channel->isOpen())
        unplug(0, error);
    publishImage(before, RigEvent::Operator);
    if (plant) {
        RigEvent state = event(RigEvent::Plant);
        state.plant = plant->state();
        events.publish(state);
    }
    sample(0.0);
}

bool Instrument::start(std::string &error)
{
    const bool loaded = setup.privateCopy ? loadPrivateCopy(library, setup.pluginPath, error)
                                          : library.load(setup.pluginPath, error);
    if (!loaded)
        return false;
    // Built only after the library has loaded, since it takes the library's functions. It is given
    // `registers` itself, the same image the plant and the commands change.
    session.reset(new HostSession(library.api(), registers, setup.keepMarkers));
    session->start();
    // Carries the full set of flags and words, a base to which a listener can apply the changes of
    // later Image events.
    RigEvent started = event(RigEvent::Start);
    started.text = setup.pluginPath;
    started.keepMarkers = setup.keepMarkers;
    started.framing = framingName(setup.framing);
    for (int i = 0; i < InstrumentImage::FlagCount; ++i)
        started.flags.push_back(registers.flag(i));
    for (int i = 0; i < InstrumentImage::WordCount; ++i)
        started.words.push_back(registers.word(i));
    events.publish(started);
    // With a plant the first sample carries the plant's own time, since its history counts whole
    // ticks; a still image takes the clock's.
    sample(plant ? plant->state().seconds : static_cast<double>(plantMicros()) / 1e6);
    if (plant) {
        RigEvent state = event(RigEvent::Plant);
        state.plant = plant->state();
        events.publish(state);
    }
    // Looks at the conditions once now, so that a state which holds from the beginning can set off
    // its reaction without waiting for a change.
    watch(plantNow());
    return true;
}

RigEvent Instrument::event(RigEvent::Kind kind) const
{
    RigEvent e;
    e.kind = kind;
    e.micros = clock.realMicros();
    // plantNow() and not the clock, so that an event raised while catching up carries the time at
    // which it happened in the plant.
    e.plantMicros = plantNow();
    e.instrument = setup.name;
    return e;
}

// Compares the image with `before`, so the caller must take that copy ahead of its change. If
// nothing differs, no event goes out.
void Instrument::publishImage(const InstrumentImage &before, RigEvent::Source source)
{
    if (!events.listening())
        return;
    RigEvent changed = event(RigEvent::Image);
    registers.changesSince(before, changed.changes);
    if (changed.changes.empty())
        return;
    changed.source = source;
    events.publish(changed);
    // A plant's history is sampled at its ticks; a still image's, when it changes.
    if (!plant)
        sample(static_cast<double>(changed.plantMicros) / 1e6);
}

// Needs a plant. Only the running state and the set point count here; temperatures that drift from
// tick to tick reach listeners through the image's words instead.
void Instrument::publishPlantIfChanged(const PlantState &before)
{
    const PlantState &now = plant->state();
    if ((now.running == before.running && now.setPoint == before.setPoint) || !events.listening())
        return;
    RigEvent state = event(RigEvent::Plant);
    state.plant = now;
    events.publish(state);
}

// The plug-in handles the chunk first, then the outcome is judged, then the events go out in
// order: chunk, reply, the plug-in's changes, the host's. A non-null `unit` means that a real
// unit's answer decides whether the chunk was answered, and the plug-in only shadows it. The
// result refers to lastExchange, which the next call overwrites.
const Exchange &Instrument::exchange(const std::string &chunk, WireTime lastByte,
                                     const fidelity::Answer *unit)
{
    // Each event only when someone listens: nobody pays for what nobody reads.
    const bool listening = events.listening();
    // What reacts to the chunk counts from here; read only when someone needs it.
    const std::int64_t arrived = listening || !reacting.empty() ? plantNow() : 0;
    const InstrumentImage before = registers;
    // The chunk is copied into a byte array that keeps its storage from one exchange to the
    // next, so a served command allocates nothing here (setRawData would: Qt 4 allocates a new
    // header on every call after the first). A reserved array never shrinks its storage.
    QByteArray &bytes = lastExchange.chunk;
    const int size = static_cast<int>(chunk.size());
    if (bytes.capacity() < size)
        bytes.reserve(size);
    bytes.resize(size);
    std::memcpy(bytes.data(), chunk.data(), chunk.size());
    session->handle(lastExchange.chunk, lastExchange);
    const Exchange &done = lastExchange;
    // There are three outcomes: the chunk was answered, the unit was silent though the plug-in
    // replied, or neither replied. Only the last is read for a cause in the chunk itself.
    if (unit ? unit->answered : done.replied) {
        // A note says how the plug-in took a value: of a shadow's, it would mislead.
        if (!unit && carriesValue(chunk))
            noteValue(chunk);
        // An answer ends the run of unanswered chunks, and its text is kept as context for reading
        // a later silence.
        noReplyContext.earlier.clear();
        noReplyContext.lastReply = unit ? unit->reply : done.reply;
    } else if (done.replied)
        unitSilent();
    else
        readNoReply(before, lastByte);
    if (listening) {
        RigEvent received = event(RigEvent::Chunk);
        // event() stamped the time after the plug-in had run; the chunk belongs to the moment it
        // arrived.
        received.plantMicros = arrived;
        received.bytes = chunk;
        received.reason = done.reason;
        // -1 marks an answered chunk. lastCause is left from an earlier silence in that case and
        // must not be reported.
        received.cause = (unit ? unit->answered : done.replied) ? -1 : lastCause;
        if (unit) {
            received.proxied = true;
            received.unitAnswered = unit->answered;
            received.unitReply = unit->reply;
        }
        events.publish(received);
    }
    if (listening && done.replied) {
        RigEvent reply = event(RigEvent::Reply);
        reply.bytes = done.reply;
        reply.note = done.note;
        events.publish(reply);
    }
    if (listening && !done.changes.empty()) {
        RigEvent changed = event(RigEvent::Image);
        changed.changes = done.changes;
        events.publish(changed);
    }

    // A query only raises a marker, which the host has cleared: the plant need not be read
    // (nor, with a thousand instruments, fetched into the cache) unless the plug-in wrote a
    // word or raised a request the host acts on.
    if (plant && std::any_of(done.changes.begin(), done.changes.end(), actsOnPlant)) {
        const PlantState plantBefore = plant->state();
        // Taken in the order the plug-in made them, so a start followed by a stop in one chunk
        // leaves the plant stopped.
        for (const ImageChange &change : done.changes) {
            if (change.area != ImageChange::Flag || change.value != 1)
                continue;
            if (change.index == registers::StartRequest)
                plant->setRunning(true);
            else if (change.index == registers::StopRequest)
                plant->setRunning(false);
            else if (change.index == registers::SetPointSeen)
                // Clearing the markers has left the words as the plug-in wrote them.
                plant->acceptSetPoint(
                    static_cast<std::int16_t>(registers.word(registers::SetPointWritten)));
        }
        // Written after the requests have been acted on, so the words show the resulting state and
        // not what the plug-in left in them.
        plant->writeTo(registers);
        publishPlantIfChanged(plantBefore);
    }
    if (listening) {
        // The image as the plug-in left it, rebuilt from `before` and its changes. What still
        // differs from `registers` is the host's doing: a marker raised from 0 to 1 and then
        // cleared goes out here as a change back to 0.
        InstrumentImage afterPlugin = before;
        for (const ImageChange &change : done.changes)
            afterPlugin.apply(change);
        publishImage(afterPlugin, RigEvent::Host);
    }
    if (!reacting.empty()) {
        // Command reactions count their delay from the chunk's arrival; state reactions are looked
        // at afterwards, once the plant has taken up the new values.
        watchCommand(chunk, arrived);
        watch(plantNow());
    }
    return done;
}

void Instrument::noteValue(const std::string &chunk)
{
    // The word is unsigned but the set point is signed: 65486 is taken as -50.
    const auto taken = static_cast<std::int16_t>(registers.word(registers::SetPointWritten));
    // What the plant makes of the written value. A still image has no such value, so the note gets
    // a null pointer instead of this 0.
    const double inEffect = plant ? plant->acceptedSetPoint(taken) : 0.0;
    lastExchange.note = valueNote(chunk, taken, plant ? &inEffect : nullptr);
}

// `before` is the image as the chunk met it, since the plug-in may have changed it while handling
// the chunk. The context is completed first, then read, and only then does this chunk join the
// run, so that it is not taken for its own predecessor.
void Instrument::readNoReply(const InstrumentImage &before, WireTime lastByte)
{
    const std::string chunk(lastExchange.chunk.constData(),
                            static_cast<std::size_t>(lastExchange.chunk.size()));
    no_reply::Context &context = noReplyContext;
    // The pause after the previous unanswered chunk is known only now that this one has come. Last
    // bytes at 10.0 ms and 35.5 ms give 25500 microseconds.
    if (!context.earlier.empty())
        context.earlier.back().toNext =
            std::chrono::duration_cast<std::chrono::microseconds>(lastByte - runLastByte);
    context.gap = setup.gap;
    context.pluginWords = lastExchange.badReply;
    const no_reply::Reading reading = no_reply::read(chunk, before, context);
    lastExchange.reason = reading.words;
    lastCause = reading.cause;
    ++noReplyCounts[reading.cause];
    no_reply::keepInRun(context.earlier, chunk, reading.cause);
    runLastByte = lastByte;
}

void Instrument::unitSilent()
{
    const no_reply::Reading reading = no_reply::unitSilent(setup.upstreamTimeout);
    lastExchange.reason = reading.words;
    ++noReplyCounts[reading.cause];
    lastCause = reading.cause;
    // The plug-in did reply to this chunk, so it does not join the run of chunks that are read
    // together, and the run ends.
    noReplyContext.earlier.clear();
}

void Instrument::follow(const ImageChange &change)
{
    const InstrumentImage before = registers;
    registers.apply(change);
    publishImage(before, RigEvent::UnitSource);
}

ReplyPlan Instrument::planReply(const std::string &reply, const std::string &chunk)
{
    // Faults are timed by the steady clock, here and where they are applied, so their timing does
    // not follow plant time.
    ReplyPlan plan = faults.plan(reply, std::chrono::steady_clock::now(), chunk);
    for (const std::string &acted : plan.acted) {
        RigEvent fault = event(RigEvent::Fault);
        fault.text = acted;
        events.publish(fault);
    }
    return plan;
}

void Instrument::sent(const std::string &bytes, std::chrono::microseconds turnaround)
{
    RigEvent out = event(RigEvent::Sent);
    out.bytes = bytes;
    out.turnaroundMicros = turnaround.count();
    events.publish(out);
}

// Brings the instrument to `rigMicros`, stopping at each timeline command and due reaction in time
// order. False means the slice of steps ran out first, and a further call goes on from there. With
// `historyLater` the samples of a plain leap may be left owed.
bool Instrument::catchUp(std::int64_t rigMicros, bool historyLater)
{
    const std::int64_t micros = plantMicrosAt(rigMicros);
    if (!historyLater)
        fillHistory();
    // Most chunks come between two ticks, with nothing due.
    const bool timelineDue = nextTimed() <= micros || nextReactionDue() <= micros;
    if (!timelineDue && !(plant && plant->tickDue(micros))) {
        // Nothing is left behind the clock, so plantNow() may read it again.
        reached = -1;
        return true;
    }
    // A condition on the plant's state can come true at any tick, so the loop below then stops at
    // each of them. Otherwise the plant goes straight from event to event.
    const bool everyTick = watchesTicks();
    const double seconds = static_cast<double>(micros) / 1e6;
    // Only a plant that leaps straight there, with no timeline event between nor a reaction
    // watching its ticks, leaves its history for later; a history owed from before is filled
    // first, in order.
    historyLater =
        historyLater && plant && !timelineDue && !everyTick && plant->worstSteps(seconds) <= 1;
    fillHistory();
    for (int steps = 0;; ++steps) {
        // When nothing is due, both values are the largest integer and the loop ends at the
        // comparison with `micros`. Otherwise the next tick may come first: a plant at 2.3 s with
        // a tick of 0.1 s gives 2400000, rounded because the sum of floats may fall just short.
        std::int64_t next = std::min(nextTimed(), nextReactionDue());
        if (everyTick)
            next = std::min<std::int64_t>(
                next,
                std::llround((plant->state().seconds + setup.plantConfig.parameters.tickSeconds) *
                             1e6));
        if (next > micros)
            break;
        // The clock is already ahead of the work done. `reached` keeps the last event's time, so
        // that what happens before the next call is dated there and not at the clock's time.
        if (steps == catchUpSlice) {
            reached = timelineMicros;
            timelineMicros = -1;
            return false;
        }
        // Whatever happens up to and at the event happens at its time, not at `micros`.
        timelineMicros = next;
        if (plant) {
            const InstrumentImage before = registers;
            plant->advanceTo(static_cast<double>(next) / 1e6, registers, this);
            publishImage(before, RigEvent::PlantModelSource);
        }
        // The order matters: the states reached at `next` arm their reactions, then timeline
        // commands of that time run, then due reactions fire. A reaction without delay thus fires
        // in the same step as the tick or command that set it off.
        watch(next);
        // Several commands may share one time. The index moves on before the command runs, so none
        // runs twice.
        while (nextTimed() <= next)
            runTimelineCommand(setup.timeline[nextEvent++].command);
        fireReactions(next);
    }
    timelineMicros = -1;
    reached = -1;
    if (!plant)
        return true;
    // The last stretch, from the latest event to `micros`, in which nothing further is due.
    const InstrumentImage before = registers;
    const PlantState plantBefore = plant->state();
    if (historyLater) {
        // The plant and image are copied as they stand before the leap, so that fillHistory() can
        // later go the same way tick by tick. The existing copy is assigned over when there is
        // one.
        if (owed)
            *owed = OwedHistory{*plant, registers, seconds};
        else
            owed.reset(new OwedHistory{*plant, registers, seconds});
        historyOwed = true;
        plant->advanceTo(seconds, registers);
    } else {
        // Passing `this` has the plant report its ticks to ticked(), which adds the samples; the
        // leap above leaves that out.
        plant->advanceTo(seconds, registers, this);
    }
    publishPlantIfChanged(plantBefore);
    publishImage(before, RigEvent::PlantModelSource);
    return true;
}

// A reaction is done once it has fired without a repeat; one with a repeat stays live for the
// whole run.
bool Instrument::reactive() const
{
    for (const Reacting &state : reacting)
        if (!state.done)
            return true;
    return false;
}

bool Instrument::watchesTicks() const
{
    if (!plant)
        return false;
    // Reactions to a command are armed by a received chunk, so they do not need the plant to stop
    // at its ticks.
    for (std::size_t i = 0; i < reacting.size(); ++i)
        if (!reacting[i].done && setup.reactions[i].when.kind != Condition::Command)
            return true;
    return false;
}

// Arms a reaction when its condition turns from false to true, not for as long as it holds; `held`
// keeps the last look for that comparison.
void Instrument::watch(std::int64_t micros)
{
    for (std::size_t i = 0; i < reacting.size(); ++i) {
        const TimelineReaction &reaction = setup.reactions[i];
        Reacting &state = reacting[i];
        if (state.done || reaction.when.kind == Condition::Command)
            continue;
        const bool holdsNow = holds(reaction.when);
        // A condition that lapses cancels a pending repeat only. A first firing still waiting out
        // its delay goes ahead.
        if (!holdsNow && state.repeating) {
            state.due = -1;
            state.repeating = false;
        }
        // After a firing at 5000000 with a gap of 100000, a condition that comes true again at
        // 5020000 without delay is due at 5100000, not at once.
        if (holdsNow && !state.held && state.due < 0)
            state.due = state.fired < 0
                            ? micros + reaction.delayMicros
                            : std::max(micros + reaction.delayMicros, state.fired + reactionGap());
        state.held = holdsNow;
    }
}

// Inside an event its own time counts, then the point where a slice stopped, and only otherwise
// the clock.
std::int64_t Instrument::plantNow() const
{
    return timelineMicros >= 0 ? timelineMicros : reached >= 0 ? reached : plantMicros();
}

// The least time between two firings: one tick, or a millisecond for a still image. Without it a
// reaction whose command makes its own condition true again could fire endlessly at one instant.
std::int64_t Instrument::reactionGap() const
{
    return plant ? std::llround(setup.plantConfig.parameters.tickSeconds * 1e6) : 1000;
}

// An upper bound on the firings up to `rigMicros`. A state reaction over a span of 1000000 with a
// gap of 100000 counts 10 + 1 = 11, the one more for a firing at the start; a command reaction
// counts only if it is already pending.
std::int64_t Instrument::mostFirings(std::int64_t rigMicros) const
{
    const std::int64_t span = std::max<std::int64_t>(0, plantMicrosAt(rigMicros) - plantNow());
    std::int64_t firings = 0;
    for (std::size_t i = 0; i < reacting.size(); ++i) {
        const TimelineReaction &reaction = setup.reactions[i];
        if (reacting[i].done)
            continue;
        if (reaction.when.kind == Condition::Command)
            firings += reacting[i].due >= 0 ? 1 : 0;
        else
            firings += span / std::max(reaction.everyMicros, reactionGap()) + 1;
    }
    return firings;
}

void Instrument::watchCommand(const std::string &chunk, std::int64_t now)
{
    for (std::size_t i = 0; i < reacting.size(); ++i) {
        const TimelineReaction &reaction = setup.reactions[i];
        Reacting &state = reacting[i];
        // While a firing is pending, the same command again neither moves it nor adds a second
        // one.
        if (!state.done && state.due < 0 && reaction.when.kind == Condition::Command &&
            chunkIsCommand(chunk, reaction.when.command))
            state.due = now + reaction.delayMicros;
    }
}

std::int64_t Instrument::nextTimed() const
{
    return nextEvent < setup.timeline.size() ? setup.timeline[nextEvent].micros
                                             : std::numeric_limits<std::int64_t>::max();
}

std::int64_t Instrument::nextDue() const
{
    const std::int64_t next = std::min(nextTimed(), nextReactionDue());
    // The largest integer means nothing is due and is passed on as it is, since adding the origin
    // to it would overflow.
    return next == std::numeric_limits<std::int64_t>::max() ? next : next + origin;
}

std::int64_t Instrument::nextReactionDue() const
{
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    // A negative due time means that the reaction is not pending.
    for (const Reacting &state : reacting)
        if (state.due >= 0)
            next = std::min(next, state.due);
    return next;
}

// Fires what is due by `micros`, in the order of the setup. A command may arm another reaction:
// one further down the list can still fire in this pass, one above it waits for catchUp's next
// step.
void Instrument::fireReactions(std::int64_t micros)
{
    for (std::size_t i = 0; i < reacting.size(); ++i) {
        const TimelineReaction &reaction = setup.reactions[i];
        Reacting &state = reacting[i];
        if (state.due < 0 || state.due > micros)
            continue;
        const std::int64_t firedAt = state.due;
        // The command and its events are dated at the reaction's own due time, which may lie
        // before `micros`.
        timelineMicros = firedAt;
        runTimelineCommand(reaction.command);
        // Cleared only after the command has run: control() calls watch(), and the due time still
        // standing keeps it from arming this same reaction again.
        state.due = -1;
        state.fired = firedAt;
        state.repeating = false;
        // Again every so long while a state still holds; a command comes true anew each time.
        if (reaction.everyMicros == 0) {
            state.done = true;
        } else if (reaction.when.kind != Condition::Command && holds(reaction.when)) {
            // Counted from the due time, so repeats do not drift: fired at 5000000 and repeated
            // after 2000000, it is next due at 7000000.
            state.due = firedAt + std::max(reaction.everyMicros, reactionGap());
            state.repeating = true;
        }
    }
}

bool Instrument::holds(const Condition &condition) const
{
    double values[quantity::Count] = {};
    for (int q = 0; q < quantity::Count; ++q) {
        // A plant is asked for its own values, finer than the words show. For a still image the
        // word is scaled back, a count of 253 at a scale of 10 giving 25.3, and a quantity no word
        // shows stays 0.
        const int word = roles().*roleWords[q];
        if (plant)
            values[q] = plant->state().*stateValues[q];
        else if (word >= 0 && word < InstrumentImage::WordCount)
            values[q] = countOf(quantities[q], registers.word(word)) /
                        static_cast<double>(scaleOf(quantities[q]));
    }
    return conditionHolds(condition, values, plant && plant->state().running, registers);
}

// How far time may run in one go, as rig time: to `rigUntil`, but not past the next timeline
// command, nor past the next tick while a reaction is live.
std::int64_t Instrument::spanEnd(std::int64_t rigUntil) const
{
    const std::int64_t until = plantMicrosAt(rigUntil);
    std::int64_t end = nextEvent < setup.timeline.size()
                           ? std::min(until, setup.timeline[nextEvent].micros)
                           : until;
    if (plant && reactive())
        end = std::min<std::int64_t>(
            end, std::llround((plant->state().seconds + setup.plantConfig.parameters.tickSeconds) *
                              1e6));
    return end + origin;
}

// Needs a plant. Tells whether a copy used to look ahead still matches the instrument. The floats
// are compared exactly, since even a small difference would make the two run apart.
bool Instrument::unchangedSince(const Foresight &foreseen) const
{
    const PlantState &now = plant->state(), &then = foreseen.plant.state();
    if (now.running != then.running || now.seconds != then.seconds)
        return false;
    for (int q = 0; q < quantity::Count; ++q)
        if (now.*stateValues[q] != then.*stateValues[q])
            return false;
    // What the plant adopts and the conditions read; a marker the plug-in sets on a read is
    // neither, so a master polling meanwhile leaves the copy as it is.
    for (int w = 0; w < InstrumentImage::WordCount; ++w)
        if (registers.word(w) != foreseen.image.word(w))
            return false;
    for (int f = 0; f < InstrumentImage::FlagCount; ++f)
        if ((registers::isAlarmInput(f) || f == registers::OnlineSwitch) &&
            registers.flag(f) != foreseen.image.flag(f))
            return false;
    return true;
}

// Runs the plant and image in `ahead` until the condition holds at a tick or the limit is reached;
// the instrument itself stays as it is. Returns -1 when the condition was not met in time.
std::int64_t Instrument::foretell(const Condition &condition, std::int64_t rigLookTo,
                                  Foresight &ahead) const
{
    const bool found =
        ahead.plant.tickUntil(static_cast<double>(plantMicrosAt(rigLookTo)) / 1e6, ahead.image,
                              [&condition](const PlantState &state, const InstrumentImage &shown) {
                                  double values[quantity::Count];
                                  for (int q = 0; q < quantity::Count; ++q)
                                      values[q] = state.*stateValues[q];
                                  return conditionHolds(condition, values, state.running, shown);
                              });
    return found ? aheadMicros(ahead) : -1;
}

// Replays an owed leap on the copies taken before it, this time reporting its ticks, so that the
// history gets the samples the leap passed over.
void Instrument::fillHistory()
{
    if (!historyOwed)
        return;
    historyOwed = false;
    owed->plant.advanceTo(owed->seconds, owed->image, this);
}

// Uses the image it is handed and not `registers`, because during a replay that is the copy and
// `registers` is already further on. An instrument without a port counts as plugged in.
void Instrument::ticked(const PlantState &state, const InstrumentImage &image)
{
    plotted.add(
        historySample(image, roles(), state.seconds, state.running, !channel || channel->isOpen()));
}

double Instrument::keptSeconds() const
{
    // With a tick of 0.1 s the 3072 kept samples reach back 307.2 s.
    return static_cast<double>(History::SampleCapacity) * setup.plantConfig.parameters.tickSeconds;
}

std::int64_t Instrument::bucketTicks() const
{
    // Rounded because the quotient of two floats may fall just beside the whole number: a width of
    // 3.6 s at a tick of 0.1 s is 36 ticks.
    return std::llround(plotted.bucketSeconds() / setup.plantConfig.parameters.tickSeconds);
}

void Instrument::sample(double seconds)
{
    // The history ignores times earlier than its last, so the owed ticks would be lost if this
    // sample went in ahead of them.
    fillHistory(); // what it is owed comes first
    const bool running = plant && plant->state().running;
    plotted.add(historySample(registers, roles(), seconds, running, !channel || channel->isOpen()));
}

void Instrument::runTimelineCommand(const std::string &line)
{
    ControlCommand command;
    std::string error;
    // The scenario loader has checked every command; its answer is in the control event.
    if (parseControlCommand(line, command, error))
        control(line, command);
}

// Carries out one command and publishes what it changed, then the command with its answer, also
// when it failed. Timeline commands and reactions come through here too, so they follow the same
// rules as the operator's.
ControlResult Instrument::control(const std::string &line, const ControlCommand &command)
{
    InstrumentImage before = registers;
    const PlantState plantBefore = plant ? plant->state() : PlantState();
    std::string text;
    std::string error;
    bool ok = true;
    switch (command.verb) {
    case ControlCommand::Word:
    case ControlCommand::Flag:
    case ControlCommand::Online:
    case ControlCommand::Alarm:
        registers.apply(command.change);
        break;
    case ControlCommand::Start:
    case ControlCommand::Stop:
        ok = plant != nullptr;
        if (ok) {
            // What the plant then shows is the plant's change, not the operator's.
            plant->setRunning(command.verb == ControlCommand::Start);
            plant->writeTo(registers);
            publishImage(before, RigEvent::PlantModelSource);
            // Moves the starting point on, so that the publishing at the end does not report the
            // plant's changes a second time as the operator's.
            before = registers;
        } else {
            error = "the image is still: no plant to start or stop (--still)";
        }
        break;
    case ControlCommand::Fault:
        if (command.fault.kind == FaultCommand::Unplug)
            ok = unplug(command.fault.micros, error);
        // Every fault off: an unplugged port comes back now.
        if (command.fault.kind == FaultCommand::Clear && channel && !channel->isOpen())
            unplug(0, error);
        // An unplug that could not be done is not entered among the active faults.
        if (ok)
            faults.apply(command.fault, std::chrono::steady_clock::now());
        break;
    case ControlCommand::Show:
        text = describe();
        break;
    case ControlCommand::Help:
    case ControlCommand::Advance:
    case ControlCommand::AdvanceUntil:
    case ControlCommand::Speed:
    case ControlCommand::Pause:
    case ControlCommand::Resume:
    case ControlCommand::Reset:
        ok = false;
        error = "not a command for one instrument";
        break;
    }
    if (plant)
        publishPlantIfChanged(plantBefore);
    publishImage(before, RigEvent::Operator);
    const ControlResult result = ok ? ControlResult::success(text) : ControlResult::failure(error);
    RigEvent done = event(RigEvent::Control);
    done.text = line;
    done.answer = result.status();
    events.publish(done);
    // The command may have made a condition true; its reaction's delay counts from this moment.
    if (!reacting.empty())
        watch(plantNow());
    return result;
}

const RegisterRoles &Instrument::roles() const
{
    return setup.plantConfig.roles;
}

bool Instrument::unplug(std::int64_t micros, std::string &error)
{
    if (!channel) {
        error = "no port to unplug on the console";
        return false;
    }
    // Only a port that is open is announced as offline; a further unplug while it is out raises no
    // second event.
    if (channel->isOpen()) {
        RigEvent link = event(RigEvent::Link);
        link.text = "offline";
        events.publish(link);
    }
    // The callback holds `this`, so the instrument must still exist when the channel calls it.
    // `back` is false when the port could not be opened again, which is also reported as a
    // diagnostic.
    channel->unplug(std::chrono::microseconds(micros), [this](bool back, const std::string &why) {
        RigEvent again = event(RigEvent::Link);
        again.text = back ? "online" : "offline: " + why;
        events.publish(again);
        if (!back)
            diagnose(setup.name + ": cannot plug the port in again: " + why);
    });
    return true;
}

std::vector<std::string> Instrument::activeFaults() const
{
    return faults.active(std::chrono::steady_clock::now());
}

std::string Instrument::describe() const
{
    std::string text = registers.describe();
    if (plant) {
        const PlantState &state = plant->state();
        text += std::string("plant: ") + (state.running ? "running" : "stopped");
        for (int q = 0; q < quantity::Count; ++q)
            text += std::string(", ") + quantities[q].name + " " +
                    withUnit(state.*stateValues[q], quantities[q].decimals, quantities[q].unit);
        text += ", plant time " + withUnit(state.seconds, 1, "s") + "\n";
    } else {
        text += "plant: none (still image)\n";
    }
    const std::vector<std::string> active = activeFaults();
    text += "faults:";
    for (std::size_t i = 0; i < active.size(); ++i)
        text += (i == 0 ? " " : ", ") + active[i];
    text += active.empty() ? " none\n" : "\n";
    std::uint64_t unanswered = 0;
    std::string causes;
    // Causes that never occurred are left out. The first one found opens the bracket, and the line
    // below closes it: counts of 2 and 1 give a total of 3 with both causes behind it, while a
    // total of 0 gives "none" and no bracket.
    for (int cause = 0; cause < no_reply::Count; ++cause) {
        if (noReplyCounts[cause] == 0)
            continue;
        unanswered += noReplyCounts[cause];
        causes += std::string(causes.empty() ? " (" : ", ") + no_reply::causeNames[cause].words +
                  " " + std::to_string(noReplyCounts[cause]);
    }
    text += "no reply: " + (unanswered == 0 ? "none" : std::to_string(unanswered) + causes + ")") +
            "\n";
    if (channel)
        text += "port: " + channel->path() + (channel->isOpen() ? " (online)\n" : " (unplugged)\n");
    return text;
}
