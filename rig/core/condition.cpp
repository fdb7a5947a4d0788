#include "core/condition.h"

#include "core/number_grammar.h"
#include "core/register_map.h"

#include <cctype>
#include <sstream>
#include <vector>

// clang-format off
const ConditionForm conditionForms[] = {
    {"QUANTITY OP NUMBER", "a plant quantity, by its key, against a number; OP one of <, <=, >, >="},
    {"command NAME",       "the master sent the command NAME (STR1, SET1)"                   },
    {"running",            "the unit runs"                                                    },
    {"stopped",            "the unit is stopped"                                              },
    {"alarm N on|off",     "alarm input N (1, 2, 3, 6, 7, 8) raised or clear"                 },
    {"online",             "the online switch (flag 100) is on"                               },
    {"offline",            "the online switch is off"                                         },
};
// clang-format on
const std::size_t conditionFormCount = sizeof conditionForms / sizeof conditionForms[0];

namespace {

struct OpName {
    const char *text;
    Condition::Op op;
};

const OpName opNames[] = {
    {"<",  Condition::Below  },
    {"<=", Condition::AtMost },
    {">",  Condition::Above  },
    {">=", Condition::AtLeast},
};

struct BareCondition {
    const char *text;
    Condition::Kind kind;
};

const BareCondition bareConditions[] = {
    {"running", Condition::Running},
    {"stopped", Condition::Stopped},
    {"online",  Condition::Online },
    {"offline", Condition::Offline},
};

std::string expectedForms()
{
    std::string list;
    for (std::size_t i = 0; i < conditionFormCount; ++i)
        list += std::string(i == 0                        ? ""
                            : i + 1 == conditionFormCount ? " or "
                                                          : ", ") +
                conditionForms[i].form;
    return "expected a condition: " + list;
}

std::string quantityKeys()
{
    std::string list;
    for (int q = 0; q < quantity::Count; ++q)
        list += std::string(q == 0 ? "" : ", ") + quantities[q].key;
    return list;
}

bool isNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool parseCompare(const std::vector<std::string> &words, Condition &condition, std::string &error)
{
    int found = -1;
    for (int q = 0; q < quantity::Count; ++q)
        if (words[0] == quantities[q].key)
            found = q;
    if (found < 0) {
        error = "unknown quantity \"" + words[0] + "\" (one of " + quantityKeys() + ")";
        return false;
    }
    for (const OpName &op : opNames) {
        if (words[1] != op.text)
            continue;
        if (!parseDecimalNumber(words[2], condition.number)) {
            error = "expected a number after " + words[0] + " " + words[1] + ", got \"" + words[2] +
                    "\"";
            return false;
        }
        condition.kind = Condition::Compare;
        condition.quantity = found;
        condition.op = op.op;
        return true;
    }
    error = "expected <, <=, > or >= after " + words[0] + ", got \"" + words[1] + "\"";
    return false;
}

} // namespace

bool parseCondition(const std::string &text, Condition &condition, std::string &error)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;)
        words.push_back(word);
    Condition parsed;
    bool ok = false;
    if (words.size() == 1) {
        for (const BareCondition &bare : bareConditions)
            if (words[0] == bare.text) {
                parsed.kind = bare.kind;
                ok = true;
            }
    } else if (words.size() == 2 && words[0] == "command") {
        ok = !words[1].empty();
        for (const char c : words[1])
            ok = ok && isNameCharacter(c);
        parsed.kind = Condition::Command;
        parsed.command = words[1];
    } else if (words.size() == 3 && words[0] == "alarm") {
        std::int64_t input = 0;
        if (!parseWholeNumber(words[1], input) || input < 0 || input > 255 ||
            !registers::isAlarmInput(static_cast<int>(input)) ||
            (words[2] != "on" && words[2] != "off")) {
            error = "expected alarm N on|off, with N one of 1, 2, 3, 6, 7, 8";
            return false;
        }
        parsed.kind = Condition::Alarm;
        parsed.input = static_cast<int>(input);
        parsed.raised = words[2] == "on";
        ok = true;
    } else if (words.size() == 3) {
        if (!parseCompare(words, parsed, error))
            return false;
        ok = true;
    }
    if (!ok) {
        error = expectedForms() + ", not \"" + text + "\"";
        return false;
    }
    condition = parsed;
    return true;
}

bool conditionHolds(const Condition &condition, const double (&values)[quantity::Count],
                    bool running, const InstrumentImage &image)
{
    const double value = values[condition.quantity];
    switch (condition.kind) {
    case Condition::Compare:
        switch (condition.op) {
        case Condition::Below:
            return value < condition.number;
        case Condition::AtMost:
            return value <= condition.number;
        case Condition::Above:
            return value > condition.number;
        case Condition::AtLeast:
            return value >= condition.number;
        }
        return false;
    case Condition::Running:
        return running;
    case Condition::Stopped:
        return !running;
    case Condition::Alarm:
        return (image.flag(condition.input) != 0) == condition.raised;
    case Condition::Online:
        return image.online();
    case Condition::Offline:
        return !image.online();
    case Condition::Command:
        break;
    }
    return false;
}

bool chunkIsCommand(const std::string &chunk, const std::string &name)
{
    return !name.empty() && chunk.compare(0, name.size(), name) == 0 &&
           (chunk.size() == name.size() || !isNameCharacter(chunk[name.size()]));
}
