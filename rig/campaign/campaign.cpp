/*
 * Runs a campaign's cases, each against a rig and a judge joined by an event hub, and returns
 * their results. Without an attached port, worker threads take the cases in turn, and each case
 * gets its own event loop, rig, recording and master process. With one, a single rig serves the
 * cases one after another and is reset between them. In both ways CaseOnRig links judge and rig:
 * the hub brings events to the judge, and its hooks carry commands and the end of the case back.
 * One StopOnSignal is shared by the whole campaign.
 */
#include "campaign/campaign.h"

#include "campaign/case_judge.h"
#include "campaign/command_words.h"
#include "campaign/master_process.h"
#include "campaign/stop_on_signal.h"
#include "line/event_loop.h"
#include "record/recorder.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The last lines of a master's stderr, as the evidence of its end.
std::string lastLines(const std::string &text, std::size_t lines)
{
    // Walks back from the end, past a final newline, until `lines` newlines are seen or the text
    // runs out. For "a\nb\nc\n" and 2 it stops after the first newline and gives "b c", on one
    // line so that it fits in a message.
    std::size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n')
        --at;
    const std::size_t end = at;
    for (std::size_t seen = 0; at > 0; --at)
        if (text[at - 1] == '\n' && ++seen == lines)
            break;
    std::string last = text.substr(at, end - at);
    for (char &c : last)
        if (c == '\n')
            c = ' ';
    return last;
}

// The rig's side of one case: its judge's hooks onto the rig, and the master's lines as events.
struct CaseOnRig {
    // The hooks are made before whenDone is constructed, which works because they keep only `this`
    // and read the members when called. The object must therefore stay where it is, and whenDone
    // must be set before the judge begins, as calling an empty std::function throws.
    CaseOnRig(boost::asio::io_context &io, Rig &caseRig, EventHub &caseEvents, const CasePlan &plan)
        : rig(caseRig), events(caseEvents), judge(io, plan, hooks(io))
    {}

    CaseJudge::Hooks hooks(boost::asio::io_context &io)
    {
        CaseJudge::Hooks made;
        made.control = [this, &io](const std::string &commands) {
            if (commands.empty())
                return;
            // Not from inside an event's delivery: the rig runs it on its loop.
            boost::asio::post(io, [this, commands]() {
                // Splits at semicolons and gives the commands to the rig in order: "a;b" gives
                // "a", then "b". For the last piece `end` is npos, and substr cuts the length to
                // what is left.
                std::size_t at = 0;
                for (std::size_t end;; at = end + 1) {
                    end = commands.find(';', at);
                    rig.control(commands.substr(at, end - at), [](const ControlResult &) {});
                    if (end == std::string::npos)
                        break;
                }
            });
        };
        made.holds = [this](const Condition &condition) {
            return rig.instrument(0).holds(condition);
        };
        made.realMicros = [this]() { return rig.rigClock().realMicros(); };
        made.plantMicros = [this]() { return rig.instrument(0).plantMicros(); };
        made.done = [this]() { whenDone(); };
        return made;
    }

    // Puts a line of the master's output into the hub with the rig's clock times, so that the
    // recorder and the judge receive it like the rig's own events. The rig must have its
    // instrument by then.
    void masterLine(const char *stream, const std::string &text)
    {
        RigEvent said;
        said.kind = RigEvent::Master;
        said.micros = rig.rigClock().realMicros();
        said.plantMicros = rig.instrument(0).plantMicros();
        said.instrument = rig.instrument(0).name();
        said.stream = stream;
        said.text = text;
        events.publish(said);
    }

    Rig &rig;
    EventHub &events;
    CaseJudge judge;
    std::function<void()> whenDone;
};

// The result of a case whose rig, recording or master could not be made ready; it has no recording
// or output to show.
CaseResult setupFailure(const CasePlan &plan, const std::string &error)
{
    CaseResult result;
    result.name = plan.name;
    result.setupFailed = true;
    result.failed = "setup";
    result.message = plan.name + ": " + error;
    return result;
}

// The result of a case an interruption came before. setupFailed stays unset, which tells it from a
// case that could not be set up.
CaseResult notRun(const CasePlan &plan)
{
    CaseResult result;
    result.name = plan.name;
    result.failed = interruptedWords;
    result.message = plan.name + ": not run";
    return result;
}

CaseResult runSpawned(const Campaign &campaign, const CasePlan &plan, StopOnSignal &stop)
{
    const auto began = std::chrono::steady_clock::now();
    CaseResult result;
    result.name = plan.name;
    // Recording and link are both named after the case, so cases running side by side keep apart
    // only as long as their names differ.
    result.recording = campaign.workDir + "/" + plan.name + ".jsonl";
    EventHub events;
    Recorder recorder;
    std::string error;
    if (!recorder.open(result.recording, error))
        return setupFailure(plan, error);
    // Subscribed before the rig exists, so that what the rig publishes while it is set up is
    // recorded too.
    EventHub::Subscription recording = events.subscribe(recorder);
    RigClock clock(false, plan.speed);
    boost::asio::io_context io(eventLoopConcurrency);
    Rig rig(io, plan.settings, clock, events);
    InstrumentSetup setup = plan.setup;
    // A pseudo-terminal's link of its own, unless the rig's instrument is on a network line.
    const bool network = setup.network.protocol != NetworkEndpoint::None;
    if (!network)
        setup.link = campaign.workDir + "/" + plan.name + ".tty";
    setup.privateCopy = true; // the cases' rigs run side by side in this process
    if (!rig.add(setup, error) || !rig.openPorts(error))
        return setupFailure(plan, error);
    // The port a master opens: the link, or the network line's URL (socket://127.0.0.1:N).
    const std::string port = network ? rig.instrument(0).port()->path() : setup.link;
    // A copy, since substitutePorts changes the words in place and the other workers read the same
    // campaign.
    std::vector<std::string> words = campaign.master;
    const std::vector<std::pair<std::string, std::string>> ports = {
        {setup.name, port}
    };
    if (!substitutePorts(words, ports, error))
        return setupFailure(plan, error);

    CaseOnRig onRig(io, rig, events, plan);
    // The second function refers to `master` inside its own initialiser; it is only called when
    // the process ends, after construction.
    MasterProcess master(
        io,
        [&onRig](const char *stream, const std::string &text) { onRig.masterLine(stream, text); },
        [&onRig, &master](const std::string &status) {
            onRig.judge.masterEnded(status, lastLines(master.output(1), 1));
        });
    onRig.whenDone = [&rig]() { rig.stop(); };
    // Declared after the judge, master and rig, so on every return it goes first and no event
    // reaches a judge already destroyed.
    EventHub::Subscription judging = events.subscribe(onRig.judge);
    if (!master.start(words, campaign.masterFolder, error))
        return setupFailure(plan, error);
    // When enter() refuses, the judge never begins and the loop never runs. The steps after it are
    // the same either way, so the result is still filled in, and leave() comes while the rig
    // exists.
    if (stop.enter(rig)) {
        onRig.judge.begin();
        rig.run();
    }
    stop.leave(rig);
    master.stop();
    onRig.judge.verdict(result);
    for (int s = 0; s < 2; ++s)
        result.output[s] = master.output(s);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return result;
}

// One rig on `attach` for every case in turn, reset between them; one recording for all.
std::vector<CaseResult> runAttached(const Campaign &campaign,
                                    const std::function<void(const CaseResult &)> &finished,
                                    StopOnSignal &stop)
{
    std::vector<CaseResult> results(campaign.cases.size());
    // There must be at least one case. The first plan's speed, settings and setup serve the whole
    // campaign; later plans reach only their judges.
    const CasePlan &first = campaign.cases.front();
    const std::string recording = campaign.workDir + "/attached.jsonl";
    EventHub events;
    Recorder recorder;
    std::string error;
    // A failure to set up ends the campaign, and the returned vector then holds this one result,
    // however many cases there are.
    if (!recorder.open(recording, error))
        return {setupFailure(first, error)};
    EventHub::Subscription recorded = events.subscribe(recorder);
    RigClock clock(false, first.speed);
    boost::asio::io_context io(eventLoopConcurrency);
    Rig rig(io, first.settings, clock, events);
    InstrumentSetup setup = first.setup;
    setup.link = campaign.attach;
    if (!rig.add(setup, error) || !rig.openPorts(error))
        return {setupFailure(first, error)};
    rig.announce();

    std::size_t index = 0;
    std::unique_ptr<CaseOnRig> current;
    EventHub::Subscription judging;
    std::chrono::steady_clock::time_point began;
    std::function<void()> startCase, endCase;
    // The cases form a chain on the event loop: startCase begins a judge, the judge's end posts
    // endCase, and endCase resets the rig, whose answer calls startCase for the next index. These
    // functions refer to locals of runAttached, so they may run only while it does.
    startCase = [&]() {
        current.reset(new CaseOnRig(io, rig, events, campaign.cases[index]));
        // Posted, not called: endCase leads to startCase, which destroys this CaseOnRig, and its
        // judge is still in the middle of the call to whenDone.
        current->whenDone = [&]() { boost::asio::post(io, endCase); };
        judging = events.subscribe(current->judge);
        began = std::chrono::steady_clock::now();
        current->judge.begin();
    };
    endCase = [&]() {
        // Unsubscribed before the reset, so the finished judge does not take the reset's events
        // for its own case.
        judging.reset();
        CaseResult &result = results[index];
        result.name = campaign.cases[index].name;
        result.recording = recording;
        current->judge.verdict(result);
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        finished(result);
        // `index` moves on only here, so after the loop it is also the number of cases finished.
        if (++index == results.size())
            return rig.stop();
        rig.control("reset", [&](const ControlResult &) { startCase(); });
    };
    // Only queued here. If enter() refuses, it never runs and every case is told as not run below.
    boost::asio::post(io, startCase);
    if (stop.enter(rig))
        rig.run();
    stop.leave(rig);
    // Stopped from outside (a signal): what was left is told as interrupted.
    for (; index < results.size(); ++index) {
        results[index] = notRun(campaign.cases[index]);
        // The judge still held adds its verdict to the first of these results only; dropping it
        // leaves the others as plain not run. None of them is passed to `finished`.
        if (current)
            current->judge.verdict(results[index]);
        current.reset();
    }
    return results;
}

std::vector<CaseResult> runParallel(const Campaign &campaign,
                                    const std::function<void(const CaseResult &)> &finished,
                                    StopOnSignal &stop)
{
    std::vector<CaseResult> results(campaign.cases.size());
    std::atomic<std::size_t> next(0);
    std::mutex telling;
    const unsigned cores = std::thread::hardware_concurrency();
    // A count given wins, then the number of cores, then 1 where that is unknown (0). The loop
    // also stops at the number of cases: 8 cores and 3 cases give 3 threads.
    const unsigned jobs = campaign.jobs ? campaign.jobs : (cores ? cores : 1);
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs && j < campaign.cases.size(); ++j)
        workers.emplace_back([&]() {
            // The atomic next++ gives each index to one worker. A worker writes only results[i],
            // and the vector keeps its size, so the results need no lock.
            for (std::size_t i; (i = next++) < campaign.cases.size();) {
                CaseResult &result = results[i];
                // An interrupted worker goes on claiming indexes, so that every remaining case
                // gets its name and "not run". `finished` is not called for these; they show only
                // in the returned vector.
                if (stop.interrupted()) {
                    result = notRun(campaign.cases[i]);
                    continue;
                }
                result = runSpawned(campaign, campaign.cases[i], stop);
                // `finished` is called on worker threads, in the order the cases end, but never by
                // two at once. The lock is taken after the run, so it does not hold up other
                // cases.
                std::lock_guard<std::mutex> one(telling);
                finished(result);
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    return results;
}

} // namespace

std::vector<CaseResult> runCampaign(const Campaign &campaign,
                                    const std::function<void(const CaseResult &)> &finished)
{
    // Made before any rig and gone after the last, since both ways hand it on by reference and the
    // workers are joined before they return.
    StopOnSignal stop;
    return campaign.attach.empty() ? runParallel(campaign, finished, stop)
                                   : runAttached(campaign, finished, stop);
}
