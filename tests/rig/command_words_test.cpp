// A master's command line split as a POSIX shell splits words, and its {port} filled in: a table
// of lines and their words, and of the lines refused with their reason.
#include "campaign/command_words.h"

#include <gtest/gtest.h>

namespace {

// Runs splitCommandWords and substitutePorts directly, with no process started. Each row of a
// table is one case: a line goes in, and either the words or the exact refusal must come out. The
// two steps are tested apart, and their order matters: splitting leaves the {port} forms as they
// stand, and substitutePorts then works on the finished words, so a path it fills in is not split
// again.
struct Split {
    const char *line;
    std::vector<std::string> words;
};

TEST(CommandWords, SplitsAsAShellSplitsWords)
{
    // Quoted and bare pieces that touch join into one word, so a'b'"c"d gives abcd. Between double
    // quotes a backslash escapes a quote, a dollar sign or another backslash, but stays in the
    // word before x. Between single quotes it is plain text, and '' still counts as an empty word.
    const Split table[] = {
        {"python3 bath_master.py {port}",      {"python3", "bath_master.py", "{port}"}},
        {"  a\tb  ",                           {"a", "b"}                             },
        {"'two words' \"and $two\" three\\ x", {"two words", "and $two", "three x"}   },
        {"a'b'\"c\"d",                         {"abcd"}                               },
        {"\"a \\\" \\$ \\\\ \\x\"",            {"a \" $ \\ \\x"}                      },
        {"'single \\ keeps' ''",               {"single \\ keeps", ""}                },
        {"master --port={port:bath2} -v",      {"master", "--port={port:bath2}", "-v"}},
    };
    for (const Split &row : table) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_TRUE(splitCommandWords(row.line, words, error)) << row.line << ": " << error;
        EXPECT_EQ(words, row.words) << row.line;
    }
}

TEST(CommandWords, RefusesWhatAShellWouldNotRun)
{
    const std::pair<const char *, const char *> table[] = {
        {"",      "the master's command is empty"                    },
        {"   ",   "the master's command is empty"                    },
        {"a 'b",  "the master's command has an unclosed single quote"},
        {"a \"b", "the master's command has an unclosed double quote"},
        {"a \\",  "the master's command ends in a backslash"         },
    };
    for (const auto &row : table) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_FALSE(splitCommandWords(row.first, words, error)) << row.first;
        EXPECT_EQ(error, row.second) << row.first;
    }
}

TEST(CommandWords, FillsInEachInstrumentsPort)
{
    const std::vector<std::pair<std::string, std::string>> ports = {
        {"bath1", "/tmp/c/bath1.tty"},
        {"bath2", "/tmp/c/bath2.tty"},
    };
    // A bare {port} takes bath1, the first of the list, and one word may hold several forms.
    // {portx} and the unclosed {port are not forms, so they pass through unchanged instead of
    // failing.
    std::vector<std::string> words = {"m", "{port}", "--b={port:bath2},{port:bath1}", "{portx}",
                                      "{port"};
    std::string error;
    ASSERT_TRUE(substitutePorts(words, ports, error)) << error;
    EXPECT_EQ(words, (std::vector<std::string>{"m", "/tmp/c/bath1.tty",
                                               "--b=/tmp/c/bath2.tty,/tmp/c/bath1.tty", "{portx}",
                                               "{port"}));
    words = {"{port:bath3}"};
    EXPECT_FALSE(substitutePorts(words, ports, error));
    EXPECT_EQ(error,
              "the master's command names {port:bath3}, but the rig has no instrument bath3");
}

} // namespace
