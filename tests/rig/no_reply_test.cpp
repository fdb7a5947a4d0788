// Why a chunk got no reply: every row of docs/no-reply.md's table read through the rig's causes
// (the doc's bytes give the doc's words and key, in the doc's order), and the escapes the table
// writes bytes in read back as the traffic log writes them.
#include "core/escape.h"
#include "core/no_reply.h"
#include "support/doc_tables.h"

#include <gtest/gtest.h>

namespace {

std::string trim(const std::string &cell)
{
    const std::size_t first = cell.find_first_not_of(' ');
    return first == std::string::npos ? ""
                                      : cell.substr(first, cell.find_last_not_of(' ') + 1 - first);
}

std::string bytesOf(const std::string &escaped)
{
    std::string bytes;
    std::string error;
    EXPECT_TRUE(unescapeBytes(escaped, bytes, error)) << escaped << ": " << error;
    return bytes;
}

// The docs' gap, and nothing before the chunk.
no_reply::Context context()
{
    no_reply::Context nothingBefore;
    nothingBefore.gap = std::chrono::milliseconds(20);
    return nothingBefore;
}

TEST(NoReply, EachRowOfTheDocsTableIsTheRigsReading)
{
    const auto rows = tableRows(readDoc("no-reply.md"), "| cause | key |");
    ASSERT_GE(rows.size(), static_cast<std::size_t>(no_reply::Count));
    int lastCause = 0;
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 5u);
        const std::string key = quoted(row[1]).at(0);
        SCOPED_TRACE(key + ": " + row[3]);
        int cause = 0;
        while (cause < no_reply::Count && key != no_reply::causeNames[cause].key)
            ++cause;
        ASSERT_LT(cause, no_reply::Count) << "a key the rig lacks";
        EXPECT_EQ(trim(row[0]), no_reply::causeNames[cause].words);
        EXPECT_GE(cause, lastCause) << "the rows in the order the causes are checked";
        lastCause = cause;
        const std::vector<std::string> sent = quoted(row[3]);
        if (sent.empty() && cause == no_reply::Unit) {
            // Not of the master's making: the unit behind a proxied instrument kept silent.
            const no_reply::Reading reading = no_reply::unitSilent(std::chrono::seconds(1));
            EXPECT_EQ(reading.cause, no_reply::Unit);
            EXPECT_EQ(reading.words, trim(row[4]));
            EXPECT_EQ(no_reply::unitSilent(std::chrono::milliseconds(250)).words,
                      "the unit behind did not answer within 0.25 s");
            continue;
        }
        if (sent.empty()) {
            // The other cause no master can make: a line the instrument answers.
            EXPECT_EQ(cause, no_reply::Plugin);
            const no_reply::Reading reading =
                no_reply::read("RTV1\r\n", InstrumentImage::demo(), context());
            EXPECT_EQ(reading.cause, no_reply::Plugin);
            EXPECT_EQ(reading.words, "the plug-in queued no reply");
            continue;
        }
        // Before it: the switch off, the reply to a line, or chunks 50 ms apart.
        InstrumentImage image = InstrumentImage::demo();
        no_reply::Context before = context();
        const std::vector<std::string> earlier = quoted(row[2]);
        if (!earlier.empty() && earlier[0] == "online 0")
            image.setOnline(false);
        else if (row[2].find("the reply") != std::string::npos)
            before.lastReply = bytesOf(earlier.at(0));
        else
            for (const std::string &part : earlier)
                before.earlier.push_back({bytesOf(part), std::chrono::milliseconds(50)});
        const no_reply::Reading reading = no_reply::read(bytesOf(sent.at(0)), image, before);
        EXPECT_EQ(no_reply::causeNames[reading.cause].key, key);
        EXPECT_EQ(reading.words, trim(row[4]));
    }
    EXPECT_EQ(lastCause, no_reply::Unit) << "a row for every cause";
}

TEST(NoReply, AWithheldReplyIsToldAsTheHostSawIt)
{
    no_reply::Context withheld = context();
    withheld.pluginWords = "the plug-in queued a reply of length 11";
    const no_reply::Reading reading = no_reply::read("RTV1\r\n", InstrumentImage::demo(), withheld);
    EXPECT_EQ(reading.cause, no_reply::Plugin);
    EXPECT_EQ(reading.words, "the plug-in queued a reply of length 11");
}

// The run a later chunk may complete, as the instrument keeps it, read chunk by chunk: which
// chunks make the line, and what is left of the run for the next.
TEST(NoReply, ARunOfChunksIsJoinedByItsFewestLastParts)
{
    const struct {
        std::vector<const char *> chunks; // each 10 ms after the one before
        const char *told;                 // the last chunk's words, up to ": send"
    } cases[] = {
  // Bytes of no line ahead of the parts of one.
        {{"XX", "R", "T", "V1\r\n"},               "RTV1\\r\\n came in 3 chunks over 20 ms"     },
 // A split SET1 with its value, and one whose first part ends in CR.
        {{"SET1 2", "5.0\r\n"},                    "SET1 25.0\\r\\n came in 2 chunks over 10 ms"},
        {{"RTV1\r", "\n"},                         "RTV1\\r\\n came in 2 chunks over 10 ms"     },
 // The run keeps no more than a line's bytes: the first 12 are gone.
        {{"SET1 -25.0\r", "S", "T", "R", "1\r\n"}, "STR1\\r\\n came in 4 chunks over 30 ms"     },
 // Two chunks that make no command: the last is read alone.
        {{"XX", "V1\r\n"},                         nullptr                                      },
 // A reply between clears the run (here: none, so "R" stays), then a spread line ends it.
        {{"R", "TV1\r\n", "\r\n"},                 nullptr                                      },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chunks.back());
        no_reply::Context run = context();
        no_reply::Reading reading;
        for (const char *chunk : c.chunks) {
            if (!run.earlier.empty())
                run.earlier.back().toNext = std::chrono::milliseconds(10);
            reading = no_reply::read(chunk, InstrumentImage::demo(), run);
            no_reply::keepInRun(run.earlier, chunk, reading.cause);
        }
        if (c.told) {
            EXPECT_EQ(reading.cause, no_reply::Split);
            EXPECT_EQ(reading.words.substr(0, reading.words.find(" (a pause")), c.told);
            EXPECT_TRUE(run.earlier.empty()) << "a spread line ends the run";
        } else {
            EXPECT_NE(reading.cause, no_reply::Split) << reading.words;
        }
    }
    // Typed keys get the terminal's hint; a line in two writes does not.
    no_reply::Context typed = context();
    for (const char *key : {"S", "T", "R", "1"})
        typed.earlier.push_back({key, std::chrono::milliseconds(100)});
    EXPECT_NE(no_reply::read("\r\n", InstrumentImage::demo(), typed).words.find("--framing line"),
              std::string::npos);
    no_reply::Context written = context();
    written.earlier.push_back({"STR1", std::chrono::milliseconds(100)});
    EXPECT_EQ(no_reply::read("\r\n", InstrumentImage::demo(), written).words,
              "STR1\\r\\n came in 2 chunks over 0.10 s (a pause of 20 ms ends a chunk): send the "
              "line in one write");
}

TEST(Escapes, EveryByteReadsBackAndABadEscapeIsNamed)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    std::string back;
    std::string error;
    ASSERT_TRUE(unescapeBytes(escapeBytes(all.data(), all.size()), back, error)) << error;
    EXPECT_EQ(back, all);
    ASSERT_TRUE(unescapeBytes("$\\x20\\xfF\\\"", back, error)) << error;
    EXPECT_EQ(back, std::string("$ \xff\""));
    const struct {
        const char *text;
        const char *error;
    } bad[] = {
        {"AB\\",  "a backslash ends \"AB\\\""                                              },
        {"\\q",   "\\q is no escape: \\r, \\n, \\t, \\\\, \\\" or \\x and two hex digits"  },
        {"\\x4",  "\\x4 is no escape: \\r, \\n, \\t, \\\\, \\\" or \\x and two hex digits" },
        {"\\xG0", "\\xG0 is no escape: \\r, \\n, \\t, \\\\, \\\" or \\x and two hex digits"},
    };
    for (const auto &c : bad) {
        EXPECT_FALSE(unescapeBytes(c.text, back, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

} // namespace
