// UTF-8 at every way in: the one check, what it refuses and where, the escaped form every JSON
// output falls back on, and that form through a recording's line and back.
#include "core/control_command.h"
#include "core/utf8.h"
#include "record/event_json.h"
#include "rig/traffic_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

const std::size_t valid = std::string::npos;

TEST(Utf8, TheFirstByteThatIsNoPartOfWellFormedUtf8)
{
    const struct {
        const char *text;
        std::size_t at;
    } cases[] = {
        {"",                                                           valid},
        {"plain ASCII, DEL \x7f and NUL-free",                         valid},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e \xf4\x8f\xbf\xbf", valid}, // é € 𝄞 U+10FFFF
        {"caf\xe9",                                                    3    }, // Latin-1
        {"\xff",                                                       0    },
        {"\x80",                                                       0    }, // a continuation byte alone
        {"ab\xc3",                                                     2    }, // cut short
        {"ok\xf0\x9f\x98",                                             2    },
        {"\xc3\x28",                                                   0    }, // a lead byte without its continuation
        {"\xc0\xaf",                                                   0    }, // overlong forms
        {"\xc1\xbf",                                                   0    },
        {"\xe0\x80\xaf",                                               0    },
        {"\xf0\x80\x80\xaf",                                           0    },
        {"x\xed\xa0\x80",                                              1    }, // a surrogate
        {"\xf4\x90\x80\x80",                                           0    }, // above U+10FFFF
        {"\xf5\x80\x80\x80",                                           0    },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(invalidUtf8At(c.text), c.at);
        EXPECT_EQ(utf8Refusal(c.text),
                  c.at == valid ? "" : "not UTF-8 at byte " + std::to_string(c.at));
    }
}

TEST(Utf8, WhatIsNotUtf8IsWrittenEscapedAndTheRestAsItIs)
{
    const struct {
        const char *text;
        const char *written;
    } cases[] = {
        {"caf\xc3\xa9",          "caf\xc3\xa9"          },
        {"caf\xe9",              "caf\\xE9"             },
        {"\xc3\xa9\xff\xc3\xa9", "\xc3\xa9\\xFF\xc3\xa9"},
        {"ab\xe2\x82",           "ab\\xE2\\x82"         },
        {"x\xed\xa0\x80",        "x\\xED\\xA0\\x80"     },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escapedToUtf8(c.text), c.written);
        EXPECT_EQ(invalidUtf8At(escapedToUtf8(c.text)), valid);
    }
}

// A control line is UTF-8 or refused, whatever source it came from; bytes that are not UTF-8
// still reach the line through fault reply's escapes.
TEST(Utf8, AControlLineIsRefusedAndItsEscapesStillGiveAnyByte)
{
    ControlCommand command;
    std::string error;
    EXPECT_FALSE(parseControlCommand("fault reply caf\xe9\r", command, error));
    EXPECT_EQ(error, "not UTF-8 at byte 15");
    EXPECT_FALSE(parseControlCommand("@x\xff start", command, error));
    EXPECT_EQ(error, "not UTF-8 at byte 2");
    ASSERT_TRUE(parseControlCommand("fault reply caf\\xE9\\xFF\\r\\n", command, error)) << error;
    EXPECT_EQ(command.fault.bytes, "caf\xe9\xff\r\n");
}

// Whatever text an event carries, its line is JSON that the recording's reader takes back.
TEST(Utf8, AnEventsTextsAreWrittenAsUtf8AndReadBack)
{
    const struct {
        RigEvent::Kind kind;
        const char *text;
        const char *answer;
    } cases[] = {
        {RigEvent::Control, "fault reply caf\xe9",         "error: not UTF-8 at byte 15"},
        {RigEvent::Line,    "peer sent \xff\xfe",          ""                           },
        {RigEvent::Fault,   "reply \"caf\\xE9\" (0 left)", ""                           },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        RigEvent event;
        event.kind = c.kind;
        event.instrument = "unit\xff";
        event.text = c.text;
        event.answer = c.answer;
        const std::string line = eventToJson(event);
        EXPECT_EQ(invalidUtf8At(line), valid) << line;
        RigEvent back;
        std::string error;
        ASSERT_TRUE(eventFromJson(line, back, error)) << error;
        EXPECT_EQ(back.text, escapedToUtf8(c.text));
        EXPECT_EQ(back.instrument, "unit\\xFF");
    }
}

// A traffic log's line is one line of UTF-8, whatever a port's note holds.
TEST(Utf8, ATrafficLogsLinesAreUtf8AndOneEach)
{
    const std::string path = ::testing::TempDir() + "utf8_test_traffic.log";
    std::remove(path.c_str());
    {
        TrafficLog log("unit");
        std::string error;
        ASSERT_TRUE(log.open(path, error)) << error;
        RigEvent note;
        note.kind = RigEvent::Line;
        note.instrument = "unit";
        note.text = "peer sent \xff\r\n2026-12-30T02:55:01.123456Z rx \"forged\"";
        log.publish(note);
        note.kind = RigEvent::Chunk;
        note.bytes = "caf\xe9\r\n";
        log.publish(note);
    }
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(28),
              "line peer sent \\xFF\\r\\n2026-12-30T02:55:01.123456Z rx \"forged\"");
    EXPECT_EQ(lines[1].substr(28), "rx \"caf\\xE9\\r\\n\"");
    for (const std::string &line : lines)
        EXPECT_EQ(invalidUtf8At(line), valid) << line;
    std::remove(path.c_str());
}

} // namespace
