// docs/limits.md's table of the control commands' bounds against the parser, both ways: each
// row's refusal is what the parser says for a command just beyond the row's bound (taken from
// control_limits.h), and each row the parser refuses is one the test tries.
#include "core/control_command.h"
#include "core/control_limits.h"
#include "support/doc_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

using namespace control_limits;

std::string over(long bound)
{
    return std::to_string(bound + 1);
}

std::string hoursOver(std::int64_t micros)
{
    return std::to_string(micros / microsPerHour + 1) + "h";
}

// A row's first span in backticks, and a command just beyond its bound.
std::map<std::string, std::string> beyondEachBound()
{
    const long delayMs = static_cast<long>(maxDelayMilliseconds);
    // clang-format off
    return {
        {"a command line",                   "word 2=" + std::string(maxLineBytes, '1')      },
        {"a command line that is not UTF-8", "fault reply caf\xE9"                            },
        {"fault garbage N",                  "fault garbage " + over(maxGarbageBytes)         },
        {"fault drop N",                     "fault drop " + over(maxReplyCount)              },
        {"fault split N MS",                 "fault split " + over(maxSplitPieces) + " 10"    },
        {"fault delay MS [JITTER_MS]",       "fault delay " + over(delayMs)                   },
        {"fault stall DURATION",             "fault stall " + hoursOver(maxFaultMicros)       },
        {"advance DURATION",                 "advance " + hoursOver(maxAdvanceMicros)         },
        {"advance until CONDITION [within DURATION]",
                                             "advance until process > 40 within " + hoursOver(maxAdvanceMicros)},
        {"speed F",                          "speed " + std::to_string(maxSpeed * 1.001)      },
    };
    // clang-format on
}

TEST(LimitsDoc, EachControlBoundsRefusalIsTheParsers)
{
    const std::string doc = readDoc("limits.md");
    const std::map<std::string, std::string> commands = beyondEachBound();
    std::map<std::string, std::string> refusals; // by the row's first span, or its words
    for (const std::vector<std::string> &row : tableRows(doc, "| what | bound | refusal |")) {
        const std::vector<std::string> refusal = quoted(row.at(2));
        if (refusal.empty() || refusal[0].compare(0, 7, "error: ") != 0)
            continue;
        // A row is named by the command it starts with, else by its words up to "," or " (".
        const std::string cell = row.at(0).substr(1);
        const std::string name = cell[0] == '`'
                                     ? quoted(cell)[0]
                                     : cell.substr(0, std::min(cell.find(','), cell.find(" (")));
        refusals[name] = refusal[0];
    }
    for (const auto &command : commands) {
        SCOPED_TRACE(command.first);
        ControlCommand parsed;
        std::string error;
        ASSERT_FALSE(parseControlCommand(command.second, parsed, error)) << command.second;
        ASSERT_EQ(refusals.count(command.first), 1u) << "no row in docs/limits.md";
        EXPECT_EQ(refusals[command.first], "error: " + error);
    }
    // Rows whose refusal the parser gives, and the runtime refusals of the advance, which
    // tests of the rig hold; nothing else.
    for (const auto &refusal : refusals) {
        const bool atRuntime = refusal.second.compare(0, 20, "error: advance would") == 0 ||
                               refusal.second.compare(0, 26, "error: advance until would") == 0 ||
                               refusal.second.compare(0, 25, "error: 64 control clients") == 0;
        if (!atRuntime) {
            EXPECT_EQ(commands.count(refusal.first), 1u) << "untried row: " << refusal.first;
        }
    }
}

} // namespace
