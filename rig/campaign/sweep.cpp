#include "campaign/sweep.h"

#include <cstdio>
#include <cstring>

// Sized for a master that waits at least 0.3 s for a reply and retries.
// clang-format off
const SweepCase sweepCases[] = {
    {"baseline",    "",                             "",                 SweepCase::AtOnce,       0, 0, "",                      "its first answered command"},
    {"drop",        "fault drop {count}",           "",                 SweepCase::AfterReplies, 0, 2, "",                      "the last dropped reply was due"},
    {"corrupt",     "fault corrupt {count}",        "",                 SweepCase::AfterReplies, 0, 2, "",                      "the last corrupted reply"},
    {"corrupt-cut", "fault corrupt {count} cut",    "",                 SweepCase::AfterReplies, 0, 2, "",                      "the last reply without its CR LF"},
    {"garbage",     "fault garbage 16",             "",                 SweepCase::AfterReplies, 0, 1, "",                      "the reply after the garbage"},
    {"split",       "fault split 3 100",            "fault split 1 0",  SweepCase::AfterFor,     3, 0, "",                      "replies came whole again"},
    {"delay",       "fault delay 150",              "fault delay 0",    SweepCase::AfterFor,     3, 0, "",                      "replies came on time again"},
    {"stall",       "fault stall {for}s",           "",                 SweepCase::AfterFor,     3, 0, "",                      "the stall ended"},
    {"unplug",      "fault unplug {for}s",          "",                 SweepCase::AfterFor,     3, 0, "",                      "the line came back"},
    {"reply-range", "fault reply {text} {count}",   "",                 SweepCase::AfterReplies, 0, 2, "+999.9\\x20C$\\r\\n",   "the last reply out of range"},
    {"reply-kind",  "fault reply {text} {count}",   "",                 SweepCase::AfterReplies, 0, 2, "AM0000$\\r\\n",         "the last reply of another command's kind"},
    {"reply-empty", "fault reply {text} {count}",   "",                 SweepCase::AfterReplies, 0, 2, "$\\r\\n",               "the last empty reply"},
    {"reply-bytes", "fault reply {text} {count}",   "",                 SweepCase::AfterReplies, 0, 2, "+2\\xB05.3\\x20\\xFFC$\\r\\n", "the last reply of bytes that are not ASCII"},
    {"offline",     "online 0",                     "online 1",         SweepCase::AfterFor,     3, 0, "",                      "the unit came online again"},
};
// clang-format on
const std::size_t sweepCaseCount = sizeof sweepCases / sizeof sweepCases[0];

const SweepCase *findSweepCase(const std::string &name)
{
    for (const SweepCase &row : sweepCases)
        if (name == row.name)
            return &row;
    return nullptr;
}

SweepParameters defaultParameters(const SweepCase &row)
{
    SweepParameters parameters;
    parameters.forSeconds = row.forSeconds;
    parameters.count = row.count;
    parameters.text = row.text;
    return parameters;
}

namespace {

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string filled(std::string commands, const SweepParameters &parameters)
{
    const std::pair<const char *, std::string> marks[] = {
        {"{for}",   seconds(parameters.forSeconds)  },
        {"{count}", std::to_string(parameters.count)},
        {"{text}",  parameters.text                 },
    };
    for (const auto &mark : marks)
        for (std::size_t at; (at = commands.find(mark.first)) != std::string::npos;)
            commands.replace(at, std::strlen(mark.first), mark.second);
    return commands;
}

} // namespace

std::string injectCommands(const SweepCase &row, const SweepParameters &parameters)
{
    return filled(row.inject, parameters);
}

std::string undoCommands(const SweepCase &row, const SweepParameters &parameters)
{
    return filled(row.undo, parameters);
}

std::string describeFault(const SweepCase &row, const SweepParameters &parameters)
{
    switch (row.ends) {
    case SweepCase::AtOnce:
        return row.name;
    case SweepCase::AfterFor:
        return std::string(row.name) + " " + seconds(parameters.forSeconds) + "s";
    case SweepCase::AfterReplies:
        break;
    }
    return injectCommands(row, parameters);
}
