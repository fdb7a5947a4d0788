// The control vocabulary: what a tester types on stdin, sends over the control socket, or a
// scenario's timeline does, parsed into one command. Parsing changes nothing; the rig runs it.
#ifndef TESMORA_CONTROL_COMMAND_H
#define TESMORA_CONTROL_COMMAND_H

#include "core/condition.h"
#include "core/control_result.h"
#include "core/fault_command.h"
#include "core/instrument_image.h"

#include <cstdint>
#include <string>

struct ControlCommand {
    enum Verb {
        Word,
        Flag,
        Online,
        Show,
        Help,
        Start,
        Stop,
        Alarm,
        Advance,
        AdvanceUntil,
        Speed,
        Pause,
        Resume,
        Fault,
        Reset
    };
    Verb verb = Help;
    std::string instrument;  // from "@NAME command"; empty: the only instrument
    ImageChange change = {}; // Word, Flag; Online: flag 100; Alarm: the input's flag
    std::int64_t micros = 0; // Advance; AdvanceUntil: its bound
    Condition until;         // AdvanceUntil
    double speed = 1.0;      // Speed
    FaultCommand fault;      // Fault
};

// The range `speed F` and --speed take, as errors say it: "F from 0.01 to 1000".
std::string speedRange();
// Whether `text` is a speed within that range.
bool parseSpeed(const std::string &text, double &speed);

// Parses one line. On a bad line returns false with one line saying what is wrong.
bool parseControlCommand(const std::string &line, ControlCommand &command, std::string &error);

// The vocabulary: one row a command form, as help lists it and the docs' command tables do.
struct ControlForm {
    const char *usage; // "fault drop N"
    const char *help;
};
extern const ControlForm controlVocabulary[];
extern const std::size_t controlVocabularySize;

// What a line over control_limits::maxLineBytes gets, from the parser or from a source that
// drops the rest of such a line.
std::string overlongLineError();

// The help: one line a row of the vocabulary.
std::string controlHelp();

#endif
