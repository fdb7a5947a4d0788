// Conditions on an instrument, in one grammar for the timeline's `when:` and for
// `advance until`: a quantity against a number ("process >= 40"), a command the master sent
// ("command STR1"), the unit running or stopped, an alarm input raised or clear
// ("alarm 1 on"), the online switch on or off. docs/scenarios.md lists the forms.
#ifndef TESMORA_CONDITION_H
#define TESMORA_CONDITION_H

#include "core/instrument_image.h"
#include "core/quantities.h"

#include <string>

struct Condition {
    enum Kind { Compare, Command, Running, Stopped, Alarm, Online, Offline };
    enum Op { Below, AtMost, Above, AtLeast };
    Kind kind = Running;
    int quantity = quantity::Process; // Compare
    Op op = Above;                    // Compare
    double number = 0.0;              // Compare
    std::string command;              // Command: the command's name, "STR1"
    int input = 0;                    // Alarm: its flag byte
    bool raised = true;               // Alarm: on
};

// The forms, one row each, as errors and the docs list them.
struct ConditionForm {
    const char *form; // "alarm N on|off"
    const char *meaning;
};
extern const ConditionForm conditionForms[];
extern const std::size_t conditionFormCount;

// Parses `text` whole; on failure false with one line saying what is wrong.
bool parseCondition(const std::string &text, Condition &condition, std::string &error);

// Whether a state condition holds, judged on the plant's values (in the order of `quantities`),
// whether it runs, and the image's flags. A Command condition is an event, never a state: false.
bool conditionHolds(const Condition &condition, const double (&values)[quantity::Count],
                    bool running, const InstrumentImage &image);

// Whether the chunk a master sent is the command `name`: its first characters, then a
// character that cannot continue a command's name ("STR1\r\n", "SET1+040.0").
bool chunkIsCommand(const std::string &chunk, const std::string &name);

#endif
