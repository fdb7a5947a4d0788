// One case of a campaign: what it runs (a sweep case or a file's), how it is judged, and what it
// found.
#ifndef TESMORA_CAMPAIGN_CASE_H
#define TESMORA_CAMPAIGN_CASE_H

#include "campaign/sweep.h"
#include "core/condition.h"
#include "rig/instrument.h"
#include "rig/rig.h"

#include <chrono>
#include <string>
#include <vector>

// The properties every case is judged by, knowing nothing of the master.
enum Property { Alive, AsksAgain, Recovers, FramesLines, PropertyCount };

struct PropertyName {
    const char *key;   // in a campaign file's `expect:`: "asks-again"
    const char *words; // in a report: "asks again"
};
extern const PropertyName propertyNames[PropertyCount];

// Commands answered in a row after a fault's end for the master to count as recovered.
const int answeredToRecover = 3;

// An expectation of a campaign file's case, on the one grammar of conditions (`command NAME`
// being a command the master sent).
struct Expectation {
    enum Kind { AfterThen, Never, Always };
    Kind kind = Never;
    Condition first; // AfterThen's `after`, or the condition of never and always
    std::string firstText;
    Condition then;
    std::string thenText;
    std::chrono::microseconds within{0};

    // "after alarm 3 on, within 3s, command STP1"
    std::string words() const;
};

struct CasePlan {
    std::string name;
    const SweepCase *sweep = nullptr; // null: a case of a campaign file, no fault of its own
    SweepParameters parameters;
    InstrumentSetup setup; // its link is the campaign's to choose
    RigSettings settings;
    double speed = 1.0;
    std::chrono::microseconds within{std::chrono::seconds(10)}; // for asks again and recovers
    std::chrono::microseconds duration{0}; // a file case's; 0: until the verdict is known
    bool judged[PropertyCount] = {true, true, true, true};
    std::vector<Expectation> expectations;

    // "unplug 3s", or the file case's name.
    std::string title() const;
    // Its parameters, one "key: value" a line, for its report.
    std::string parameterLines() const;
};

// What a result's `failed` says of a case a stop signal ended or kept from running.
extern const char interruptedWords[];

struct CaseResult {
    std::string name;
    bool held = false;
    bool setupFailed = false; // the rig or the master could not be started: bad input
    std::string failed;       // the property or expectation that failed: "asks again"
    std::string message;      // the failure as a sentence
    std::string evidence;     // what the case saw: its parameters, times, the master's last words
    std::string output[2];    // the master's stdout and stderr
    std::string recording;    // the case's recording
    std::string trace;        // its trace page, when a report was written
    double seconds = 0;       // real time it took
};

#endif
