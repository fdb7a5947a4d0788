// Judges one case as its events come, on the case's loop: it injects the case's fault once the
// master's first command is answered, times the fault's end, and gives the verdict as soon as it
// is known, by the properties and the case's expectations.
#ifndef TESMORA_CASE_JUDGE_H
#define TESMORA_CASE_JUDGE_H

#include "campaign/campaign_case.h"
#include "events/rig_event.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <functional>

class CaseJudge : public EventSink
{
public:
    struct Hooks {
        std::function<void(const std::string &commands)> control; // run on the case's rig
        std::function<bool(const Condition &)> holds;             // a state condition, now
        std::function<std::int64_t()> realMicros;                 // the rig's real clock
        std::function<std::int64_t()> plantMicros;                // the instrument's plant time
        std::function<void()> done;                               // the verdict is known
    };

    CaseJudge(boost::asio::io_context &io, const CasePlan &plan, Hooks hooks);

    // The case begins now.
    void begin();
    void publish(const RigEvent &event) override;
    // The master ended by itself with `status`; `lastWords` its last lines on stderr.
    void masterEnded(const std::string &status, const std::string &lastWords);

    bool finished() const { return phase == Done; }
    // Held unless a property or an expectation failed; the sentence and the evidence.
    void verdict(CaseResult &result) const;

private:
    enum Phase { Waiting, Fault, After, Done };

    void inject();
    void faultEnded(std::int64_t micros);
    void deadlineAfterEnd();
    void checkStates();
    void onCommand(const std::string &chunk, std::int64_t micros);
    // A file case's duration is over: what is still open is judged now.
    void durationEnded();
    void fail(const std::string &failedWhat, const std::string &sentence);
    void finish();
    void arm(boost::asio::steady_timer &timer, std::chrono::microseconds after,
             void (CaseJudge::*then)());
    void silence();
    // Seconds since the case began, "2.1 s".
    std::string at(std::int64_t micros) const;
    std::string lastCommandWords() const;

    const CasePlan &plan;
    Hooks hooks;
    Phase phase = Waiting;
    std::int64_t origin = 0;
    std::int64_t injectedAt = -1, injectedPlantAt = -1;
    std::int64_t endedAt = -1, endedPlantAt = -1;
    long faultsSeen = 0;
    bool asked = false;
    int answeredRun = 0;
    bool recovered = false;
    std::string lastCommand;
    std::int64_t lastCommandAt = -1;
    std::string masterStatus; // when it ended by itself
    std::string masterLastWords;
    std::int64_t masterEndedAt = -1;
    // AfterThen: since when each pending `then` is owed, per expectation.
    std::vector<std::deque<std::int64_t>> owed;
    std::vector<bool> firstHeld;
    std::string failedWhat;
    std::string message;
    boost::asio::steady_timer phaseTimer; // waiting, a fault's `for`, silence, after its end
    boost::asio::steady_timer durationTimer;
    boost::asio::steady_timer stateTimer;
};

#endif
