// The control vocabulary as one table: help lists each row, the parser knows each row's verb,
// the docs' command tables hold exactly its rows (a row the docs lack fails, and so does a doc
// row the rig lacks), and every error docs/control.md quotes for a line is the one the rig
// prints for it.
#include "core/condition.h"
#include "core/control_command.h"
#include "support/doc_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

namespace {

std::set<std::string> vocabularyUsages()
{
    std::set<std::string> usages;
    for (std::size_t i = 0; i < controlVocabularySize; ++i)
        usages.insert(controlVocabulary[i].usage);
    return usages;
}

// The first cell's usage of each row, as a set, with a failure for a row named twice.
std::set<std::string> usagesOf(const std::vector<std::vector<std::string>> &rows)
{
    std::set<std::string> usages;
    for (const auto &row : rows) {
        const std::vector<std::string> spans = quoted(row.at(0));
        EXPECT_EQ(spans.size(), 1u) << row.at(0);
        if (!spans.empty()) {
            EXPECT_TRUE(usages.insert(spans[0]).second) << "named twice: " << spans[0];
        }
    }
    return usages;
}

void expectSameUsages(const std::set<std::string> &documented, const char *where)
{
    const std::set<std::string> vocabulary = vocabularyUsages();
    for (const std::string &usage : vocabulary)
        EXPECT_TRUE(documented.count(usage)) << where << " lacks the rig's " << usage;
    for (const std::string &usage : documented)
        EXPECT_TRUE(vocabulary.count(usage)) << where << " has " << usage << ", the rig has not";
}

TEST(ControlVocabulary, HelpListsEachRowAndTheParserKnowsEachVerb)
{
    std::istringstream help(controlHelp());
    std::size_t row = 0;
    for (std::string line; std::getline(help, line); ++row) {
        ASSERT_LT(row, controlVocabularySize);
        const ControlForm &form = controlVocabulary[row];
        EXPECT_EQ(line.find(form.usage), 0u) << line;
        EXPECT_NE(line.find(form.help), std::string::npos) << line;
        // The verb (and the fault's kind) alone: refused for its arguments, never unknown.
        std::istringstream words(form.usage);
        std::string verb, kind;
        words >> verb >> kind;
        if (kind == "KIND")
            kind = "drop"; // the aim's row stands for each kind that acts on replies
        if (verb[0] == '@')
            continue;
        ControlCommand command;
        std::string error;
        parseControlCommand(verb == "fault" ? verb + " " + kind : verb, command, error);
        EXPECT_EQ(error.find("unknown"), std::string::npos) << form.usage << ": " << error;
    }
    EXPECT_EQ(row, controlVocabularySize);
}

TEST(ControlVocabulary, EveryFaultKindTheParserNamesHasItsRow)
{
    ControlCommand command;
    std::string error;
    ASSERT_FALSE(parseControlCommand("fault", command, error));
    const std::string kinds = error.substr(error.find(": ") + 2);
    std::istringstream list(std::regex_replace(kinds, std::regex(",| or "), " "));
    const std::set<std::string> usages = vocabularyUsages();
    int count = 0;
    for (std::string kind; list >> kind; ++count) {
        bool found = false;
        for (const std::string &usage : usages)
            found = found || usage == "fault " + kind || usage.find("fault " + kind + " ") == 0;
        EXPECT_TRUE(found) << "fault " << kind << " has no row";
    }
    EXPECT_EQ(count, 10);
}

TEST(ControlVocabulary, TheDocsCommandTablesAreTheVocabulary)
{
    expectSameUsages(usagesOf(tableRows(readDoc("api.md"), "| command | example | answer |")),
                     "api.md");
    std::vector<std::vector<std::string>> control =
        tableRows(readDoc("control.md"), "| command | arguments | what it does |");
    expectSameUsages(usagesOf(control), "control.md");
}

// Each row of control.md's error tables whose line cell is lines alone: every line is refused
// with one of the row's errors, and each error is what one of the lines gets.
TEST(ControlVocabulary, EveryErrorControlMdQuotesIsTheOneTheRigPrints)
{
    const std::string doc = readDoc("control.md");
    std::vector<std::vector<std::string>> rows = tableRows(doc, "| command | line | error |");
    for (auto &row : rows)
        row.erase(row.begin()); // the command column
    const std::vector<std::vector<std::string>> faultRows = tableRows(doc, "| line | error |");
    rows.insert(rows.end(), faultRows.begin(), faultRows.end());
    const std::regex linesOnly(R"(^ *`[^`]*`((, | or )`[^`]*`)* *$)");
    int checked = 0;
    for (const auto &row : rows) {
        if (!std::regex_match(row.at(0), linesOnly))
            continue; // a situation, not a line: "under --still", "on the real clock"
        const std::vector<std::string> lines = quoted(row.at(0));
        const std::vector<std::string> errors = quoted(row.at(1));
        std::set<std::string> printed;
        for (const std::string &line : lines) {
            ControlCommand command;
            std::string error;
            if (parseControlCommand(line, command, error))
                continue; // refused by the rig, not the parser: "@c show"
            printed.insert(error);
            EXPECT_NE(std::find(errors.begin(), errors.end(), error), errors.end())
                << "control.md quotes for \"" << line << "\" not what the rig prints: " << error;
        }
        if (printed.empty())
            continue;
        ++checked;
        for (const std::string &error : errors)
            EXPECT_TRUE(printed.count(error))
                << "control.md quotes \"" << error << "\", which none of its lines gets";
    }
    EXPECT_GE(checked, 20);
}

// scenarios.md's table of conditions is the grammar's, row for row, and each refusal it quotes
// is the one the parser gives.
TEST(ConditionGrammar, ScenariosMdListsItsFormsAndQuotesItsErrors)
{
    const std::string doc = readDoc("scenarios.md");
    const std::vector<std::vector<std::string>> forms =
        tableRows(doc, "| condition | holds when |");
    ASSERT_EQ(forms.size(), conditionFormCount);
    for (std::size_t i = 0; i < forms.size(); ++i) {
        EXPECT_EQ(quoted(forms[i].at(0)), std::vector<std::string>{conditionForms[i].form});
        EXPECT_EQ(forms[i].at(1), std::string(" ") + conditionForms[i].meaning + " ");
    }
    const std::vector<std::vector<std::string>> refused = tableRows(doc, "| written | error |");
    EXPECT_GE(refused.size(), 5u);
    for (const auto &row : refused) {
        const std::vector<std::string> written = quoted(row.at(0));
        const std::vector<std::string> error = quoted(row.at(1));
        ASSERT_EQ(written.size(), 1u);
        ASSERT_EQ(error.size(), 1u);
        Condition condition;
        std::string printed;
        EXPECT_FALSE(parseCondition(written[0], condition, printed)) << written[0];
        EXPECT_EQ(printed, error[0]);
    }
}

// Each form, and what it holds on.
TEST(ConditionGrammar, EachFormHoldsOnWhatItNames)
{
    InstrumentImage image = InstrumentImage::blank();
    image.apply(ImageChange{ImageChange::Flag, 3, 1});
    const double values[quantity::Count] = {30.0, 40.0, 50.0, 12.0, 2.5};
    const struct {
        const char *text;
        bool holds;
    } cases[] = {
        {"process >= 40",    true },
        {"process > 40",     false},
        {"internal < 30",    false},
        {"internal <= 30",   true },
        {"set_point > 49.9", true },
        {"flow < 12.5",      true },
        {"pressure >= 2.5",  true },
        {"running",          true },
        {"stopped",          false},
        {"alarm 3 on",       true },
        {"alarm 3 off",      false},
        {"alarm 1 off",      true },
        {"online",           true },
        {"offline",          false},
        {"command STR1",     false},
    };
    for (const auto &c : cases) {
        Condition condition;
        std::string error;
        ASSERT_TRUE(parseCondition(c.text, condition, error)) << c.text << ": " << error;
        EXPECT_EQ(conditionHolds(condition, values, true, image), c.holds) << c.text;
    }
    EXPECT_TRUE(chunkIsCommand("STR1\r\n", "STR1"));
    EXPECT_TRUE(chunkIsCommand("SET1+040.0\r\n", "SET1"));
    EXPECT_FALSE(chunkIsCommand("STR12\r\n", "STR1"));
    EXPECT_FALSE(chunkIsCommand("RTV1\r\n", "STR1"));
}

} // namespace
