/*
 * Turns a case's plan into the words a report shows: an expectation as a sentence, a case as a
 * title, its parameters as lines. The seconds formatting is shared, so a limit reads the same in a
 * sentence and in the parameter lines. CaseJudge takes failure names from the property table and
 * builds its messages and evidence on these words.
 */
#include "campaign/campaign_case.h"

#include <cstdio>

// Indexed by Property, so the rows must keep the enum's order: propertyNames[Recovers] has to be
// the third.
const PropertyName propertyNames[PropertyCount] = {
    {"alive",        "alive"           },
    {"asks-again",   "asks again"      },
    {"recovers",     "recovers"        },
    {"frames-lines", "frames its lines"},
};

const char interruptedWords[] = "interrupted";

namespace {

// %g drops trailing zeros: 1500000 microseconds give "1.5s", 10000000 give "10s".
std::string secondsText(std::chrono::microseconds duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%gs", static_cast<double>(duration.count()) / 1e6);
    return text;
}

} // namespace

std::string Expectation::words() const
{
    switch (kind) {
    case AfterThen:
        return "after " + firstText + ", within " + secondsText(within) + ", " + thenText;
    case Never:
        return "never " + firstText;
    case Always:
        break;
    }
    return "always " + firstText;
}

std::string CasePlan::title() const
{
    return sweep ? describeFault(*sweep, parameters) : name;
}

std::string CasePlan::parameterLines() const
{
    std::string lines = "case: " + name + "\n";
    if (sweep) {
        lines += "injects: " + injectCommands(*sweep, parameters) + "\n";
        // Empty when nothing has to be undone; the "later" line is then left out.
        const std::string undo = undoCommands(*sweep, parameters);
        if (!undo.empty())
            lines += "then, " +
                     secondsText(std::chrono::microseconds(
                         static_cast<std::int64_t>(parameters.forSeconds * 1e6))) +
                     " later: " + undo + "\n";
    }
    lines += "within: " + secondsText(within) + "\n";
    if (duration.count() > 0)
        lines += "duration: " + secondsText(duration) + "\n";
    lines += std::string("paced: ") + (settings.pace ? "yes" : "no") + "\n";
    char speedText[48];
    std::snprintf(speedText, sizeof speedText, "speed: %g\n", speed);
    lines += speedText;
    // Joined with commas, the separator added only once a name is there: "alive, recovers".
    std::string judgedNames;
    for (int p = 0; p < PropertyCount; ++p)
        if (judged[p])
            judgedNames += (judgedNames.empty() ? "" : ", ") + std::string(propertyNames[p].words);
    lines += "judged: " + (judgedNames.empty() ? std::string("none") : judgedNames) + "\n";
    for (const Expectation &expectation : expectations)
        lines += "expect: " + expectation.words() + "\n";
    return lines;
}
