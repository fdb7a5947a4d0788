// tesmora-host's command line: good command lines and the options they give, bad ones and the
// reason each is refused, and the idle gap that ends a chunk.
#include "app/options.h"
#include "support/command_line.h"
#include "support/doc_tables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Holds the words of a command line as a shell would hand them over, without the program's name:
// an option and its value are two elements, as in "--baud" and "19200", unless the test is about
// the joined form, as in "--pty=false".
typedef std::vector<std::string> Arguments;

// Returns true when the command line is taken. On a refusal it returns false and the reason is in
// error, which the tests compare word for word. The Arguments parameter lets a test pass a plain
// brace list.
bool parse(const Arguments &arguments, HostOptions &options, std::string &error)
{
    return parseCommandLine(arguments, options, error);
}

// What an empty command line gives: the console, one instrument named "unit".
HostOptions defaults()
{
    // Starts from the struct's own initial values, as the parsed options do. A changed default
    // therefore moves both sides of the comparison, and the table below has to state only what a
    // command line changes.
    HostOptions options;
    options.instruments.push_back(InstrumentOptions());
    return options;
}

// Only the texts are set here. The network endpoint keeps its initial values, so a row with tcp=
// or rfc2217= sets the endpoint on the result afterwards.
InstrumentOptions instrument(const std::string &name, const std::string &link = "",
                             const std::string &device = "", const std::string &scenario = "",
                             const std::string &log = "")
{
    InstrumentOptions options;
    options.name = name;
    options.link = link;
    options.device = device;
    options.scenario = scenario;
    options.log = log;
    return options;
}

// Compares one field at a time, so that a failure names the field and prints both values. A field
// takes part only if it has a line here. The function has to return void because of the ASSERT
// inside it.
void expectSame(const HostOptions &expected, const HostOptions &parsed)
{
    EXPECT_EQ(parsed.mode, expected.mode);
    EXPECT_EQ(parsed.plugin, expected.plugin);
    EXPECT_EQ(parsed.control, expected.control);
    EXPECT_EQ(parsed.record, expected.record);
    EXPECT_EQ(parsed.baud, expected.baud);
    EXPECT_EQ(parsed.gapMs, expected.gapMs);
    EXPECT_EQ(parsed.offline, expected.offline);
    EXPECT_EQ(parsed.keepMarkers, expected.keepMarkers);
    EXPECT_EQ(parsed.quiet, expected.quiet);
    EXPECT_EQ(parsed.still, expected.still);
    EXPECT_EQ(parsed.virtualClock, expected.virtualClock);
    EXPECT_EQ(parsed.pace, expected.pace);
    EXPECT_EQ(parsed.seed, expected.seed);
    EXPECT_EQ(parsed.httpAddress, expected.httpAddress);
    EXPECT_EQ(parsed.httpPort, expected.httpPort);
    EXPECT_EQ(parsed.httpAllowRemote, expected.httpAllowRemote);
    EXPECT_EQ(parsed.lineAllowRemote, expected.lineAllowRemote);
    EXPECT_EQ(parsed.help, expected.help);
    EXPECT_EQ(parsed.version, expected.version);
    EXPECT_EQ(parsed.listPorts, expected.listPorts);
    EXPECT_EQ(parsed.words, expected.words);
    EXPECT_EQ(parsed.flags, expected.flags);
    // The loop below indexes both lists by the same number, so unequal lengths must stop here. The
    // ASSERT leaves this function only: the caller goes on with its next command line.
    ASSERT_EQ(parsed.instruments.size(), expected.instruments.size());
    for (std::size_t i = 0; i < expected.instruments.size(); ++i) {
        // Adds the expected instrument's name to a failure message, since the field names alone do
        // not tell which instrument of a rig is wrong.
        SCOPED_TRACE(expected.instruments[i].name);
        EXPECT_EQ(parsed.instruments[i].name, expected.instruments[i].name);
        EXPECT_EQ(parsed.instruments[i].link, expected.instruments[i].link);
        EXPECT_EQ(parsed.instruments[i].device, expected.instruments[i].device);
        EXPECT_EQ(parsed.instruments[i].scenario, expected.instruments[i].scenario);
        EXPECT_EQ(parsed.instruments[i].log, expected.instruments[i].log);
        EXPECT_EQ(parsed.instruments[i].network.protocol, expected.instruments[i].network.protocol);
        EXPECT_EQ(parsed.instruments[i].network.address, expected.instruments[i].network.address);
        EXPECT_EQ(parsed.instruments[i].network.port, expected.instruments[i].network.port);
    }
}

// A row states a change, not a whole result: the test applies the function to a fresh defaults()
// and compares that with what was parsed. A side effect on any other compared field therefore
// fails the row too.
struct GoodCommandLine {
    Arguments arguments;
    // How the options differ from the defaults.
    std::function<void(HostOptions &)> differs;
};

// The rows include both ends of ranges, such as --gap-ms 60000 and --seed 4294967295, the largest
// 32-bit unsigned number. An empty function means that the line gives exactly the defaults, as
// --clock real does.
const GoodCommandLine goodCommandLines[] = {
    {{},                                                                                 [](HostOptions &) {}                             },
    {{"--help"},                                                                         [](HostOptions &o) { o.help = true; }            },
    {{"--version"},                                                                      [](HostOptions &o) { o.version = true; }         },
    {{"--list-ports"},                                                                   [](HostOptions &o) { o.listPorts = true; }       },
    {{"--plugin", "/opt/Tesmora_Slave.so"},
     [](HostOptions &o) { o.plugin = "/opt/Tesmora_Slave.so"; }                                                                           },
    {{"--word", "2=253", "--word", "0=-41", "--flag", "7=1"},
     [](HostOptions &o) {
         // Repeated --word options add up in the order given, and the text is kept as typed: the
         // second entry stays "0=-41" and is not split into a number and a value here.
         o.words = {"2=253", "0=-41"};
         o.flags = {"7=1"};
     }                                                                                                                                    },
    {{"--offline", "--keep-markers", "--quiet", "--still", "--pace"},
     [](HostOptions &o) { o.offline = o.keepMarkers = o.quiet = o.still = o.pace = true; }                                                },
    {{"--baud", "19200"},                                                                [](HostOptions &o) { o.baud = 19200; }           },
    {{"--gap-ms", "5"},                                                                  [](HostOptions &o) { o.gapMs = 5; }              },
    {{"--gap-ms", "60000"},                                                              [](HostOptions &o) { o.gapMs = 60000; }          },
    {{"--seed", "0"},                                                                    [](HostOptions &o) { o.seed = 0; }               },
    {{"--seed", "4294967295"},                                                           [](HostOptions &o) { o.seed = 4294967295u; }     },
    {{"--clock", "virtual"},                                                             [](HostOptions &o) { o.virtualClock = true; }    },
    {{"--clock", "real"},                                                                [](HostOptions &) {}                             },
    {{"--speed", "60"},                                                                  [](HostOptions &o) { o.speed = 60.0; }           },
    {{"--clock", "real", "--speed", "0.01"},                                             [](HostOptions &o) { o.speed = 0.01; }           },
    {{"--record", "run.jsonl"},                                                          [](HostOptions &o) { o.record = "run.jsonl"; }   },
    {{"--scenario", "warm-up.yaml", "--log", "traffic.log"},
     [](HostOptions &o) {
         // With no --instrument on the line, --scenario and --log belong to the one default
         // instrument, so the expected list still has one entry and its name is still "unit".
         o.instruments = {instrument("unit", "", "", "warm-up.yaml", "traffic.log")};
     }                                                                                                                                    },
    {{"--pty"},                                                                          [](HostOptions &o) { o.mode = HostOptions::Pty; }},
    {{"--pty", "--link", "/tmp/unit"},
     [](HostOptions &o) {
         // The link path lands on the instrument while --pty sets the mode of the whole host. That
         // is why the two options of one line show up in two places of the result.
         o.mode = HostOptions::Pty;
         o.instruments = {instrument("unit", "/tmp/unit")};
     }                                                                                                                                    },
    {{"--serial", "/dev/ttyS0", "--control", "/tmp/rig.sock"},
     [](HostOptions &o) {
         // The port's path is kept as the instrument's device, not its link. --control is allowed
         // here because --serial gives the host a line to serve; without such a mode the same
         // option is refused, as the table of bad lines shows.
         o.mode = HostOptions::Serial;
         o.control = "/tmp/rig.sock";
         o.instruments = {instrument("unit", "", "/dev/ttyS0")};
     }                                                                                                                                    },
    {{"--pty", "--http", "0"},
     [](HostOptions &o) {
         // A port with no address means loopback. Port 0 is a valid value and stays 0 in the
         // options, so code that reads them must not take 0 for "no HTTP".
         o.mode = HostOptions::Pty;
         o.httpAddress = "127.0.0.1";
         o.httpPort = 0;
     }                                                                                                                                    },
    {{"--pty", "--http", "0.0.0.0:8080", "--http-allow-remote"},
     [](HostOptions &o) {
         o.mode = HostOptions::Pty;
         o.httpAddress = "0.0.0.0";
         o.httpPort = 8080;
         o.httpAllowRemote = true;
     }                                                                                                                                    },
    {{"--pty", "--http", "::1:65535"},
     [](HostOptions &o) {
         // The port is what follows the last colon, so an IPv6 address needs no brackets:
         // "::1:65535" gives "::1" and 65535, the highest port. A split at the first colon would
         // leave an empty address.
         o.mode = HostOptions::Pty;
         o.httpAddress = "::1";
         o.httpPort = 65535;
     }                                                                                                                                    },
 // Several instruments: a rig on pseudo-terminals; --scenario is each one's default.
    {{"--instrument", "oven,link=/tmp/oven,scenario=oven.yaml", "--instrument",
      "chiller,serial=/dev/ttyUSB0,log=chiller.log", "--scenario", "warm-up.yaml"},
     [](HostOptions &o) {
         // --instrument selects this mode without --pty, even though the second instrument sits on
         // a serial port. The oven keeps its own oven.yaml, and only the chiller, which names no
         // scenario, takes warm-up.yaml from --scenario.
         o.mode = HostOptions::Pty;
         o.instruments = {instrument("oven", "/tmp/oven", "", "oven.yaml"),
                          instrument("chiller", "", "/dev/ttyUSB0", "warm-up.yaml", "chiller.log")};
     }                                                                                                                                    },
 // Network lines: loopback unless an address is given, port 0 for a free one.
    {{"--instrument", "raw,tcp=0", "--instrument", "telnet,rfc2217=10.0.0.5:2217",
      "--line-allow-remote"},
     [](HostOptions &o) {
         // As above, --instrument alone selects the mode; the kind of line is a matter of each
         // instrument's endpoint.
         o.mode = HostOptions::Pty;
         o.lineAllowRemote = true;
         o.instruments = {instrument("raw"), instrument("telnet")};
         // Only the protocol is set: the address and port that tcp=0 gives are expected to equal
         // those a new endpoint starts with.
         o.instruments[0].network.protocol = NetworkEndpoint::Raw;
         o.instruments[1].network.protocol = NetworkEndpoint::Rfc2217;
         o.instruments[1].network.address = "10.0.0.5";
         o.instruments[1].network.port = 2217;
     }                                                                                                                                    },
    {{"--instrument", "solo", "--control", "/tmp/rig.sock"},
     [](HostOptions &o) {
         // A bare name is a complete instrument: link, device, scenario and log stay empty. It is
         // also enough to make --control acceptable, with neither --pty nor --serial on the line.
         o.mode = HostOptions::Pty;
         o.control = "/tmp/rig.sock";
         o.instruments = {instrument("solo")};
     }                                                                                                                                    },
};

// Parses a row, builds the expected options from the defaults plus the row's change, and compares
// the two.
TEST(OptionsTest, GoodCommandLinesGiveTheirOptions)
{
    for (const GoodCommandLine &good : goodCommandLines) {
        // The rows have no names, so the command line itself is the label. For the empty command
        // line the label is empty.
        std::string trace;
        for (const std::string &argument : good.arguments)
            trace += argument + " ";
        SCOPED_TRACE(trace);
        // Both objects are new for every row. Options left over from the row before would
        // otherwise count as given by this one.
        HostOptions parsed;
        std::string error;
        // A refused line leaves nothing worth comparing, so the test ends here and prints the
        // parser's reason. The rows after it are not run.
        ASSERT_TRUE(parse(good.arguments, parsed, error)) << error;
        HostOptions expected = defaults();
        good.differs(expected);
        expectSame(expected, parsed);
    }
}

// The error is the full text that the user sees, not a part of it, so a change of wording in the
// parser has to be made here as well.
struct BadCommandLine {
    Arguments arguments;
    std::string error;
};

// The middle of a message that several rows share. It goes between the instrument's name and the
// quoted field: "--instrument oven", then this, then "port=3" in quotes. An empty value, as in
// link=, gets the same message as an unknown field.
const char instrumentFields[] = ": expected link=, serial=, tcp=, rfc2217=, scenario=, log=, "
                                "framing=, upstream= or upstream_timeout= with a value, not ";

// A value may begin with one dash but not look like an option: --seed -1 reaches the range check,
// while --plugin --pty lacks a value. Of several stray words the first is reported. Refused text
// is quoted with control characters escaped, so DEL shows as \x7F. The bytes C2 9B are valid UTF-8
// for a control character and fail as a bad name, whereas a lone FF fails the earlier UTF-8 check,
// at byte 1 counted from 0. Beside the virtual clock even --speed 1 is refused: that it was given
// counts, not its value.
const BadCommandLine badCommandLines[] = {
    {{"--bogus"},                                            "unknown option --bogus"                                      },
    {{"--ba", "9600"},                                       "unknown option --ba"                                         }, // no guessing
    {{"stray"},                                              "unexpected argument \"stray\""                               },
    {{"--pty", "stray", "other"},                            "unexpected argument \"stray\""                               },
    {{"--baud"},                                             "--baud needs a value"                                        },
    {{"--baud", "12345"},                                    "unsupported baud rate \"12345\""                             },
    {{"--baud", "fast"},                                     "unsupported baud rate \"fast\""                              },
    {{"--baud", "-9600"},                                    "unsupported baud rate \"-9600\""                             },
    {{"--gap-ms", "0"},                                      "--gap-ms takes 1 to 60000 milliseconds, not \"0\""           },
    {{"--gap-ms", "60001"},                                  "--gap-ms takes 1 to 60000 milliseconds, not \"60001\""       },
    {{"--gap-ms", "2.5"},                                    "--gap-ms takes 1 to 60000 milliseconds, not \"2.5\""         },
    {{"--seed", "-1"},                                       "--seed takes a whole number from 0 to 4294967295, not \"-1\""},
    {{"--seed", "4294967296"},
     "--seed takes a whole number from 0 to 4294967295, not \"4294967296\""                                                },
    {{"--pty", "--http", "70000"},
     "--http takes [ADDRESS:]PORT with PORT 0 to 65535, not \"70000\""                                                     },
    {{"--pty", "--http", ":8080"},
     "--http takes [ADDRESS:]PORT with PORT 0 to 65535, not \":8080\""                                                     },
    {{"--pty", "--http", "localhost:"},
     "--http takes [ADDRESS:]PORT with PORT 0 to 65535, not \"localhost:\""                                                },
    {{"--clock", "fast"},                                    "--clock takes real or virtual, not \"fast\""                 },
    {{"--speed", "0"},                                       "--speed takes F from 0.01 to 1000, not \"0\""                },
    {{"--speed", "5000"},                                    "--speed takes F from 0.01 to 1000, not \"5000\""             },
    {{"--clock", "virtual", "--speed", "2"},
     "--speed goes with --clock real: the virtual clock moves only on advance"                                             },
    {{"--pty", "--serial", "/dev/ttyS0"},                    "--pty and --serial exclude each other"                       },
    {{"--link", "/tmp/unit"},                                "--link goes with --pty"                                      },
    {{"--control", "/tmp/rig.sock"},                         "--control goes with --pty, --serial or --instrument"         },
    {{"--http", "0"},                                        "--http goes with --pty, --serial or --instrument"            },
    {{"--instrument", "two words"},
     "--instrument needs a name with no space, @, =, comma or control character, not \"two "
     "words\""                                                                                                             },
    {{"--instrument", "@oven"},
     "--instrument needs a name with no space, @, =, comma or control character, not \"@oven\""                            },
    {{"--instrument", ",link=/tmp/x"},
     "--instrument needs a name with no space, @, =, comma or control character, not "
     "\",link=/tmp/x\""                                                                                                    },
 // Nothing in a name can forge a line of output or break a recording.
    {{"--instrument", "nl\nserving\tfake"},
     "--instrument needs a name with no space, @, =, comma or control character, not "
     "\"nl\\nserving\\tfake\""                                                                                             },
    {{"--instrument", "esc\x1b[2J"},
     "--instrument needs a name with no space, @, =, comma or control character, not "
     "\"esc\\x1B[2J\""                                                                                                     },
    {{"--instrument", "del\x7f"},
     "--instrument needs a name with no space, @, =, comma or control character, not \"del\\x7F\""                         },
    {{"--instrument", "c1\xc2\x9b"},
     "--instrument needs a name with no space, @, =, comma or control character, not "
     "\"c1\\xC2\\x9B\""                                                                                                    },
    {{"--instrument", "x\xff"},                              "--instrument: not UTF-8 at byte 1"                           },
    {{"--scenario", "caf\xe9.yaml"},                         "--scenario: not UTF-8 at byte 3"                             },
    {{"--instrument", "oven,port=3"},
     std::string("--instrument oven") + instrumentFields + "\"port=3\""                                                    },
    {{"--instrument", "oven,link="},
     std::string("--instrument oven") + instrumentFields + "\"link=\""                                                     },
    {{"--instrument", "oven,link=/tmp/a,serial=/dev/ttyS0"},
     "--instrument oven: link=, serial=, tcp= and rfc2217= exclude each other"                                             },
    {{"--instrument", "oven,link=/tmp/a,tcp=0"},
     "--instrument oven: link=, serial=, tcp= and rfc2217= exclude each other"                                             },
    {{"--instrument", "oven,tcp=0,rfc2217=0"},               "--instrument oven: one tcp= or rfc2217= at most"             },
    {{"--instrument", "oven,tcp=70000"},
     "--instrument oven: tcp= takes [ADDRESS:]PORT with PORT 0 to 65535, not \"70000\""                                    },
    {{"--instrument", "oven,rfc2217="},
     std::string("--instrument oven") + instrumentFields + "\"rfc2217=\""                                                  },
    {{"--instrument", "oven", "--instrument", "oven"},       "--instrument oven is given twice"                            },
    {{"--instrument", "oven", "--pty", "--link", "/tmp/x"},
     "with --instrument, give link=, serial= and log= to each instrument"                                                  },
    {{"--instrument", "oven", "--log", "x.log"},
     "with --instrument, give link=, serial= and log= to each instrument"                                                  },
    {{"--gap-ms="},                                          "--gap-ms needs a value"                                      },
    {{"--plugin", "--pty"},                                  "--plugin needs a value"                                      },
    {{"--gap-ms", "0x10"},                                   "--gap-ms takes 1 to 60000 milliseconds, not \"0x10\""        },
    {{"--quiet=x"},                                          "--quiet takes no value"                                      },
    {{"--pty=false", "--quiet"},                             "--pty takes no value"                                        },
    {{"--quiet", "--quiet"},                                 "--quiet is given more than once"                             },
    {{"--clock", "virtual", "--speed", "1"},
     "--speed goes with --clock real: the virtual clock moves only on advance"                                             },
    {{"--baud", "9600", "--baud", "19200"},                  "--baud is given more than once"                              },
};

// Checks both the refusal and its exact reason, since a line refused for another reason than the
// intended one would hide that its own check is gone.
TEST(OptionsTest, BadCommandLinesAreRefusedWithTheirReason)
{
    for (const BadCommandLine &bad : badCommandLines) {
        // Labels failures with the command line, as in the test above; two rows may expect the
        // same message, so the message would not identify the row.
        std::string trace;
        for (const std::string &argument : bad.arguments)
            trace += argument + " ";
        SCOPED_TRACE(trace);
        HostOptions parsed;
        std::string error;
        // EXPECT and not ASSERT, so that one wrong row does not keep the others from running. A
        // line that is wrongly accepted also shows up in the comparison of the message.
        EXPECT_FALSE(parse(bad.arguments, parsed, error));
        EXPECT_EQ(error, bad.error);
    }
}

// A rig file of `text`, named for the test and `name` (other suites run at the same time).
std::string rigFile(const std::string &name, const std::string &text)
{
    // The clock's tick count tells apart files that one test makes under the same name, and those
    // of two runs of the same test. TempDir() ends in a separator, so the file name follows it
    // directly. Its folder matters to the tests, because relative paths in a rig file are resolved
    // against it.
    const std::string path =
        ::testing::TempDir() + "options_test_" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name + "_" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".yaml";
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the parser opens it. The caller removes the file.
    std::ofstream(path) << text;
    return path;
}

// One file covers single values, switches, lists and the ways to write an instrument. The command
// line then overrides one single value and one instrument, to show that the rest of the file still
// holds.
TEST(OptionsTest, ARigFileGivesItsOptionsAndTheCommandLineWins)
{
    // The seed is quoted and has leading zeros on purpose: read as octal, 0042 would be 34, but 42
    // is expected. Instrument b stands between a and c, so that its replacement also shows in the
    // order of the result.
    const std::string path = rigFile("good", "clock: virtual\n"
                                             "gap-ms: 20\n"
                                             "seed: '0042'\n" // decimal, as on the command line
                                             "still: true\n"
                                             "pace: false\n"
                                             "word: [2=100, 4=7]\n"
                                             "scenario: every.yaml\n"
                                             "instruments:\n"
                                             "  a: {link: /tmp/a}\n"
                                             "  b: {tcp: 0, log: b.log}\n"
                                             "  c: {rfc2217: 127.0.0.1:0, scenario: c.yaml}\n"
                                             "  d:\n"
                                             "    tcp: 0\n"
                                             "    scenario:\n"
                                             "      plant: {tau_internal: 2m}\n"
                                             "      start: {words: {21: 600}}\n");
    HostOptions parsed;
    std::string error;
    // --gap-ms is in the file too, as 20, and so is an instrument b. Giving an option in both
    // places is no duplicate: the command line's value replaces the file's.
    ASSERT_TRUE(parse({"--rig", path, "--gap-ms", "5", "--instrument", "b,tcp=0"}, parsed, error))
        << error;
    // pace: false in the file has to leave the option off. A reader that looked only at whether
    // the key is present would switch it on.
    EXPECT_TRUE(parsed.virtualClock && parsed.still && !parsed.pace);
    // 5 comes from the command line, over the file's 20.
    EXPECT_EQ(parsed.gapMs, 5);
    EXPECT_EQ(parsed.seed, 42u);
    // A YAML list stands for a repeated option: its two items come out as the same texts, in the
    // same order, as two --word options would give.
    EXPECT_EQ(parsed.words, (std::vector<std::string>{"2=100", "4=7"}));
    // The file's four instruments and the one on the command line make four, not five, because b
    // is in both. The indexes used below depend on this count.
    ASSERT_EQ(parsed.instruments.size(), 4u);
    EXPECT_EQ(parsed.instruments[0].name, "a");
    // The link is an absolute path and stays as written. The next check shows the other case, a
    // relative path that gets the rig file's folder in front; it is also the file's general
    // scenario, which a takes for want of its own.
    EXPECT_EQ(parsed.instruments[0].link, "/tmp/a");
    // Paths are read from the rig file's folder.
    EXPECT_EQ(parsed.instruments[0].scenario, ::testing::TempDir() + "every.yaml");
    // c has moved up to index 1: the b of the file is removed from its place, and the command
    // line's b is added after those that remain.
    EXPECT_EQ(parsed.instruments[1].name, "c");
    EXPECT_EQ(parsed.instruments[1].network.protocol, NetworkEndpoint::Rfc2217);
    // c names its own scenario, so the general every.yaml does not apply. The relative path is
    // resolved like the general one.
    EXPECT_EQ(parsed.instruments[1].scenario, ::testing::TempDir() + "c.yaml");
    // d's scenario is its own, read with the file; --scenario is not d's.
    const InstrumentOptions &d = parsed.instruments[2];
    EXPECT_EQ(d.name, "d");
    EXPECT_EQ(d.scenario, "");
    // An ASSERT, because the lines below dereference the scenario. An instrument with a path
    // instead has nothing to dereference here.
    ASSERT_TRUE(d.inlineScenario);
    // A duration in a scenario carries a unit and is stored in seconds: 2m gives 120.
    EXPECT_EQ(d.inlineScenario->plant.parameters.tauInternal, 120.0);
    // The mapping entry 21: 600 is turned into the text "21=600", the form that --word takes, so a
    // word has one notation whichever way it came in.
    EXPECT_EQ(d.inlineScenario->words, (std::vector<std::string>{"21=600"}));
    // The command line's b replaced the file's: no log.
    EXPECT_EQ(parsed.instruments[3].name, "b");
    EXPECT_EQ(parsed.instruments[3].log, "");
    std::remove(path.c_str());
}

// Checks the place as well as the reason. Where a message starts with two numbers they are line
// and column, both counted from 1, followed by the path of keys down to the faulty one.
TEST(OptionsTest, ABadRigFileSaysWhereAndWhy)
{
    // The place is that of the faulty part: for the link used twice 3:13 is the value x on the
    // third line, for an unknown key it is the key, and for fields that exclude each other 2:6 is
    // the brace of the whole mapping. A bad item of a word list is reported at the list, 1:7. Text
    // that is not UTF-8 fails before there are lines and columns, so its message has a byte offset
    // from 0: 12 characters, a line feed, two spaces and "caf" put the bad byte at 18.
    const struct {
        const char *name;
        // Handled as a C string, so it cannot contain a zero byte itself; the case for one uses
        // YAML's own escape inside quotes. In the same way \x9b in YAML is a character, not a
        // byte, which is why the message shows its two UTF-8 bytes, C2 and 9B.
        const char *text;
        const char *error; // after "FILE:"
    } cases[] = {
        {"unknown",         "clock: virtual\ncolour: red\n",
         "2:1: unknown key \"colour\" (a rig file takes plugin, word, flag, offline, keep-markers, "
         "pty, link, serial, baud, gap-ms, scenario, still, clock, speed, framing, pace, seed, "
         "control, "
         "log, "
         "record, http, http-allow-remote, line-allow-remote, quiet, instruments)"                                                                                  },
        {"twice",           "instruments:\n  a: {}\n  a: {tcp: 0}\n",
         "3:3: instruments: key \"a\" given twice"                                                                                                                  },
        {"option-twice",    "seed: 1\nseed: 2\n",                                                   "2:1: key \"seed\" given twice"                                 },
        {"one-link",        "instruments:\n  a: {link: x}\n  b: {link: x}\n",
         "3:13: instruments.b.link: the link of instrument a too"                                                                                                   },
        {"inst-key",        "instruments:\n  a: {colour: 1}\n",
         "2:7: instruments.a: unknown key \"colour\" (an instrument takes link, serial, tcp, "
         "rfc2217, scenario, log, framing, upstream and upstream_timeout)"                                                                                          },
        {"inst-name",       "instruments:\n  a b: {}\n",
         "2:3: instruments: an instrument's name has no space, @, =, comma or control character, "
         "not \"a b\""                                                                                                                                              },
        {"inst-tab",        "instruments:\n  \"a\\tb\": {}\n",
         "2:3: instruments: an instrument's name has no space, @, =, comma or control character, "
         "not \"a\\tb\""                                                                                                                                            },
        {"inst-c1",         "instruments:\n  \"a\\x9b\": {}\n",
         "2:3: instruments: an instrument's name has no space, @, =, comma or control character, "
         "not \"a\\xC2\\x9B\""                                                                                                                                      },
        {"not-utf8",        "instruments:\n  caf\xe9: {}\n",                                        " not UTF-8 at byte 18"                                         },
        {"word-list",       "word: [\"30=1\"]\n",
         "1:7: word: --word: word 30 is outside the image (0 to 21)"                                                                                                },
        {"nul",             "seed: \"1\\0\"\n",
         "1:7: seed: --seed takes a whole number from 0 to 4294967295, not \"1\\x00\""                                                                              },
        {"inst-lines",      "instruments:\n  a: {link: x, tcp: 0}\n",
         "2:6: instruments.a: link=, serial=, tcp= and rfc2217= exclude each other"                                                                                 },
        {"value",           "gap-ms: 0\n",                                                          "1:9: gap-ms: --gap-ms takes 1 to 60000 milliseconds, not \"0\""},
        {"hex",             "gap-ms: 0x10\n",
         "1:9: gap-ms: --gap-ms takes 1 to 60000 milliseconds, not \"0x10\""                                                                                        },
        {"list",            "gap-ms: [1, 2]\n",                                                     "1:9: gap-ms: expected a value, got a list of 2"                },
        {"switch",          "still: yes\n",                                                         "1:8: still: expected on or off (true or false), got \"yes\""   },
        {"inst-port",       "instruments:\n  a: {tcp: x}\n",
         "2:12: instruments.a.tcp: tcp= takes [ADDRESS:]PORT with PORT 0 to 65535, not \"x\""                                                                       },
 // An inline scenario: the scenario reader's own errors, at their place in the rig file.
        {"inline-range",    "instruments:\n  a:\n    scenario:\n      plant: {tau_internal: 0s}\n",
         "4:29: instruments.a.scenario.plant.tau_internal: must be above 0, got \"0s\""                                                                             },
        {"inline-key",      "instruments:\n  a: {scenario: {plantt: {}}}\n",
         "2:18: instruments.a.scenario: unknown key \"plantt\""                                                                                                     },
        {"inline-list",     "instruments:\n  a: {scenario: [x]}\n",
         "2:17: instruments.a.scenario: expected a path or a scenario, got a list of 1"                                                                             },
        {"root",            "- clock\n",                                                            "1:1: expected a mapping of options, got a list of 1"           },
        {"yaml",            "clock: [virtual\n",                                                    "2:1: end of sequence flow not found"                           },
        {"second-document", "clock: virtual\n---\nclock: real\n",
         "2:1: a second YAML document: a rig file is one"                                                                                                           },
    };
    // Values reach the option's own check as text: 0x10 would be 16 and within the range of gap-ms
    // if YAML's number were used, yet it is refused just as on the command line. The message then
    // names both the key and the option.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = rigFile(c.name, c.text);
        HostOptions parsed;
        std::string error;
        EXPECT_FALSE(parse({"--rig", path}, parsed, error));
        // The path comes exactly as it was given to --rig, then a colon. The message without line
        // and column starts with a space of its own, so the joined text reads well in both forms.
        EXPECT_EQ(error, path + ":" + c.error);
        std::remove(path.c_str());
    }
}

// What the options check together holds for what a rig file gives as for the command line.
TEST(OptionsTest, ARigFilesOptionsAreCheckedWithTheCommandLines)
{
    // The arguments in the middle field go on the command line next to --rig. A row without any
    // shows that the file alone can break a rule between options.
    const struct {
        const char *text;
        Arguments beside;
        // Compared without a file name or a place in front: these rules concern several options
        // together, which may come from both sources, so the message is the same one that the
        // command line gets.
        const char *error;
    } cases[] = {
        {"speed: 2\n",
         {"--clock", "virtual"},
         "--speed goes with --clock real: the virtual clock moves only on advance"                        },
        {"link: /tmp/x\n",                      {},  "--link goes with --pty"                             },
        {"instruments:\n  a: {}\n",
         {"--instrument", "a", "--instrument", "a"},
         "--instrument a is given twice"                                                                  },
        {"log: x.log\ninstruments:\n  a: {}\n",
         {},
         "with --instrument, give link=, serial= and log= to each instrument"                             },
        {"control: /tmp/rig.sock\n",            {},  "--control goes with --pty, --serial or --instrument"},
    };
    // In the row with instrument a, the file's entry is not what makes the duplicate, since one
    // --instrument a would simply replace it. The two on the command line are refused.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = rigFile("together", c.text);
        Arguments arguments = {"--rig", path};
        // The arguments are added after --rig and its path, so the list passed on reads as one
        // ordinary command line.
        arguments.insert(arguments.end(), c.beside.begin(), c.beside.end());
        HostOptions parsed;
        std::string error;
        EXPECT_FALSE(parse(arguments, parsed, error));
        EXPECT_EQ(error, c.error);
        std::remove(path.c_str());
    }
}

// docs/options.md's section on the rig file: its example reads as it says, and its list of keys
// is the rig file's, both ways.
TEST(OptionsTest, TheDocsRigFileSectionIsTheRigFiles)
{
    // The document is read as it stands and its example is parsed for real, so an edit to either
    // the text or the parser that makes them disagree fails here.
    const std::string doc = readDoc("options.md");
    const std::string::size_type section = doc.find("#### A rig file");
    ASSERT_NE(section, std::string::npos);
    // The search starts at the section's heading, so that a YAML block earlier in the document is
    // not taken for the rig file's example.
    const std::string::size_type yaml = doc.find("```yaml\n", section);
    // 8 is the length of the opening fence with its line feed. Starting after it keeps the search
    // inside the block. Should the opening fence be absent, the sum wraps round to a small index,
    // which is harmless: the next line checks both results before they are used.
    const std::string::size_type end = doc.find("```\n", yaml + 8);
    ASSERT_TRUE(yaml != std::string::npos && end != std::string::npos);

    // Cuts out the text between the fences: it starts 8 characters after the opening fence, and
    // the same 8 come off the length.
    const std::string example = rigFile("example", doc.substr(yaml + 8, end - yaml - 8));
    HostOptions parsed;
    std::string error;
    ASSERT_TRUE(parse({"--rig", example}, parsed, error)) << error;
    std::remove(example.c_str());
    // The counts and fields below are tied to the example in the document. Adding an instrument to
    // it, or changing their order, needs a change here.
    ASSERT_EQ(parsed.instruments.size(), 3u);
    EXPECT_FALSE(parsed.instruments[0].link.empty());
    // The example gives a relative path, which is resolved against the folder of the rig file,
    // here the temporary copy and not the docs folder.
    EXPECT_EQ(parsed.instruments[1].scenario, ::testing::TempDir() + "warm-up");
    // Guards the dereference in the next line. The third instrument of the example has its
    // scenario written in place, so it has no path to compare.
    ASSERT_TRUE(parsed.instruments[2].inlineScenario);
    EXPECT_EQ(parsed.instruments[2].inlineScenario->timeline.size(), 1u);

    // The keys the rig file takes, as its refusal of another lists them.
    const std::string unknown = rigFile("unknown", "colour: 1\n");
    // The list of keys is taken from the parser's own refusal, so the test needs no second copy of
    // it. The parsed options are reused without a reset because only the error is read from here
    // on.
    EXPECT_FALSE(parse({"--rig", unknown}, parsed, error));
    std::remove(unknown.c_str());
    // The message ends in "(a rig file takes plugin, word, ...)". Its shape matters to the next
    // steps: the names start after "takes " and run up to the closing bracket.
    const std::string::size_type list = error.find("takes ");
    ASSERT_NE(list, std::string::npos) << error;
    std::set<std::string> taken;
    // Skips the 6 characters of "takes " and leaves out the last character, the closing bracket: 6
    // at the front and 1 at the end make the 7 taken off the length.
    std::istringstream names(error.substr(list + 6, error.size() - list - 7));
    // Splitting at commas leaves a space in front of the names after the first, which has to go
    // before they can equal the documented ones.
    for (std::string name; std::getline(names, name, ',');)
        taken.insert(name.substr(name.find_first_not_of(' ')));
    // The documented keys are collected only up to the place where instruments is described, so
    // this one key has to be left out on this side too.
    taken.erase("instruments");

    // The doc's, up to `instruments:`; the spellings of a switch aside.
    const std::string keys = doc.substr(section, doc.find("`instruments:`", section) - section);
    // Matches a whole backticked span of small letters and hyphens. An option written with its
    // dashes begins with a hyphen and does not match, nor does a span with a colon, a space or a
    // digit.
    const std::regex quoted("`([a-z][a-z-]*)`");
    std::set<std::string> documented;
    for (std::sregex_iterator at(keys.begin(), keys.end(), quoted), none; at != none; ++at)
        documented.insert((*at)[1]);
    // These four are values of a switch but look just like keys to the expression above, so they
    // are taken out again by name.
    for (const char *spelling : {"on", "off", "true", "false"})
        documented.erase(spelling);
    // Equal sets mean both directions at once: a key that the parser takes but the document omits
    // fails, and so does a documented key that the parser refuses.
    EXPECT_EQ(documented, taken);
}

// The first spans in backticks of the first cells of the tables in `doc` between `from` and
// `to` (or its end, for "") that name an option or an argument: `--baud N`, `FILE`.
std::set<std::string> documentedOptions(const std::string &doc, const std::string &from,
                                        const std::string &to)
{
    // The headings are passed with their line feeds, so that only a heading that fills its line is
    // found, not the same words inside a sentence.
    const std::string::size_type begin = doc.find(from);
    // Searches from the first heading on, so that the end cannot lie before the beginning. An
    // empty second heading means the rest of the document.
    const std::string::size_type end = to.empty() ? doc.size() : doc.find(to, begin);
    // EXPECT, because ASSERT returns without a value and so cannot be used in a function that
    // returns a set. The message shows which pair of headings was looked for.
    EXPECT_TRUE(begin != std::string::npos && end != std::string::npos) << from << " to " << to;
    std::set<std::string> found;
    std::istringstream lines(doc.substr(begin, end - begin));
    // The first cell must consist of one backticked span and nothing else. The row "| `--baud N`
    // |" gives "--baud N" with its value name, so a different value name in the usage text counts
    // as a difference.
    const std::regex row("^\\| `(-[^`]*|[A-Z]+)` \\|");
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, match, row))
            found.insert(match[1]);
    return found;
}

// The options a synopsis line names (`[--plugin PATH]`) and its arguments (`FILE`).
std::set<std::string> synopsisOptions(const std::string &synopsis)
{
    std::set<std::string> found;
    // The bracketed form stands first and takes everything up to its closing bracket, so
    // "[--plugin PATH]" yields "--plugin PATH" and PATH is not found a second time as an argument.
    // The second form then finds only capital words outside such brackets.
    const std::regex part("\\[(-[^\\]]*)\\]|\\b([A-Z]+)\\b");
    // Exactly one of the two groups takes part in a match, and the test on the first one tells
    // which.
    for (std::sregex_iterator at(synopsis.begin(), synopsis.end(), part), none; at != none; ++at)
        found.insert((*at)[1].matched ? (*at)[1].str() : (*at)[2].str());
    // Added by hand, so the document's tables for these commands must list --help even if the
    // synopsis leaves it out. In a set it does no harm if the synopsis has it too.
    found.insert("--help");
    return found;
}

// docs/options.md's tables of options (the rig's and the campaign's) against the option table
// as --help prints it, and replay's and view's against their synopses: every option in both,
// with one value name.
TEST(OptionsTest, TheDocsOptionTablesAreTheOptions)
{
    // Three sources are compared here: the tables in the document, the list that the usage text
    // prints, and the synopsis lines of two commands.
    const std::string doc = readDoc("options.md");
    const std::string usage = usageText();
    std::set<std::string> helped;
    // Starts at the list of options, so that the synopsis lines above it in the usage text are not
    // read as entries.
    std::istringstream lines(usage.substr(usage.find("\noptions:\n")));
    // An entry is indented by exactly two spaces, and a gap of at least two spaces or the end of
    // the line closes it. The gap separates a value name from the description: "  --baud N  text"
    // gives "--baud N", while "  --quiet  text" gives "--quiet" alone. Continuation lines do not
    // match unless they are laid out like an entry.
    const std::regex row("^  (--[a-z-]+(?: [^ ]+)?)(?:  |$)");
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, match, row))
            helped.insert(match[1]);
    std::set<std::string> documented =
        documentedOptions(doc, "\n## Options\n", "\n## Exit status\n");
    // The usage text lists the campaign's options together with the rig's, so both tables go into
    // one set before the comparison. An option in both tables counts once.
    for (const std::string &option : documentedOptions(doc, "\n## campaign\n", ""))
        documented.insert(option);
    EXPECT_EQ(documented, helped);

    // The space after the command's name is part of the search, and the line is cut at its first
    // line feed below, so the synopsis has to fit on one line.
    const std::string replay = usage.substr(usage.find("tesmora-host replay "));
    EXPECT_EQ(documentedOptions(doc, "\n## replay\n", "\n## view\n"),
              synopsisOptions(replay.substr(0, replay.find('\n'))));
    EXPECT_EQ(documentedOptions(doc, "\n## view\n", "\n## campaign\n"),
              synopsisOptions(viewSynopsis));
}

// Ten bits to a character make 3.5 characters 35 bit-times, so the gap in microseconds is 35000000
// / baud, rounded up, and at least 1000. A gap that was given replaces the whole calculation,
// including the rounding.
TEST(OptionsTest, ChunkGapIsThreeAndAHalfCharactersAtLeastOneMillisecond)
{
    const struct {
        long baud;
        // 0 can stand for "not given" because --gap-ms itself refuses 0: its range starts at 1.
        long gapMs; // as given by --gap-ms, 0 when not
        long expected;
    } gaps[] = {
        {1200,   0, 29167}, // 35 bit-times, rounded up
        {9600,   0, 3646 },
        {19200,  0, 1823 },
        {38400,  0, 1000 }, // 912 would be shorter than a millisecond
        {115200, 0, 1000 },
        {9600,   5, 5000 }, // given: taken as it is, shorter or longer
        {1200,   2, 2000 },
    };
    for (const auto &gap : gaps) {
        // The options are filled in directly, not parsed, so the function is tested apart from the
        // checks on the command line.
        HostOptions options;
        options.baud = gap.baud;
        options.gapMs = gap.gapMs;
        EXPECT_EQ(chunkGapMicros(options), gap.expected) << gap.baud << " baud, " << gap.gapMs;
    }
}

TEST(OptionsTest, UsageNamesEveryOption)
{
    const std::string usage = usageText();
    // The names are written out here and not read from the usage text or the document. The
    // comparison of those two would still pass if an option vanished from both at once; this list
    // would notice it for the options it names.
    for (const char *option : {"--plugin",
                               "--word",
                               "--flag",
                               "--offline",
                               "--keep-markers",
                               "--pty",
                               "--link",
                               "--serial",
                               "--baud",
                               "--gap-ms",
                               "--instrument",
                               "--rig",
                               "--scenario",
                               "--still",
                               "--clock",
                               "--pace",
                               "--seed",
                               "--control",
                               "--log",
                               "--record",
                               "--http",
                               "--http-allow-remote",
                               "--line-allow-remote",
                               "--quiet",
                               "--list-ports",
                               "--version",
                               "--help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

} // namespace

#ifndef _WIN32
// One output, one file: any two of the rig file, the recording, the control socket and every
// instrument's log, link and serial port that name one file are refused, by the file itself
// when it exists (a hard link, a folder through a symbolic link) and by its resolved path when
// it does not yet.
TEST(OptionsTest, TwoOutputsOnOneFileAreRefusedWithBothKeys)
{
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // six X characters, which must come last.
    char folderTemplate[] = "/tmp/options_test_outputsXXXXXX";
    // mkdtemp creates the folder under a name that was not in use, so parallel runs do not meet,
    // and returns the same array, now holding the final path.
    const std::string folder = mkdtemp(folderTemplate);
    // Two names for one folder: the second will be a symbolic link to the first, so one file
    // inside can be reached by two different paths.
    const std::string real = folder + "/real", through = folder + "/through";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), through.c_str()), 0);
    // Two names for one file in one folder. Resolving symbolic links does not bring these paths
    // together; only comparing the files themselves does.
    const std::string kept = real + "/kept.log", hardLink = real + "/hard.log";
    // Writes nothing, but opening the stream creates the file, which has to exist before a hard
    // link to it can be made.
    std::ofstream(kept) << "";
    ASSERT_EQ(link(kept.c_str(), hardLink.c_str()), 0);
    const std::string rig = folder + "/self.yaml";
    // The file names itself as the recording, so a run that took it would write its output over
    // its own rig file.
    std::ofstream(rig) << "record: " << rig << "\n";

    // The message gives the two keys in a fixed order and quotes the path of the second one as it
    // was written, so "/./same.log" is not tidied up. The files same.log and new.jsonl do not
    // exist, so these rows rest on the resolved path; the hard link and /dev/null do exist. The
    // last row is the counterpart: one folder under two names, but three different files, and the
    // line is taken.
    const struct {
        Arguments arguments;
        std::string error; // "" when apart
    } cases[] = {
        {{"--pty", "--record", folder + "/same.log", "--log", folder + "/./same.log"},
         "--record and log= of unit name one file, " + folder + "/./same.log: give each its own"},
        {{"--pty", "--record", kept, "--log", hardLink},
         "--record and log= of unit name one file, " + hardLink + ": give each its own"         },
        {{"--pty", "--record", real + "/new.jsonl", "--control", through + "/new.jsonl"},
         "--record and --control name one file, " + through + "/new.jsonl: give each its own"   },
        {{"--instrument", "a,link=" + folder + "/pts", "--instrument", "b,log=" + folder + "/pts"},
         "link= of a and log= of b name one file, " + folder + "/pts: give each its own"        },
        {{"--instrument", "a,serial=/dev/null", "--instrument", "b,serial=/dev/null"},
         "serial= of a and serial= of b name one file, /dev/null: give each its own"            },
        {{"--rig", rig, "--pty"},
         "--rig and --record name one file, " + rig + ": give each its own"                     },
        {{"--pty", "--record", real + "/a.jsonl", "--log", through + "/b.log", "--control",
          folder + "/rig.sock"},
         ""                                                                                     },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        HostOptions parsed;
        std::string error;
        // The expected result follows from the expected message: an empty one stands for success.
        // The comparison after it also requires that a command line that is taken leaves no
        // message behind.
        EXPECT_EQ(parse(c.arguments, parsed, error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
    // The folders can be removed only when empty, so their contents go first. For the symbolic
    // link, remove deletes the link itself and not the folder behind it.
    for (const std::string &path : {hardLink, kept, rig, through})
        std::remove(path.c_str());
    // The inner folder goes before the one that holds it. Both calls rely on parsing alone not
    // having created any of the outputs named above.
    rmdir(real.c_str());
    rmdir(folder.c_str());
}
#endif
