// The one grammar of numbers and durations, through every reader that takes it: the same text
// gives the same value, or is refused, in control commands, the command line, rig files,
// scenario files, the dashboard's query strings and network ports.
#include "app/options.h"
#include "core/control_command.h"
#include "core/number_grammar.h"
#include "dashboard/query_string.h"
#include "line/network_line.h"
#include "scenario/scenario.h"
#include "support/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <vector>

namespace {

// What a reader made of a text: refused, or the value it took.
struct Reading {
    // False leaves value without meaning; the comparison reads it only when both sides were taken.
    bool taken;
    // Counts, ports, seeds and microseconds are all widened to double so that one type serves
    // every reader. The whole values in these tables lie far below 2^53, so none of them loses a
    // digit.
    double value;
};
// The 0 is only filler. A text that reads as zero gives {true, 0}, which differs from this in
// taken.
const Reading refused = {false, 0};

// Takes the bare text under test. Each reader wraps it in its own command, argument, YAML or
// query, so one table of cases can drive them all.
typedef std::function<Reading(const std::string &)> Reader;

// Parses the whole line, then lets `of` pick the one field the text should have landed in. `of`
// runs only after a successful parse.
Reading command(const std::string &line, const std::function<double(const ControlCommand &)> &of)
{
    ControlCommand parsed;
    std::string error;
    if (!parseControlCommand(line, parsed, error)) {
        // A refusal must come with a message. The check is non-fatal, so the refusal is still
        // returned and compared with the expected one.
        EXPECT_FALSE(error.empty()) << line;
        return refused;
    }
    return {true, of(parsed)};
}

// Starts from fresh HostOptions at each call, so a value taken from one text cannot show up in the
// reading of the next.
Reading commandLine(const std::vector<std::string> &arguments,
                    const std::function<double(const HostOptions &)> &of)
{
    HostOptions options;
    std::string error;
    if (!parseCommandLine(arguments, options, error))
        return refused;
    return {true, of(options)};
}

// A scenario file holding `yaml` alone.
Reading scenario(const std::string &yaml, const std::function<double(const Scenario &)> &of)
{
    // Its own name: other suites and this one's other cases may run at the same time.
    const std::string path =
        testing::TempDir() + "number_grammar_" +
        testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".yaml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before loadScenario opens it. A named stream could still hold the text in its buffer.
    std::ofstream(path) << yaml << "\n";
    Scenario loaded;
    std::string error;
    const bool taken = loadScenario(path, loaded, error);
    // Removed before the result is looked at, so both ways out leave no file behind.
    std::remove(path.c_str());
    if (!taken) {
        // The message has to hold "expected", so a load that failed with some other complaint does
        // not pass silently for a refused number.
        EXPECT_NE(error.find("expected"), std::string::npos) << error;
        return refused;
    }
    return {true, of(loaded)};
}

// A rig file holding `yaml` alone, read as the command line's --rig.
Reading rigFile(const std::string &yaml, const std::function<double(const HostOptions &)> &of)
{
    const std::string path =
        testing::TempDir() + "number_grammar_rig_" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".yaml";
    std::ofstream(path) << yaml << "\n";
    // The reading is kept in a local because the file must outlast the parse yet be gone before
    // the return. `of` has already run inside commandLine by then.
    const Reading read = commandLine({"--rig", path}, of);
    std::remove(path.c_str());
    return read;
}

// Whole numbers, within every reader's bounds (0 to 65535).
const std::vector<std::pair<const char *, Reader>> wholeReaders = {
    {"the grammar",
     [](const std::string &text) {
         std::int64_t value = 0;
         return parseWholeNumber(text, value) ? Reading{true, double(value)} : refused;
     }},
    {"fault drop N",
     [](const std::string &text) {
         // The text is the last word of the line, so the empty case becomes "fault drop " with
         // nothing after the space, and that too must be refused.
         return command("fault drop " + text,
                        [](const ControlCommand &c) { return c.fault.count; });
     }},
    {"word N=V",
     [](const std::string &text) {
         return command("word 2=" + text, [](const ControlCommand &c) { return c.change.value; });
     }},
    {"--seed",
     [](const std::string &text) {
         // The text is an argument of its own, so an empty one still reaches the parser as an
         // empty argument instead of vanishing.
         return commandLine({"--seed", text}, [](const HostOptions &o) { return o.seed; });
     }},
    {"the rig file's seed",
     [](const std::string &text) {
         // The single quotes make the text a YAML string: an empty one stays an empty value where
         // a bare one would be null. A case holding a single quote would end the string early, so
         // the tables must not use one.
         return rigFile("seed: '" + text + "'", [](const HostOptions &o) { return o.seed; });
     }},
    {"noise.seed",
     [](const std::string &text) {
         return scenario("plant: {noise: {seed: '" + text + "'}}",
                         [](const Scenario &s) { return s.plant.parameters.noiseSeed; });
     }},
    {"tcp=PORT",
     [](const std::string &text) {
         NetworkEndpoint endpoint;
         std::string error;
         return parseNetworkEndpoint(text, endpoint, error) ? Reading{true, double(endpoint.port)}
                                                            : refused;
     }},
};

// Decimal numbers, within every reader's bounds (0 to 1).
const std::vector<std::pair<const char *, Reader>> decimalReaders = {
    {"the grammar",
     [](const std::string &text) {
         double value = 0;
         return parseDecimalNumber(text, value) ? Reading{true, value} : refused;
     }},
    {"fault drop-rate P",
     [](const std::string &text) {
         return command("fault drop-rate " + text,
                        [](const ControlCommand &c) { return c.fault.probability; });
     }},
    {"plant.ambient",
     [](const std::string &text) {
         // Inside braces a bare comma separates entries, so "0,5" needs the quotes to arrive as
         // one value and be refused by the number reader.
         return scenario("plant: {ambient: '" + text + "'}",
                         [](const Scenario &s) { return s.plant.parameters.ambient; });
     }},
    {"?window=",
     [](const std::string &text) {
         double value = 0;
         std::string error;
         return parseQueryNumber("window", text, value, error) ? Reading{true, value} : refused;
     }},
};

// Durations in microseconds, within every reader's bounds (above 0, at most 24 h).
const std::vector<std::pair<const char *, Reader>> durationReaders = {
    {"the grammar",
     [](const std::string &text) {
         std::int64_t micros = 0;
         return parseDuration(text, micros) ? Reading{true, double(micros)} : refused;
     }},
    {"advance DURATION",
     [](const std::string &text) {
         return command("advance " + text, [](const ControlCommand &c) { return c.micros; });
     }},
    {"fault stall DURATION",
     [](const std::string &text) {
         return command("fault stall " + text,
                        [](const ControlCommand &c) { return c.fault.micros; });
     }},
    {"plant.tau_internal",
     [](const std::string &text) {
         return scenario("plant: {tau_internal: '" + text + "'}", [](const Scenario &s) {
             // The plant keeps this time in seconds, so it is scaled to microseconds to match the
             // table: 250ms is held as 0.25 and gives 250000. Rounding drops the small error a
             // binary fraction such as 0.0005 can bring.
             return std::round(s.plant.parameters.tauInternal * 1e6);
         });
     }},
};

// One text with the single outcome that all readers of a table must share. An accepted value
// therefore has to lie within the narrowest bounds among them.
struct Case {
    const char *text;
    Reading expected;
};

// Runs each case through each reader. The checks are non-fatal, so one run shows all the readers
// that disagree, and the trace names the reader and the text.
void expectEveryReader(const std::vector<std::pair<const char *, Reader>> &readers,
                       const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        for (const auto &reader : readers) {
            SCOPED_TRACE(std::string(reader.first) + " of \"" + c.text + "\"");
            const Reading got = reader.second(c.text);
            EXPECT_EQ(got.taken, c.expected.taken);
            // When only one side was taken, the line above has already failed, and comparing
            // against the filler 0 would just add a second, misleading failure.
            if (got.taken && c.expected.taken) {
                EXPECT_DOUBLE_EQ(got.value, c.expected.value);
            }
        }
    }
}

// Several refused texts begin with a valid number: a reader that stopped at the first odd
// character would take "42abc" as 42 and "0x2a" as 0. The whole text has to match.
TEST(NumberGrammar, WholeNumbersReadAlikeEverywhere)
{
    expectEveryReader(wholeReaders, {
                                        {"42",     {true, 42}},
                                        {"+42",    {true, 42}},
                                        {"0042",   {true, 42}}, // decimal, not octal
                                        {"0",      {true, 0} },
                                        {"0x2a",   refused   },
                                        {"0X2A",   refused   },
                                        {"4.2e1",  refused   },
                                        {"42.",    refused   },
                                        {"",       refused   },
                                        {"+",      refused   },
                                        {"4_2",    refused   },
                                        {"42abc",  refused   },
                                        {"0b1010", refused   },
    });
}

// Digits may be missing on one side of the point, as in ".5" and "0.", but not on both. The
// hexadecimal, "inf" and "nan" rows are forms the C library's strtod accepts, so a reader built on
// it alone would fail here.
TEST(NumberGrammar, DecimalNumbersReadAlikeEverywhere)
{
    expectEveryReader(decimalReaders, {
                                          {"0.5",     {true, 0.5}},
                                          {".5",      {true, 0.5}},
                                          {"+0.5",    {true, 0.5}},
                                          {"5e-1",    {true, 0.5}},
                                          {"0.05E1",  {true, 0.5}},
                                          {"1",       {true, 1}  },
                                          {"0.",      {true, 0}  },
                                          {"0x0.8p0", refused    },
                                          {"0x1",     refused    },
                                          {"inf",     refused    },
                                          {"nan",     refused    },
                                          {"0,5",     refused    },
                                          {"5e",      refused    },
                                          {".",       refused    },
                                          {"",        refused    },
                                          {"1e-1.5",  refused    },
                                          {"-.",      refused    },
    });
}

// Parts add up, each with a smaller unit than the one before: 2m15.5s is 120e6 + 15.5e6 = 135.5e6.
// A repeated unit is refused like a rising one. Signs and exponents, which decimal numbers may
// have, are refused here.
TEST(NumberGrammar, DurationsReadAlikeEverywhere)
{
    expectEveryReader(durationReaders, {
                                           {"250ms",     {true, 250e3}       },
                                           {"1.5s",      {true, 1.5e6}       },
                                           {"500us",     {true, 500}         },
                                           {"2m",        {true, 120e6}       },
                                           {"1h30m",     {true, 5400e6}      },
                                           {"20m30s",    {true, 1230e6}      },
                                           {"2m15.5s",   {true, 135.5e6}     },
                                           {"1h0m0s1ms", {true, 3600e6 + 1e3}},
                                           {"1s500ms",   {true, 1.5e6}       },
                                           {"30s2m",     refused             }, // units out of order
                                           {"1s1s",      refused             },
                                           {"0x10s",     refused             },
                                           {"1e3s",      refused             },
                                           {"-1s",       refused             },
                                           {"+1s",       refused             },
                                           {"s",         refused             },
                                           {"1.5.2s",    refused             },
                                           {"1h30",      refused             }, // a part without its unit
                                           {"1hm",       refused             },
                                           {"1sec",      refused             },
                                           {"1S",        refused             },
    });
}

// Calls the grammar directly, since zero and 2500000000h fall outside the bounds the shared
// duration table keeps to. That last row is 2.5e9 times 3.6e9 microseconds, or 9.0e18, just under
// the 64-bit limit of about 9.22e18.
TEST(NumberGrammar, DurationsInEveryUnitRoundedToTheMicrosecond)
{
    const struct {
        const char *text;
        std::int64_t micros;
    } durations[] = {
        {"1.5us",       2                    }, // rounded to the nearest microsecond
        {"0.4us",       0                    },
        {"0.25ms",      250                  },
        {"0s",          0                    },
        {"1h",          3600000000LL         },
        {"2500000000h", 9000000000000000000LL}, // near the largest that fits
    };
    for (const auto &duration : durations) {
        // No row expects -1, so an output left unwritten cannot pass for the rows that give 0.
        std::int64_t micros = -1;
        EXPECT_TRUE(parseDuration(duration.text, micros)) << duration.text;
        EXPECT_EQ(micros, duration.micros) << duration.text;
    }
}

// On refusal the output must keep what it held, so a caller's default survives a bad text. Each
// output starts at 77, which none of the texts would give.
TEST(NumberGrammar, BadTextsAreRefusedAndLeaveTheValue)
{
    // 2600000000h would be 9.36e18 microseconds, past the 64-bit range, and must be refused rather
    // than wrap. "nans" and "infs" are "nan" and "inf" followed by the unit s.
    for (const char *text :
         {"",       "s",           "ms",   "us",     "h",     "10",    "-1s",
          "1x",     "1 s",         "s1",   "1.5.2s", "abc",   "nans",  "infs",
          "1e400s", "2600000000h", "1sec", "1S",     "30s2m", "0x10s", "1h 30m"}) {
        std::int64_t micros = 77;
        EXPECT_FALSE(parseDuration(text, micros)) << text;
        EXPECT_EQ(micros, 77) << text;
    }
    // The first two are one step beyond either end of the signed 64-bit range. The others show
    // that a space is refused on both sides.
    for (const char *text : {"9223372036854775808", "-9223372036854775809", " 1", "1 "}) {
        std::int64_t value = 77;
        EXPECT_FALSE(parseWholeNumber(text, value)) << text;
        EXPECT_EQ(value, 77) << text;
    }
    // A double ends near 1.8e308, so 1e400 must be refused instead of turning into infinity.
    for (const char *text : {"1e400", "-1e400", " 1", "1 "}) {
        double value = 77;
        EXPECT_FALSE(parseDecimalNumber(text, value)) << text;
        EXPECT_EQ(value, 77) << text;
    }
}

// docs/numbers.md's table of examples, each line read by the grammar.
TEST(NumberGrammar, TheDocsExamplesReadAsTheyShow)
{
    // The macro has to expand to a string literal, as it is joined to the file name at compile
    // time.
    std::ifstream doc(TESMORA_DOCS_DIR "/numbers.md");
    ASSERT_TRUE(doc.good());
    // Captures the text between backticks, its form, and the shown result up to the next space. A
    // row with any other form does not match and is passed over.
    const std::regex row(R"(^\| `([^`]+)` \| (whole number|decimal number|duration) \| (\S+))");
    int rows = 0;
    for (std::string line; std::getline(doc, line);) {
        std::smatch cells;
        if (!std::regex_search(line, cells, row))
            continue;
        SCOPED_TRACE(line);
        ++rows;
        const std::string text = cells[1], form = cells[2], shown = cells[3];
        std::int64_t whole = 0;
        double decimal = 0;
        // Whole numbers and durations share `whole`, so a duration's shown result is read as
        // microseconds.
        const bool taken = form == "whole number"     ? parseWholeNumber(text, whole)
                           : form == "decimal number" ? parseDecimalNumber(text, decimal)
                                                      : parseDuration(text, whole);
        EXPECT_EQ(taken, shown != "refused");
        if (!taken)
            continue;
        if (form == "decimal number") {
            EXPECT_DOUBLE_EQ(decimal, std::stod(shown));
        } else {
            // Compared as text, so the doc must show plain digits: "+42" has to be shown as 42,
            // without sign, leading zeros or separators.
            EXPECT_EQ(std::to_string(whole), shown);
        }
    }
    // Without a minimum, a change to the table's layout that stopped the pattern matching would
    // let the test pass having checked nothing.
    EXPECT_GE(rows, 10);
}

} // namespace
