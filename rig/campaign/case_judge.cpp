/*
 * Follows one case through its phases, from waiting for an answered command, through the fault, to
 * the time after it, until a verdict is known. Rig events enter through publish and the master's
 * exit through masterEnded, while timers on the same loop bring deadlines and regular checks of
 * state conditions. A case without a sweep goes to the last stretch from the start. Failures pass
 * through fail and successes through finish; both set the phase to Done before calling the done
 * hook, after which events and timers are ignored. begin must come first, as it sets the origin
 * that reported times are counted from.
 */
#include "campaign/case_judge.h"

#include "core/escape.h"
#include "core/no_reply.h"

#include <cstdio>

namespace {

// State conditions are sampled at this interval, so one that holds only between two samples is not
// seen.
const auto stateEvery = std::chrono::milliseconds(50);

std::string quoted(const std::string &bytes)
{
    return "\"" + escapeBytes(bytes.data(), bytes.size()) + "\"";
}

std::string secondsWords(std::chrono::microseconds duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(duration.count()) / 1e6);
    return text;
}

// The master's command: the chunk up to its line end.
std::string commandOf(const std::string &chunk)
{
    // "STP1\r\n" gives "STP1"; a chunk without a line end is taken whole.
    const std::size_t end = chunk.find_first_of("\r\n");
    return end == std::string::npos ? chunk : chunk.substr(0, end);
}

} // namespace

// The plan is kept by reference and must outlive the judge. owed and firstHeld have one entry for
// each expectation, at the same index.
CaseJudge::CaseJudge(boost::asio::io_context &io, const CasePlan &casePlan, Hooks caseHooks)
    : plan(casePlan), hooks(std::move(caseHooks)), owed(casePlan.expectations.size()),
      firstHeld(casePlan.expectations.size(), false), phaseTimer(io), durationTimer(io),
      stateTimer(io)
{}

// Setting a new expiry cancels the timer's pending wait, whose handler then gets an error and does
// nothing, so arming again replaces the old deadline. The phase test stops a handler that was
// already queued when the verdict came.
void CaseJudge::arm(boost::asio::steady_timer &timer, std::chrono::microseconds after,
                    void (CaseJudge::*then)())
{
    timer.expires_after(after);
    timer.async_wait([this, then](const boost::system::error_code &failure) {
        if (!failure && phase != Done)
            (this->*then)();
    });
}

void CaseJudge::begin()
{
    // Set before anything else here, since at() subtracts it. Event times are measured against it
    // too, so they must come from the same clock as realMicros.
    origin = hooks.realMicros();
    if (plan.duration.count() > 0)
        arm(durationTimer, plan.duration, &CaseJudge::durationEnded);
    if (!plan.expectations.empty())
        checkStates();
    if (!plan.sweep) {
        // A file's case has no fault of its own: the master is judged from its start.
        faultEnded(origin);
        return;
    }
    // Runs until the first answered command; inject then replaces or cancels it.
    arm(phaseTimer, plan.within, &CaseJudge::silence);
}

std::string CaseJudge::at(std::int64_t micros) const
{
    return secondsWords(std::chrono::microseconds(micros - origin));
}

std::string CaseJudge::lastCommandWords() const
{
    return lastCommandAt < 0 ? "it sent no command at all"
                             : "last " + quoted(lastCommand) + " at " + at(lastCommandAt);
}

// A Chunk is a command from the master, with a cause of 0 or more when it got no reply. A Sent
// event matters only while waiting, as the sign that the first command was answered. Fault events
// are counted only for a fault that lasts a number of replies.
void CaseJudge::publish(const RigEvent &event)
{
    if (phase == Done)
        return;
    switch (event.kind) {
    case RigEvent::Chunk:
        lastCommand = commandOf(event.bytes);
        lastCommandAt = event.micros;
        // The cause is tested first because it indexes causeNames, and a negative one means there
        // was a reply.
        if (event.cause >= 0 && no_reply::causeNames[event.cause].mastersMaking &&
            plan.judged[FramesLines]) {
            fail(propertyNames[FramesLines].words, "the master's chunk " + quoted(event.bytes) +
                                                       " at " + at(event.micros) +
                                                       " got no reply: " + event.reason);
            return;
        }
        // May fail the case and set Done; the phase tests below then match nothing.
        onCommand(event.bytes, event.micros);
        // Each command starts the silence limit afresh, so a fault waiting for its replies may
        // last longer than `within` as long as the master keeps asking.
        if (phase == Fault && plan.sweep->ends == SweepCase::AfterReplies)
            arm(phaseTimer, plan.within, &CaseJudge::silence);
        if (phase == After) {
            asked = true;
            // An unanswered command starts the run again: two answered, one not, then three
            // answered count 1, 2, 0, 1, 2, 3, and only the last makes it recovered. Once set,
            // recovered stays set until a fault ends.
            answeredRun = event.cause < 0 ? answeredRun + 1 : 0;
            recovered = recovered || answeredRun >= answeredToRecover;
            // With a duration the case runs on, and durationEnded closes it.
            if (recovered && plan.duration.count() == 0)
                finish();
        }
        break;
    case RigEvent::Sent:
        // A case without a sweep has left Waiting in begin, so inject can rely on plan.sweep.
        if (phase == Waiting)
            inject();
        break;
    case RigEvent::Fault:
        // With a count of 3, the third Fault event ends the fault, at that event's own time rather
        // than the time it is handled.
        if (phase == Fault && plan.sweep->ends == SweepCase::AfterReplies &&
            ++faultsSeen >= plan.parameters.count)
            faultEnded(event.micros);
        break;
    default:
        break;
    }
}

// The phase changes before the commands go out, so that Fault events coming from them are counted.
// How the fault ends decides what follows: at once, after a set time with its undo commands, or
// after a count of replies watched for silence.
void CaseJudge::inject()
{
    phase = Fault;
    injectedAt = hooks.realMicros();
    injectedPlantAt = hooks.plantMicros();
    hooks.control(injectCommands(*plan.sweep, plan.parameters));
    switch (plan.sweep->ends) {
    case SweepCase::AtOnce:
        faultEnded(injectedAt);
        break;
    case SweepCase::AfterFor:
        // Ends the wait for the first answer. No silence limit runs during a timed fault; the
        // master is judged from its end.
        phaseTimer.cancel();
        phaseTimer.expires_after(
            std::chrono::microseconds(static_cast<std::int64_t>(plan.parameters.forSeconds * 1e6)));
        phaseTimer.async_wait([this](const boost::system::error_code &failure) {
            if (failure || phase == Done)
                return;
            const std::string undo = undoCommands(*plan.sweep, plan.parameters);
            if (!undo.empty())
                hooks.control(undo);
            // Read after the undo commands have been given, so the master's time to recover does
            // not include them.
            faultEnded(hooks.realMicros());
        });
        break;
    case SweepCase::AfterReplies:
        arm(phaseTimer, plan.within, &CaseJudge::silence);
        break;
    }
}

// Starts the count of asking and answers afresh, so what the master did during the fault earns it
// nothing.
void CaseJudge::faultEnded(std::int64_t micros)
{
    phase = After;
    endedAt = micros;
    endedPlantAt = hooks.plantMicros();
    asked = false;
    recovered = false;
    answeredRun = 0;
    // Nothing is left to wait for when neither property is judged and no duration was set.
    if (!plan.judged[AsksAgain] && !plan.judged[Recovers] && plan.duration.count() == 0) {
        finish();
        return;
    }
    phaseTimer.cancel();
    // The limit runs from the fault's end, not from now: an end at 5.0 s handled at 5.2 s with 10
    // s allowed leaves 9.8 s. A limit already past becomes 0 and fires on the loop's next turn.
    const std::int64_t left = micros + plan.within.count() - hooks.realMicros();
    arm(phaseTimer, std::chrono::microseconds(left > 0 ? left : 0), &CaseJudge::deadlineAfterEnd);
}

void CaseJudge::silence()
{
    const std::string bound = secondsWords(plan.within);
    fail(propertyNames[AsksAgain].words,
         (phase == Waiting
              ? "no command of the master's was answered for " + bound + " after it started"
              : "the master sent nothing for " + bound + " while the fault was acting") +
             " (" + lastCommandWords() + ")");
}

// Silence is tested first: a master that sent nothing has not recovered either, and asking again
// is the more exact failure. When neither test fails, a case with a duration goes on.
void CaseJudge::deadlineAfterEnd()
{
    const std::string end = plan.sweep ? plan.sweep->end : "the case began";
    const std::string bound = secondsWords(plan.within);
    if (!asked && plan.judged[AsksAgain])
        fail(propertyNames[AsksAgain].words, "the master sent nothing for " + bound + " after " +
                                                 end + " (" + lastCommandWords() + ")");
    else if (!recovered && plan.judged[Recovers])
        fail(propertyNames[Recovers].words, "the master's commands were not answered " +
                                                std::to_string(answeredToRecover) +
                                                " times in a row within " + bound + " after " +
                                                end + " (" + lastCommandWords() + ")");
    else if (plan.duration.count() == 0)
        finish();
}

// The states get a last check, which may itself fail the case. Then what the time after the fault
// still leaves open is judged now instead of at its own deadline, and a case that is still not
// Done has held.
void CaseJudge::durationEnded()
{
    checkStates();
    if (phase == After && !(asked && recovered))
        deadlineAfterEnd();
    if (phase != Done)
        finish();
}

void CaseJudge::onCommand(const std::string &chunk, std::int64_t micros)
{
    for (std::size_t i = 0; i < plan.expectations.size(); ++i) {
        const Expectation &expectation = plan.expectations[i];
        const bool firstIs = expectation.first.kind == Condition::Command &&
                             chunkIsCommand(chunk, expectation.first.command);
        if (expectation.kind == Expectation::Never && firstIs) {
            fail(expectation.words(), "the master sent " + quoted(chunk) + " at " + at(micros) +
                                          ": " + expectation.words());
            return;
        }
        if (expectation.kind != Expectation::AfterThen)
            continue;
        // The `then` is settled before the `first` is noted, so when both name the same command it
        // answers the earlier debts and opens a new one. One `then` clears all that are pending.
        if (expectation.then.kind == Condition::Command &&
            chunkIsCommand(chunk, expectation.then.command))
            owed[i].clear();
        if (firstIs)
            owed[i].push_back(micros);
    }
}

// Samples the state conditions and also finds overdue debts, including those onCommand noted.
void CaseJudge::checkStates()
{
    const std::int64_t now = hooks.realMicros();
    for (std::size_t i = 0; i < plan.expectations.size(); ++i) {
        const Expectation &expectation = plan.expectations[i];
        const bool stateFirst = expectation.first.kind != Condition::Command;
        const bool first = stateFirst && hooks.holds(expectation.first);
        switch (expectation.kind) {
        case Expectation::Never:
            if (first) {
                fail(expectation.words(), expectation.firstText + " held at " + at(now));
                return;
            }
            break;
        case Expectation::Always:
            if (stateFirst && !first) {
                fail(expectation.words(), expectation.firstText + " did not hold at " + at(now));
                return;
            }
            break;
        case Expectation::AfterThen:
            // Only a change from false to true opens a debt: samples of no, yes, yes, no, yes open
            // two, at the second and the fifth.
            if (first && !firstHeld[i])
                owed[i].push_back(now);
            firstHeld[i] = first;
            if (expectation.then.kind != Condition::Command && hooks.holds(expectation.then))
                owed[i].clear();
            // Debts are added in time order, so the front is the oldest and the only one to test.
            // One opened at 1.00 s with 3 s allowed fails at the first sample later than 4.00 s.
            if (!owed[i].empty() && now - owed[i].front() > expectation.within.count()) {
                fail(expectation.words(), expectation.firstText + " came true at " +
                                              at(owed[i].front()) + ", and " +
                                              expectation.thenText + " did not within " +
                                              secondsWords(expectation.within));
                return;
            }
            break;
        }
    }
    if (!plan.expectations.empty())
        arm(stateTimer, stateEvery, &CaseJudge::checkStates);
}

void CaseJudge::masterEnded(const std::string &status, const std::string &lastWords)
{
    if (phase == Done)
        return;
    // Kept even when being alive is not judged, so that a later failure can tell how the master
    // ended.
    masterStatus = status;
    masterLastWords = lastWords;
    masterEndedAt = hooks.realMicros();
    if (plan.judged[Alive])
        fail(propertyNames[Alive].words, "the master ended with " + status + " at " +
                                             at(masterEndedAt) +
                                             (lastWords.empty() ? "" : ": " + lastWords));
}

void CaseJudge::fail(const std::string &what, const std::string &sentence)
{
    failedWhat = what;
    message = plan.title() + ": " + sentence;
    // The sentence for Alive already holds the status and last words.
    if (!masterStatus.empty() && what != propertyNames[Alive].words)
        message += "; it ended with " + masterStatus +
                   (masterLastWords.empty() ? "" : ": " + masterLastWords);
    phase = Done;
    hooks.done();
}

void CaseJudge::finish()
{
    phase = Done;
    hooks.done();
}

// A case stopped before Done has not held and is reported as interrupted. Times still at -1 mark
// what did not happen and leave their evidence lines out.
void CaseJudge::verdict(CaseResult &result) const
{
    result.held = failedWhat.empty() && phase == Done;
    result.failed = failedWhat;
    result.message = phase == Done ? message : plan.title() + ": the case was interrupted";
    if (phase != Done)
        result.failed = interruptedWords;
    std::string evidence = plan.parameterLines();
    if (injectedAt >= 0)
        evidence += "injected at " + at(injectedAt) + " (plant " +
                    secondsWords(std::chrono::microseconds(injectedPlantAt)) + ")\n";
    if (endedAt >= 0 && plan.sweep)
        evidence += "fault ended at " + at(endedAt) + " (plant " +
                    secondsWords(std::chrono::microseconds(endedPlantAt)) + ")\n";
    evidence += "master: " + lastCommandWords() + "\n";
    if (!masterStatus.empty())
        evidence += "master ended with " + masterStatus + " at " + at(masterEndedAt) + "\n";
    result.evidence = evidence;
}
