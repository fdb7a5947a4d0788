// The control vocabulary: each good line and the command it parses into, each bad line and the
// exact reason it is refused, and the durations that "advance" and the timed faults take.
#include "core/control_command.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks parseControlCommand from both sides. goodLines() turns the tables into pairs of a line
// and the whole command it should give, and one test parses each line and compares the two through
// expectSame. A field that a row does not set keeps its default, so a parser that also writes an
// unrelated field fails. The lines of "fault reply" have a test of their own, as expectSame does
// not compare a fault's bytes. Refused lines sit in badLines and are matched by their full error
// text.
typedef ControlCommand C;
typedef FaultCommand F;

// Lines that take no argument, or one the verb's own table does not hold.
const struct {
    const char *line;
    ControlCommand::Verb verb;
    // The name after a leading @, without the @ itself, and empty when the line names no
    // instrument. "@b-2 start" shows that a hyphen and a digit may be part of it.
    const char *instrument;
} verbLines[] = {
    {"show",       C::Show,  ""    },
    {"help",       C::Help,  ""    },
    {"start",      C::Start, ""    },
    {"  stop \t",  C::Stop,  ""    },
    {"@oven show", C::Show,  "oven"},
    {"@b-2 start", C::Start, "b-2" },
    {"reset",      C::Reset, ""    },
};

// Lines that change one flag or word; a word as its unsigned 16-bit value.
struct ChangeLine {
    // Owned text and not a pointer, since goodLines() builds the alarm lines at run time with
    // std::to_string.
    std::string line;
    ControlCommand::Verb verb;
    const char *instrument;
    // Kept apart from the verb because several verbs write the same area: flag, online and alarm
    // lines all change a Flag.
    ImageChange::Area area;
    int index;
    // A negative word wraps by 65536: -41 becomes 65536 - 41 = 65495, and -32768 becomes 32768. A
    // value already in the unsigned range, such as 65535, stays as it is.
    int value;
};

// Word 21 and flag 100 are the last indexes accepted. Their neighbours 22 and 101 are refused in
// badLines, so a change to the size of the image touches both tables.
const ChangeLine changeLines[] = {
    {"word 2=253",       C::Word,   "",     ImageChange::Word, 2,                       253  },
    {"word 0=-41",       C::Word,   "",     ImageChange::Word, 0,                       65495},
    {"word 21=-32768",   C::Word,   "",     ImageChange::Word, 21,                      32768},
    {"word 21=65535",    C::Word,   "",     ImageChange::Word, 21,                      65535},
    {"word 4=0",         C::Word,   "",     ImageChange::Word, 4,                       0    },
    {"@oven word 6=123", C::Word,   "oven", ImageChange::Word, 6,                       123  },
    {"flag 7=1",         C::Flag,   "",     ImageChange::Flag, 7,                       1    },
    {"flag 0=0",         C::Flag,   "",     ImageChange::Flag, 0,                       0    },
    {"flag 100=255",     C::Flag,   "",     ImageChange::Flag, 100,                     255  },
    {"online 0",         C::Online, "",     ImageChange::Flag, registers::OnlineSwitch, 0    },
    {"@oven online 1",   C::Online, "oven", ImageChange::Flag, registers::OnlineSwitch, 1    },
};

const struct {
    const char *line;
    const char *instrument;
    // Microseconds: 250ms is 250 * 1000 = 250000, and 2m is 2 * 60 * 1000000 = 120000000. One
    // hour, 3600000000, no longer fits a signed 32-bit integer, hence the 64-bit type. The last
    // row, 10000h, is the longest duration allowed.
    std::int64_t micros;
} advanceLines[] = {
    {"advance 250ms",    "",     250000          },
    {"advance 30s",      "",     30000000        },
    {"advance 2m",       "",     120000000       },
    {"advance 0s",       "",     0               },
    {"@oven advance 1h", "oven", 3600000000LL    },
    {"advance 10000h",   "",     36000000000000LL},
};

// Each fault form; the fields a form does not give stay at their defaults.
const struct {
    const char *line;
    FaultCommand::Kind kind;
    // The N of drop, corrupt, split and garbage. It stays 0 for the kinds that take no count, so
    // "fault drop 0" differs from them by its kind alone.
    long count;
    // The first number of delay but the second of split: "fault split 3 5" gives a count of 3 and
    // 5 milliseconds.
    double milliseconds;
    // The optional second number of delay, 0 when the line leaves it out.
    double jitter;
    // Set by drop-rate alone, with both ends of 0 to 1 allowed.
    double probability;
    // True when a corrupt line ends in the word cut. It is compared with the fault's
    // cutTerminator.
    bool cut;
    // How long a stall or unplug lasts, in the fault's own field and not in
    // ControlCommand::micros, which "advance" fills. 1.5s is 1500000, and both 24h and 1440m come
    // to 86400000000, the upper bound.
    std::int64_t micros;
} faultLines[] = {
    {"fault delay 50",            F::Delay,    0,       50.0,    0.0,     0.0,  false, 0            },
    {"fault delay 120 30.5",      F::Delay,    0,       120.0,   30.5,    0.0,  false, 0            },
    {"fault drop 3",              F::Drop,     3,       0.0,     0.0,     0.0,  false, 0            },
    {"fault drop 0",              F::Drop,     0,       0.0,     0.0,     0.0,  false, 0            },
    {"fault drop-rate 0.25",      F::DropRate, 0,       0.0,     0.0,     0.25, false, 0            },
    {"fault drop-rate 1",         F::DropRate, 0,       0.0,     0.0,     1.0,  false, 0            },
    {"fault corrupt 2",           F::Corrupt,  2,       0.0,     0.0,     0.0,  false, 0            },
    {"fault corrupt 1 cut",       F::Corrupt,  1,       0.0,     0.0,     0.0,  true,  0            },
    {"fault split 3 5",           F::Split,    3,       5.0,     0.0,     0.0,  false, 0            },
    {"fault garbage 16",          F::Garbage,  16,      0.0,     0.0,     0.0,  false, 0            },
    {"fault stall 1.5s",          F::Stall,    0,       0.0,     0.0,     0.0,  false, 1500000      },
    {"fault unplug 2s",           F::Unplug,   0,       0.0,     0.0,     0.0,  false, 2000000      },
    {"fault clear",               F::Clear,    0,       0.0,     0.0,     0.0,  false, 0            },
 // Each bound itself is allowed.
    {"fault delay 60000 60000",   F::Delay,    0,       60000.0, 60000.0, 0.0,  false, 0            },
    {"fault drop 1000000",        F::Drop,     1000000, 0.0,     0.0,     0.0,  false, 0            },
    {"fault corrupt 1000000 cut", F::Corrupt,  1000000, 0.0,     0.0,     0.0,  true,  0            },
    {"fault split 64 60000",      F::Split,    64,      60000.0, 0.0,     0.0,  false, 0            },
    {"fault garbage 4096",        F::Garbage,  4096,    0.0,     0.0,     0.0,  false, 0            },
    {"fault stall 24h",           F::Stall,    0,       0.0,     0.0,     0.0,  false, 86400000000LL},
    {"fault unplug 1440m",        F::Unplug,   0,       0.0,     0.0,     0.0,  false, 86400000000LL},
};

// Uses EXPECT throughout, so one run shows every field that differs, and the caller's SCOPED_TRACE
// adds the line being parsed. The change and the fault are compared for each verb, so "show" must
// leave both at their defaults. A field added to either command has to be added here as well, or
// the tables will not notice it.
void expectSame(const ControlCommand &expected, const ControlCommand &parsed)
{
    EXPECT_EQ(parsed.verb, expected.verb);
    EXPECT_EQ(parsed.instrument, expected.instrument);
    EXPECT_EQ(parsed.change.area, expected.change.area);
    EXPECT_EQ(parsed.change.index, expected.change.index);
    EXPECT_EQ(parsed.change.value, expected.change.value);
    EXPECT_EQ(parsed.micros, expected.micros);
    const FaultCommand &want = expected.fault;
    const FaultCommand &got = parsed.fault;
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.count, want.count);
    // Compares the doubles to within four units in the last place, so a tiny rounding difference
    // in parsing is not a failure.
    EXPECT_DOUBLE_EQ(got.milliseconds, want.milliseconds);
    EXPECT_DOUBLE_EQ(got.jitterMilliseconds, want.jitterMilliseconds);
    EXPECT_DOUBLE_EQ(got.probability, want.probability);
    EXPECT_EQ(got.cutTerminator, want.cutTerminator);
    EXPECT_EQ(got.micros, want.micros);
}

struct GoodLine {
    std::string line;
    ControlCommand command;
};

// Starts from a default ControlCommand and sets just the verb and the instrument. Lines with more
// to expect have the rest filled in by the caller.
GoodLine good(const std::string &line, ControlCommand::Verb verb, const char *instrument)
{
    GoodLine parsed{line, ControlCommand()};
    parsed.command.verb = verb;
    parsed.command.instrument = instrument;
    return parsed;
}

// Builds on the overload above and adds the change. The verb still comes from the row, as it does
// not follow from the area.
GoodLine good(const ChangeLine &row)
{
    GoodLine parsed = good(row.line, row.verb, row.instrument);
    parsed.command.change = ImageChange{row.area, row.index, row.value};
    return parsed;
}

// Every table's lines with the commands they parse into.
std::vector<GoodLine> goodLines()
{
    std::vector<GoodLine> lines;
    for (const auto &row : verbLines)
        lines.push_back(good(row.line, row.verb, row.instrument));
    for (const ChangeLine &row : changeLines)
        lines.push_back(good(row));
    // Every alarm input, raised and cleared: its flag byte from the register map.
    for (int input : registers::alarmInputs)
        for (int on : {0, 1})
            lines.push_back(good({"alarm " + std::to_string(input) + (on ? " on" : " off"),
                                  C::Alarm, "", ImageChange::Flag, input, on}));
    for (const auto &row : advanceLines) {
        // The line is appended first and then completed through lines.back(). Setting the micros
        // before the push_back would alter the previous line's command instead.
        lines.push_back(good(row.line, C::Advance, row.instrument));
        lines.back().command.micros = row.micros;
    }
    for (const auto &row : faultLines) {
        lines.push_back(good(row.line, C::Fault, ""));
        // Points into the vector, so it is valid only until the next push_back, which may move the
        // elements. It is therefore taken anew for each row.
        FaultCommand &fault = lines.back().command.fault;
        fault.kind = row.kind;
        fault.count = row.count;
        fault.milliseconds = row.milliseconds;
        fault.jitterMilliseconds = row.jitter;
        fault.probability = row.probability;
        fault.cutTerminator = row.cut;
        fault.micros = row.micros;
    }
    // faultLines has no column for an instrument, so the one fault aimed at a named instrument is
    // added by hand.
    lines.push_back(good("@oven fault drop 1", C::Fault, "oven"));
    lines.back().command.fault.kind = F::Drop;
    lines.back().command.fault.count = 1;
    return lines;
}

TEST(ControlCommandTest, FaultReplyReadsItsEscapesIntoBytes)
{
    // The backslashes are doubled for C++: the parser receives \x20 as four characters and must
    // turn them into one space. The hex digits may be of either case, as in \xfF.
    const struct {
        const char *line;
        // A std::string, because the bytes may include a zero. The second row passes its length,
        // 4, since a plain literal would end at its leading \0 and compare as empty.
        std::string bytes;
        // How often the reply is given on the line, or 1 when N is left out, as in the first row.
        long count;
    } replies[] = {
        {"fault reply +99.9\\x20C$\\r\\n",  "+99.9 C$\r\n",           1          },
        {"fault reply \\x00\\xfF\\t\\\\ 3", std::string("\0\xff\t\\", 4),          3},
        {"fault reply $\\n\\r 1000000",                                 "$\n\r",                             1000000},
    };
    for (const auto &reply : replies) {
        SCOPED_TRACE(reply.line);
        ControlCommand parsed;
        std::string error;
        // Stops the test at a refused line, as the fields checked next mean something only after a
        // successful parse.
        ASSERT_TRUE(parseControlCommand(reply.line, parsed, error)) << error;
        EXPECT_EQ(parsed.fault.kind, F::Reply);
        EXPECT_EQ(parsed.fault.bytes, reply.bytes);
        EXPECT_EQ(parsed.fault.count, reply.count);
    }
}

TEST(ControlCommandTest, GoodLinesParseIntoTheirCommand)
{
    for (const GoodLine &line : goodLines()) {
        SCOPED_TRACE(line.line);
        ControlCommand parsed;
        std::string error;
        // A refused good line ends the whole test, so the rows after it are not run. A wrong field
        // found by expectSame does not, and the loop goes on.
        ASSERT_TRUE(parseControlCommand(line.line, parsed, error)) << error;
        expectSame(line.command, parsed);
    }
}

struct BadLine {
    const char *line;
    const char *error;
};

// The numbers are written out here, while goodLines() takes them from registers::alarmInputs. A
// change to that map may therefore need this text and the refused lines changed too.
const char alarmUsage[] = "expected alarm N on|off, with N one of 1, 2, 3, 6, 7, 8";
// The same text answers a missing unit, a negative duration, a second duration and one that is too
// long. The rows for 9200000000000000000us and 1e30h hold numbers so large that scaling or
// converting them without a range check could overflow 64 bits and come out as something
// acceptable.
const char advanceUsage[] = "expected advance DURATION, such as 250ms, 30s or 2m, at most 10000h";
// Both numbers have the same range, so 60000.1 is refused as the first and 1e9 as the second.
const char delayUsage[] = "expected fault delay MS [JITTER_MS], MS and JITTER_MS from 0 to 60000";
const char dropUsage[] = "expected fault drop N, N from 0 to 1000000";
const char corruptUsage[] = "expected fault corrupt N [cut], N from 0 to 1000000";
// N starts at 1 here, unlike the counts of the other faults, so "fault split 0 5" is refused while
// "fault drop 0" is good.
const char splitUsage[] = "expected fault split N MS, N from 1 to 64, MS from 0 to 60000";
// The row with 100000000000 does not fit 32 bits, so a parser that narrowed the number before
// checking its range could let it through.
const char garbageUsage[] = "expected fault garbage N, N from 0 to 4096";
// Escaped for C++ on top of the message's own backslashes: four of them here are two in the
// printed text.
const char replyUsage[] = "expected fault reply TEXT [N], TEXT with \\r, \\n, \\t, \\\\, \\\" and "
                          "\\xHH (a space as \\x20), N from 0 to 1000000";
// 86400000001us is one microsecond past 24h and must be refused, which shows that the bound is
// checked on the exact duration and not on rounded hours.
const char stallUsage[] = "expected fault stall DURATION, DURATION at most 24h";
const char unplugUsage[] = "expected fault unplug DURATION, DURATION at most 24h";
// The form of this message matters beyond this table: EveryFaultKindTheParserNamesHasItsRow cuts
// the parser's text after the colon, splits it at the commas and the "or", and expects ten kinds.
const char faultUsage[] = "fault needs a kind: delay, drop, drop-rate, corrupt, split, garbage, "
                          "reply, stall, unplug or clear";

// A malformed argument is quoted back with the expected form, while a well-formed number out of
// range is named together with its bounds: "word x=1" against "word 22=1". An unknown command is
// quoted whole, with its @ prefix, but "@oven" alone counts as empty. The row for drop-rate nan
// matters because every ordered comparison with NaN is false, so a check written as "below 0 or
// above 1" would accept it.
const BadLine badLines[] = {
    {"",                              "empty command (try help)"                    },
    {"   ",                           "empty command (try help)"                    },
    {"@oven",                         "empty command (try help)"                    },
    {"@",                             "unknown command \"@\" (try help)"            },
    {"jump",                          "unknown command \"jump\" (try help)"         },
    {"@oven jump 3",                  "unknown command \"@oven jump 3\" (try help)" },
    {"SHOW",                          "unknown command \"SHOW\" (try help)"         },
    {"show all",                      "show takes no argument"                      },
    {"help me",                       "help takes no argument"                      },
    {"start now",                     "start takes no argument"                     },
    {"stop 1",                        "stop takes no argument"                      },
    {"word",                          "expected word N=V"                           },
    {"word 2=1 3=4",                  "expected word N=V"                           },
    {"word 2",                        "expected word N=V, got \"2\""                },
    {"word x=1",                      "expected word N=V, got \"x=1\""              },
    {"word 2=0x10",                   "expected word N=V, got \"2=0x10\""           },
    {"word 2=",                       "expected word N=V, got \"2=\""               },
    {"word 22=1",                     "word 22 is outside the image (0 to 21)"      },
    {"word -1=1",                     "word -1 is outside the image (0 to 21)"      },
    {"word 2=65536",                  "word value 65536 is outside -32768 to 65535" },
    {"word 2=-32769",                 "word value -32769 is outside -32768 to 65535"},
    {"flag",                          "expected flag N=V"                           },
    {"flag 7=1.5",                    "expected flag N=V, got \"7=1.5\""            },
    {"flag 101=1",                    "flag 101 is outside the image (0 to 100)"    },
    {"flag 7=256",                    "flag value 256 is outside 0 to 255"          },
    {"flag 7=-1",                     "flag value -1 is outside 0 to 255"           },
    {"online",                        "online takes 0 or 1"                         },
    {"online 2",                      "online takes 0 or 1"                         },
    {"online on",                     "online takes 0 or 1"                         },
    {"online 1 0",                    "online takes 0 or 1"                         },
    {"alarm 4 on",                    alarmUsage                                    },
    {"alarm 0 off",                   alarmUsage                                    },
    {"alarm 1",                       alarmUsage                                    },
    {"alarm 1 maybe",                 alarmUsage                                    },
    {"alarm one on",                  alarmUsage                                    },
    {"alarm 1 on now",                alarmUsage                                    },
    {"advance",                       advanceUsage                                  },
    {"advance 10",                    advanceUsage                                  },
    {"advance -1s",                   advanceUsage                                  },
    {"advance 1s 2s",                 advanceUsage                                  },
    {"advance 10001h",                advanceUsage                                  },
    {"advance 9200000000000000000us", advanceUsage                                  },
    {"advance 1e30h",                 advanceUsage                                  },
    {"fault",                         faultUsage                                    },
    {"fault melt",                    "unknown fault \"melt\" (try help)"           },
    {"fault delay",                   delayUsage                                    },
    {"fault delay -5",                delayUsage                                    },
    {"fault delay 5 x",               delayUsage                                    },
    {"fault delay 1 2 3",             delayUsage                                    },
    {"fault delay 60000.1",           delayUsage                                    },
    {"fault delay 1 1e9",             delayUsage                                    },
    {"fault drop",                    dropUsage                                     },
    {"fault drop 1.5",                dropUsage                                     },
    {"fault drop -1",                 dropUsage                                     },
    {"fault drop 1000001",            dropUsage                                     },
    {"fault drop-rate 1.5",           "expected fault drop-rate P, P from 0 to 1"   },
    {"fault drop-rate -0.1",          "expected fault drop-rate P, P from 0 to 1"   },
    {"fault drop-rate nan",           "expected fault drop-rate P, P from 0 to 1"   },
    {"fault corrupt 1 chop",          corruptUsage                                  },
    {"fault corrupt cut",             corruptUsage                                  },
    {"fault corrupt 1000001",         corruptUsage                                  },
    {"fault split 0 5",               splitUsage                                    },
    {"fault split 3",                 splitUsage                                    },
    {"fault split 65 5",              splitUsage                                    },
    {"fault split 2 60001",           splitUsage                                    },
    {"fault garbage -1",              garbageUsage                                  },
    {"fault garbage 4097",            garbageUsage                                  },
    {"fault garbage 100000000000",    garbageUsage                                  },
    {"fault stall 5",                 stallUsage                                    },
    {"fault stall",                   stallUsage                                    },
    {"fault stall 24h1us",            stallUsage                                    },
    {"fault stall 86400000001us",     stallUsage                                    },
    {"fault unplug soon",             unplugUsage                                   },
    {"fault unplug 1441m",            unplugUsage                                   },
    {"fault clear now",               "expected fault clear"                        },
    {"fault reply",                   replyUsage                                    },
    {"fault reply \\q",               replyUsage                                    },
    {"fault reply \\x4",              replyUsage                                    },
    {"fault reply $ -1",              replyUsage                                    },
    {"fault reply $ 1000001",         replyUsage                                    },
    {"fault reply $ 2 3",             replyUsage                                    },
};

TEST(ControlCommandTest, BadLinesAreRefusedWithTheirReason)
{
    for (const BadLine &bad : badLines) {
        SCOPED_TRACE(bad.line);
        ControlCommand parsed;
        std::string error;
        // EXPECT lets the loop reach the end of the table after a failure. What a refused line
        // leaves in the parsed command is not checked, so callers get no promise about it from
        // this test.
        EXPECT_FALSE(parseControlCommand(bad.line, parsed, error));
        // The whole text must match, so rewording a message in the parser means changing it here
        // too.
        EXPECT_EQ(error, bad.error);
    }
}

} // namespace
