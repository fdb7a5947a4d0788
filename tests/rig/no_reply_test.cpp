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
                      "the unit behind did not answer within 250 ms");
            continue;
        }
        if (sent.empty()) {
            // The other cause no master can make: a line the instrument answers.
            EXPECT_EQ(cause, no_reply::Plugin);
            const no_reply::Reading reading = no_reply::read(
                "RTV1\r\n", InstrumentImage::demo(), nullptr, std::chrono::milliseconds(20), "");
            EXPECT_EQ(reading.cause, no_reply::Plugin);
            EXPECT_EQ(reading.words, "the plug-in queued no reply");
            continue;
        }
        InstrumentImage image = InstrumentImage::demo();
        no_reply::EarlierChunk earlier;
        const std::vector<std::string> before = quoted(row[2]);
        if (!before.empty() && before[0] == "online 0")
            image.setOnline(false);
        else if (!before.empty()) {
            earlier.bytes = bytesOf(before[0]);
            earlier.before = std::chrono::milliseconds(50);
        }
        const no_reply::Reading reading =
            no_reply::read(bytesOf(sent.at(0)), image, earlier.bytes.empty() ? nullptr : &earlier,
                           std::chrono::milliseconds(20), "");
        EXPECT_EQ(no_reply::causeNames[reading.cause].key, key);
        EXPECT_EQ(reading.words, trim(row[4]));
    }
    EXPECT_EQ(lastCause, no_reply::Unit) << "a row for every cause";
}

TEST(NoReply, AWithheldReplyIsToldAsTheHostSawIt)
{
    const no_reply::Reading reading =
        no_reply::read("RTV1\r\n", InstrumentImage::demo(), nullptr, std::chrono::milliseconds(20),
                       "the plug-in queued a reply of length 11");
    EXPECT_EQ(reading.cause, no_reply::Plugin);
    EXPECT_EQ(reading.words, "the plug-in queued a reply of length 11");
}

TEST(NoReply, AnEarlierChunkCountsOnlyWhenBothMakeALine)
{
    no_reply::EarlierChunk earlier;
    earlier.bytes = "XX";
    earlier.before = std::chrono::milliseconds(5);
    // "XX" and "V1\r\n" make no command: the second is read alone.
    const no_reply::Reading alone = no_reply::read("V1\r\n", InstrumentImage::demo(), &earlier,
                                                   std::chrono::milliseconds(20), "");
    EXPECT_EQ(alone.cause, no_reply::Unknown);
    // A split SET1 with its value, and one whose first part ends in CR.
    earlier.bytes = "SET1 2";
    EXPECT_EQ(no_reply::read("5.0\r\n", InstrumentImage::demo(), &earlier,
                             std::chrono::milliseconds(20), "")
                  .cause,
              no_reply::Split);
    earlier.bytes = "RTV1\r";
    EXPECT_EQ(
        no_reply::read("\n", InstrumentImage::demo(), &earlier, std::chrono::milliseconds(20), "")
            .words,
        "a line split by a pause: 5 bytes, then 1 byte 5 ms later; a pause of 20 ms ends "
        "a chunk");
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
