// The built-in sweep: one case for each way a line or an instrument lets a master down, each a
// row of data (what it injects, how it ends, what the end is called in a failure's sentence).
#ifndef TESMORA_SWEEP_H
#define TESMORA_SWEEP_H

#include <chrono>
#include <cstddef>
#include <string>

struct SweepCase {
    // How a fault ends: it has none (baseline), it lasts `for`, or it acts on `count` replies.
    enum Ends { AtOnce, AfterFor, AfterReplies };

    const char *name;   // "unplug"
    const char *inject; // control commands, ";" between them; {for}, {count} and {text} filled in
    const char *undo;   // sent once `for` has passed, or ""
    Ends ends;
    double forSeconds; // AfterFor: the default
    long count;        // AfterReplies: the default
    const char *text;  // fault reply's TEXT, or ""
    const char *end;   // "the line came back": what the failure's sentence counts from
};

extern const SweepCase sweepCases[];
extern const std::size_t sweepCaseCount;

// The row named `name`, or nullptr.
const SweepCase *findSweepCase(const std::string &name);

// One sweep case's parameters, the row's defaults unless a campaign file says otherwise.
struct SweepParameters {
    double forSeconds = 0;
    long count = 0;
    std::string text;
};
SweepParameters defaultParameters(const SweepCase &row);

// The control commands that inject the fault, and that undo it after `for`.
std::string injectCommands(const SweepCase &row, const SweepParameters &parameters);
std::string undoCommands(const SweepCase &row, const SweepParameters &parameters);

// "unplug 3s", "drop 2 replies", "reply \"$\\r\\n\" 2 times": the case's title in a sentence.
std::string describeFault(const SweepCase &row, const SweepParameters &parameters);

#endif
