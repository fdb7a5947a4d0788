#include "core/control_command.h"

#include "core/control_limits.h"
#include "core/escape.h"
#include "core/number_grammar.h"
#include "core/register_map.h"
#include "core/utf8.h"

#include <cstdio>
#include <sstream>
#include <vector>

// clang-format off
const ControlForm controlVocabulary[] = {
    {"word N=V",                   "set word register N (signed or unsigned 16-bit)"              },
    {"flag N=V",                   "set flag byte N (0 to 255)"                                   },
    {"online 0|1",                 "switch the instrument on or off line"                         },
    {"start",                      "start the unit, as an operator at its panel"                  },
    {"stop",                       "stop the unit, as an operator at its panel"                   },
    {"alarm N on|off",             "raise or clear alarm input N (1, 2, 3, 6, 7, 8)"              },
    {"advance DURATION",           "move the virtual clock on (250ms, 30s, 1h30m)"                },
    {"advance until CONDITION [within DURATION]", "move the virtual clock on to the first tick at which CONDITION holds (within 24h)"},
    {"speed F",                    "run plant time F times as fast as real time (0.01 to 1000)"   },
    {"pause",                      "stand plant time still on the real clock; the lines serve on" },
    {"resume",                     "let plant time run again after pause"                         },
    {"fault delay MS [JITTER_MS]", "delay every reply (plus up to JITTER_MS)"                     },
    {"fault drop N",               "do not send the next N replies"                               },
    {"fault drop-rate P",          "do not send each reply with probability P"                    },
    {"fault corrupt N [cut]",      "change one byte of the next N replies (or cut their CR LF)"   },
    {"fault split N MS",           "send every reply in N pieces, MS apart"                       },
    {"fault garbage N",            "send N random bytes before the next reply"                    },
    {"fault reply TEXT [N]",       "send TEXT (\\r \\n \\xHH escapes) instead of the next N replies"},
    {"fault stall DURATION",       "send no reply for DURATION"                                   },
    {"fault unplug DURATION",      "close the port for DURATION"                                  },
    {"fault clear",                "every fault off"                                              },
    {"fault KIND ARGS on COMMAND", "aim a fault that acts on replies at the replies to COMMAND only"},
    {"show",                       "the register image, the plant and the active faults"          },
    {"reset",                      "the rig (or @NAME alone) as it started serving; lines and masters stay"},
    {"help",                       "this list"                                                    },
    {"@NAME COMMAND",              "COMMAND for instrument NAME (needed with several)"            },
};
// clang-format on
const std::size_t controlVocabularySize = sizeof controlVocabulary / sizeof controlVocabulary[0];

std::string overlongLineError()
{
    return "control line over " + std::to_string(control_limits::maxLineBytes) +
           " bytes: ignored up to its line end";
}

std::string speedRange()
{
    char text[64];
    std::snprintf(text, sizeof text, "F from %g to %g", control_limits::minSpeed,
                  control_limits::maxSpeed);
    return text;
}

bool parseSpeed(const std::string &text, double &speed)
{
    double value = 0.0;
    if (!parseDecimalNumber(text, value) || value < control_limits::minSpeed ||
        value > control_limits::maxSpeed)
        return false;
    speed = value;
    return true;
}

std::string controlHelp()
{
    // The help from one column on; a usage that reaches it is followed by one space.
    const std::size_t column = 22;
    std::string text;
    for (const ControlForm &form : controlVocabulary) {
        const std::string usage = form.usage;
        text += usage + std::string(usage.size() < column ? column - usage.size() : 1, ' ') +
                form.help + "\n";
    }
    return text;
}

namespace {

namespace limits = control_limits;

bool parseCount(const std::string &text, long &value, long most)
{
    std::int64_t number = 0;
    if (!parseWholeNumber(text, number) || number < 0 || number > most)
        return false;
    value = static_cast<long>(number);
    return true;
}

bool parseReal(const std::string &text, double &value, double most)
{
    return parseDecimalNumber(text, value) && value >= 0 && value <= most;
}

bool parseBoundedDuration(const std::string &text, std::int64_t &micros, std::int64_t most)
{
    std::int64_t value = 0;
    if (!parseDuration(text, value) || value > most)
        return false;
    micros = value;
    return true;
}

std::string hours(std::int64_t micros)
{
    return std::to_string(micros / limits::microsPerHour) + "h";
}

typedef std::vector<std::string> Words;

// The fault's arguments: how many it takes at the least and at the most; its usage is its row
// of the vocabulary.
struct FaultForm {
    const char *name;
    FaultCommand::Kind kind;
    std::size_t minArguments;
    std::size_t maxArguments;
};

const FaultForm faultForms[] = {
    {"delay",     FaultCommand::Delay,    1, 2},
    {"drop",      FaultCommand::Drop,     1, 1},
    {"drop-rate", FaultCommand::DropRate, 1, 1},
    {"corrupt",   FaultCommand::Corrupt,  1, 2},
    {"split",     FaultCommand::Split,    2, 2},
    {"garbage",   FaultCommand::Garbage,  1, 1},
    {"reply",     FaultCommand::Reply,    1, 2},
    {"stall",     FaultCommand::Stall,    1, 1},
    {"unplug",    FaultCommand::Unplug,   1, 1},
    {"clear",     FaultCommand::Clear,    0, 0},
};

// The vocabulary's usage of the command whose words start `words`: "fault drop" gives
// "fault drop N".
std::string usageOf(const std::string &words)
{
    for (const ControlForm &form : controlVocabulary) {
        const std::string usage = form.usage;
        if (usage == words || usage.compare(0, words.size() + 1, words + " ") == 0)
            return usage;
    }
    return words;
}

// "delay, drop, ..., unplug or clear".
std::string faultKinds()
{
    std::string list;
    const std::size_t count = sizeof faultForms / sizeof faultForms[0];
    for (std::size_t i = 0; i < count; ++i)
        list += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + faultForms[i].name;
    return list;
}

// What the arguments of a fault may be, for its error message.
std::string faultRange(FaultCommand::Kind kind)
{
    const std::string delays = std::to_string(static_cast<long>(limits::maxDelayMilliseconds));
    switch (kind) {
    case FaultCommand::Delay:
        return "MS and JITTER_MS from 0 to " + delays;
    case FaultCommand::Drop:
    case FaultCommand::Corrupt:
        return "N from 0 to " + std::to_string(limits::maxReplyCount);
    case FaultCommand::Split:
        return "N from 1 to " + std::to_string(limits::maxSplitPieces) + ", MS from 0 to " + delays;
    case FaultCommand::Garbage:
        return "N from 0 to " + std::to_string(limits::maxGarbageBytes);
    case FaultCommand::Reply:
        return "TEXT with \\r, \\n, \\t, \\\\, \\\" and \\xHH (a space as \\x20), N from 0 to " +
               std::to_string(limits::maxReplyCount);
    case FaultCommand::Stall:
    case FaultCommand::Unplug:
        return "DURATION at most " + hours(limits::maxFaultMicros);
    case FaultCommand::DropRate:
        return "P from 0 to 1";
    case FaultCommand::Clear:
        break;
    }
    return "";
}

bool parseFaultArguments(const FaultForm &form, const Words &words, FaultCommand &fault)
{
    // words[0] is "fault", words[1] the fault's name.
    const std::size_t count = words.size() - 2;
    if (count < form.minArguments || count > form.maxArguments)
        return false;
    const std::string first = count > 0 ? words[2] : "";
    const std::string second = count > 1 ? words[3] : "";
    fault.kind = form.kind;
    switch (form.kind) {
    case FaultCommand::Delay:
        return parseReal(first, fault.milliseconds, limits::maxDelayMilliseconds) &&
               (second.empty() ||
                parseReal(second, fault.jitterMilliseconds, limits::maxDelayMilliseconds));
    case FaultCommand::DropRate:
        return parseReal(first, fault.probability, 1.0);
    case FaultCommand::Corrupt:
        fault.cutTerminator = second == "cut";
        return parseCount(first, fault.count, limits::maxReplyCount) &&
               (second.empty() || fault.cutTerminator);
    case FaultCommand::Split:
        return parseCount(first, fault.count, limits::maxSplitPieces) && fault.count >= 1 &&
               parseReal(second, fault.milliseconds, limits::maxDelayMilliseconds);
    case FaultCommand::Drop:
        return parseCount(first, fault.count, limits::maxReplyCount);
    case FaultCommand::Garbage:
        return parseCount(first, fault.count, limits::maxGarbageBytes);
    case FaultCommand::Reply: {
        std::string unused;
        fault.count = 1;
        return unescapeBytes(first, fault.bytes, unused) &&
               (second.empty() || parseCount(second, fault.count, limits::maxReplyCount));
    }
    case FaultCommand::Stall:
    case FaultCommand::Unplug:
        return parseBoundedDuration(first, fault.micros, limits::maxFaultMicros);
    case FaultCommand::Clear:
        return true;
    }
    return false;
}

// "STR1, STP1, ..., ERR1": what `on` takes.
std::string commandWords()
{
    std::string list;
    for (const registers::Command &command : registers::commands)
        list += std::string(list.empty() ? "" : ", ") + command.word;
    return list;
}

// The stall, the unplug and the clear act on the whole line, not on replies.
bool actsOnReplies(FaultCommand::Kind kind)
{
    return kind != FaultCommand::Stall && kind != FaultCommand::Unplug &&
           kind != FaultCommand::Clear;
}

bool parseFault(Words words, FaultCommand &fault, std::string &error)
{
    if (words.size() < 2) {
        error = "fault needs a kind: " + faultKinds();
        return false;
    }
    // A last "on COMMAND" aims the fault.
    std::string aim;
    if (words.size() >= 4 && words[words.size() - 2] == "on") {
        aim = words.back();
        words.resize(words.size() - 2);
    }
    for (const FaultForm &form : faultForms) {
        if (words[1] != form.name)
            continue;
        if (!aim.empty() && !actsOnReplies(form.kind)) {
            error = std::string("fault ") + form.name +
                    " acts on the whole line and takes no on COMMAND";
            return false;
        }
        bool known = aim.empty();
        for (const registers::Command &command : registers::commands)
            known = known || aim == command.word;
        if (!known) {
            error = "no command " + aim + " to aim at: on takes " + commandWords();
            return false;
        }
        fault.command = aim;
        if (parseFaultArguments(form, words, fault))
            return true;
        const std::string range = faultRange(form.kind);
        error = "expected " + usageOf(std::string("fault ") + form.name) +
                (range.empty() ? "" : ", " + range);
        return false;
    }
    error = "unknown fault \"" + words[1] + "\" (try help)";
    return false;
}

bool parseAlarm(const Words &words, ImageChange &change, std::string &error)
{
    long input = 0;
    const bool known = words.size() == 3 && parseCount(words[1], input, 255) &&
                       (words[2] == "on" || words[2] == "off");
    if (!known || !registers::isAlarmInput(static_cast<int>(input))) {
        error = "expected " + usageOf("alarm") + ", with N one of 1, 2, 3, 6, 7, 8";
        return false;
    }
    change = ImageChange{ImageChange::Flag, static_cast<int>(input), words[2] == "on" ? 1 : 0};
    return true;
}

// Verbs that take no argument.
struct BareVerb {
    const char *name;
    ControlCommand::Verb verb;
};

const BareVerb bareVerbs[] = {
    {"show",   ControlCommand::Show  },
    {"help",   ControlCommand::Help  },
    {"start",  ControlCommand::Start },
    {"stop",   ControlCommand::Stop  },
    {"pause",  ControlCommand::Pause },
    {"resume", ControlCommand::Resume},
    {"reset",  ControlCommand::Reset },
};

// "advance until CONDITION [within DURATION]": the condition is every word up to a last
// "within DURATION".
bool parseAdvanceUntil(const Words &words, ControlCommand &command, std::string &error)
{
    command.verb = ControlCommand::AdvanceUntil;
    command.micros = limits::defaultUntilMicros;
    std::size_t end = words.size();
    if (end >= 4 && words[end - 2] == "within") {
        if (!parseBoundedDuration(words[end - 1], command.micros, limits::maxAdvanceMicros)) {
            error = "expected " + usageOf("advance until") + ", DURATION at most " +
                    hours(limits::maxAdvanceMicros);
            return false;
        }
        end -= 2;
    }
    std::string condition;
    for (std::size_t i = 2; i < end; ++i)
        condition += (i == 2 ? "" : " ") + words[i];
    return parseCondition(condition, command.until, error);
}

} // namespace

bool parseControlCommand(const std::string &line, ControlCommand &command, std::string &error)
{
    if (line.size() > limits::maxLineBytes) {
        error = overlongLineError();
        return false;
    }
    if (!(error = utf8Refusal(line)).empty())
        return false;
    Words words;
    std::istringstream stream(line);
    for (std::string word; stream >> word;)
        words.push_back(word);
    command = ControlCommand();
    if (!words.empty() && words[0].size() > 1 && words[0][0] == '@') {
        command.instrument = words[0].substr(1);
        words.erase(words.begin());
    }
    if (words.empty()) {
        error = "empty command (try help)";
        return false;
    }
    const std::string &verb = words[0];
    for (const BareVerb &bare : bareVerbs) {
        if (verb != bare.name)
            continue;
        command.verb = bare.verb;
        if (words.size() == 1)
            return true;
        error = verb + " takes no argument";
        return false;
    }
    if (verb == "word" || verb == "flag") {
        command.verb = verb == "word" ? ControlCommand::Word : ControlCommand::Flag;
        if (words.size() != 2) {
            error = "expected " + usageOf(verb);
            return false;
        }
        return verb == "word" ? InstrumentImage::parseWord(words[1], command.change, error)
                              : InstrumentImage::parseFlag(words[1], command.change, error);
    }
    if (verb == "online") {
        command.verb = ControlCommand::Online;
        if (words.size() != 2 || (words[1] != "0" && words[1] != "1")) {
            error = "online takes 0 or 1";
            return false;
        }
        command.change =
            ImageChange{ImageChange::Flag, registers::OnlineSwitch, words[1] == "1" ? 1 : 0};
        return true;
    }
    if (verb == "alarm") {
        command.verb = ControlCommand::Alarm;
        return parseAlarm(words, command.change, error);
    }
    if (verb == "advance" && words.size() > 1 && words[1] == "until")
        return parseAdvanceUntil(words, command, error);
    if (verb == "speed") {
        command.verb = ControlCommand::Speed;
        if (words.size() != 2 || !parseSpeed(words[1], command.speed)) {
            error = "expected " + usageOf("speed") + ", " + speedRange();
            return false;
        }
        return true;
    }
    if (verb == "advance") {
        command.verb = ControlCommand::Advance;
        if (words.size() != 2 ||
            !parseBoundedDuration(words[1], command.micros, limits::maxAdvanceMicros)) {
            error = "expected " + usageOf("advance") + ", such as 250ms, 30s or 2m, at most " +
                    hours(limits::maxAdvanceMicros);
            return false;
        }
        return true;
    }
    if (verb == "fault") {
        command.verb = ControlCommand::Fault;
        return parseFault(words, command.fault, error);
    }
    error = "unknown command \"" + line + "\" (try help)";
    return false;
}
