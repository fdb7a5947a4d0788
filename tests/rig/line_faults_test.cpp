// Line faults on model time: the plans they make for replies, deterministic where no chance
// is involved, and the properties of the random ones.
#include "line/line_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace {

using std::chrono::microseconds;

// An hour past the zero of the clock, so that a time taken from it cannot be mistaken for a
// default-constructed WireTime.
const WireTime start = WireTime() + std::chrono::hours(1);
// Eight bytes come before the CR LF. The expected splits rest on the length: 10 bytes in three
// pieces are 4, 3 and 3, and the 8 left once the terminator is cut make two pieces of 4.
const std::string reading = "+25.3 C$\r\n"; // an RTV1 reply, 10 bytes

// Sets the kind alone and leaves the other fields as FaultCommand initialises them. The builders
// below start from it and fill in what their kind reads, while Clear needs nothing more.
FaultCommand fault(FaultCommand::Kind kind)
{
    FaultCommand command;
    command.kind = kind;
    return command;
}

// What the count means depends on the kind: replies for Drop, Corrupt and Reply, bytes for
// Garbage, pieces for Split. Negative counts are passed on unchanged, since the table tests how
// LineFaults takes them.
FaultCommand counted(FaultCommand::Kind kind, long count)
{
    FaultCommand command = fault(kind);
    command.count = count;
    return command;
}

// For Stall and Unplug, which last for a length of time that runs from the moment given to
// apply(), not from the first reply they hold back.
FaultCommand timed(FaultCommand::Kind kind, std::int64_t micros)
{
    FaultCommand command = fault(kind);
    command.micros = micros;
    return command;
}

// The jitter is the most that chance may add to the fixed part, so delay(50, 10) gives waits from
// 50 to 60 ms. Fractions count: 52.3 ms is planned as 52300 µs.
FaultCommand delay(double milliseconds, double jitter)
{
    FaultCommand command = fault(FaultCommand::Delay);
    command.milliseconds = milliseconds;
    command.jitterMilliseconds = jitter;
    return command;
}

// The probability goes through unclamped, so that the table can give 7.0 and -0.5 and see them act
// as 1 and 0.
FaultCommand dropRate(double probability)
{
    FaultCommand command = fault(FaultCommand::DropRate);
    command.probability = probability;
    return command;
}

// One kind with two effects: with cutTerminator the reply loses its line ending, without it one
// byte of the reply is changed. Both use the same count, so a later command of either sort
// replaces the earlier one.
FaultCommand corrupt(long count, bool cutTerminator)
{
    FaultCommand command = counted(FaultCommand::Corrupt, count);
    command.cutTerminator = cutTerminator;
    return command;
}

// Here the milliseconds are the gap between pieces, whereas delay() uses the same field for the
// wait before the first piece.
FaultCommand split(long count, double milliseconds)
{
    FaultCommand command = counted(FaultCommand::Split, count);
    command.milliseconds = milliseconds;
    return command;
}

// The bytes may hold a NUL, but only if the caller builds the string with an explicit length, as
// the table does for its four-byte reply; a plain literal would end at the NUL.
FaultCommand replyWith(const std::string &bytes, long count)
{
    FaultCommand command = counted(FaultCommand::Reply, count);
    command.bytes = bytes;
    return command;
}

// Each wait counts from the piece before it, not from the start of the reply: three pieces 20 ms
// apart have the waits 0, 20000 and 20000. Pairs and strings bring their own ==, so a whole plan
// is compared in one step.
typedef std::vector<std::pair<long long, std::string>> Pieces; // wait in µs, bytes

Pieces piecesOf(const ReplyPlan &plan)
{
    Pieces pieces;
    for (const WirePiece &piece : plan.pieces) {
        pieces.emplace_back(static_cast<long long>(piece.wait.count()), piece.bytes);
    }
    return pieces;
}

// Drops the waits and the borders between pieces, for tests where only the bytes sent matter or
// where a split is on as well.
std::string wireBytes(const ReplyPlan &plan)
{
    std::string bytes;
    for (const WirePiece &piece : plan.pieces) {
        bytes += piece.bytes;
    }
    return bytes;
}

// The commands are applied in order, all at `start`, and then one reply is planned. A row
// therefore shows the first reply after its commands; what happens to later replies is left to the
// tests further down.
struct PlanCase {
    const char *name;
    std::vector<FaultCommand> commands;
    std::string reply;
    // Empty when nothing is sent, which is how a lost reply looks, and also a reply that was empty
    // or was only a terminator that got cut.
    Pieces pieces;
    // The exact log phrases, in the order the faults acted. Counts are those left after this
    // reply, so a drop of 3 reads "2 left". Times are rounded up to a tenth of a second: 250000 µs
    // reads "0.3 s".
    std::vector<std::string> acted;
};

// The rows with two or more faults fix the order in which they act: unplug, stall, drop, the
// replacing reply, terminator cut, split, delay. The commands are often given in another order, so
// the order must come from LineFaults and not from the calls. Changing it alters both the bytes
// and the phrases; splitting before the cut, for instance, would make pieces of 5 and 3 bytes out
// of the reading instead of 4 and 4.
const PlanCase planCases[] = {
    {"no fault",                                       {},                                      reading, {{0, reading}},                                  {}                         },
    {"empty reply sends nothing",                      {},                                      "",      {},                                              {}                         },
    {"drop",                                           {counted(FaultCommand::Drop, 3)},        reading, {},                                              {"drop (2 left)"}          },
    {"drop-rate 1",                                    {dropRate(1.0)},                         reading, {},                                              {"drop-rate"}              },
    {"drop-rate above 1 counts as 1",                  {dropRate(7.0)},                         reading, {},                                              {"drop-rate"}              },
    {"drop-rate 0 turns it off",                       {dropRate(1.0), dropRate(0.0)},          reading, {{0, reading}},                                  {}                         },
    {"stall",                                          {timed(FaultCommand::Stall, 1200000)},   reading, {},                                              {"stall (1.2 s left)"}     },
    {"unplug goes before stall",
     {timed(FaultCommand::Stall, 3000000), timed(FaultCommand::Unplug, 1500000)},
     reading,                                                                                            {},
     {"unplugged (1.5 s left)"}                                                                                                                                                      },
    {"stall goes before drop",
     {counted(FaultCommand::Drop, 1), timed(FaultCommand::Stall, 250000)},
     reading,                                                                                            {},
     {"stall (0.3 s left)"}                                                                                                                                                          },
    {"fixed delay",                                    {delay(50.0, 0.0)},                      reading, {{50000, reading}},                              {"delay 50 ms"}            },
    {"fractional delay",                               {delay(52.3, 0.0)},                      reading, {{52300, reading}},                              {"delay 52.3 ms"}          },
    {"delay 0 0 turns it off",                         {delay(50.0, 0.0), delay(0.0, 0.0)},     reading, {{0, reading}},                                  {}                         },
    {"split 3",
     {split(3, 20.0)},
     reading,                                                                                            {{0, "+25."}, {20000, "3 C"}, {20000, "$\r\n"}},
     {"split into 3 pieces, 20 ms apart"}                                                                                                                                            },
    {"split capped at the reply's length",
     {split(10, 5.0)},
     "$\r\n",                                                                                            {{0, "$"}, {5000, "\r"}, {5000, "\n"}},
     {"split into 3 pieces, 5 ms apart"}                                                                                                                                             },
    {"split 1 turns it off",                           {split(3, 20.0), split(1, 20.0)},        reading, {{0, reading}},                                  {}                         },
    {"delay only before the first piece",
     {split(2, 20.0), delay(50.0, 0.0)},
     reading,                                                                                            {{50000, "+25.3"}, {20000, " C$\r\n"}},
     {"split into 2 pieces, 20 ms apart", "delay 50 ms"}                                                                                                                             },
    {"cut terminator",                                 {corrupt(1, true)},                      reading, {{0, "+25.3 C$"}},                               {"corrupt: terminator cut"}},
    {"cut a lone LF",                                  {corrupt(1, true)},                      "!\n",   {{0, "!"}},                                      {"corrupt: terminator cut"}},
    {"cut a bare terminator: nothing left to send",
     {corrupt(1, true)},
     "\r\n",                                                                                             {},
     {"corrupt: terminator cut"}                                                                                                                                                     },
    {"no terminator to cut",                           {corrupt(1, true)},                      "$",     {{0, "$"}},                                      {}                         },
    {"cut before split",
     {corrupt(1, true), split(2, 10.0)},
     reading,                                                                                            {{0, "+25."}, {10000, "3 C$"}},
     {"corrupt: terminator cut", "split into 2 pieces, 10 ms apart"}                                                                                                                 },
    {"reply in place of the plug-in's",
     {replyWith("+99.9 C$\r\n", 2)},
     reading,                                                                                            {{0, "+99.9 C$\r\n"}},
     {"reply \"+99.9 C$\\r\\n\" (1 left)"}                                                                                                                                           },
    {"a dropped reply keeps the reply's count",
     {replyWith("!\r\n", 1), counted(FaultCommand::Drop, 1)},
     reading,                                                                                            {},
     {"drop (0 left)"}                                                                                                                                                               },
    {"the chosen reply goes through the later faults",
     {replyWith(std::string("\0\xff\r\n", 4), 1), corrupt(1, true), split(2, 10.0)},
     reading,                                                                                            {{0, std::string("\0", 1)}, {10000, "\xff"}},
     {"reply \"\\x00\\xFF\\r\\n\" (0 left)", "corrupt: terminator cut",
      "split into 2 pieces, 10 ms apart"}                                                                                                                                            },
    {"negative values count as zero",
     {delay(-5.0, -1.0), counted(FaultCommand::Drop, -2), dropRate(-0.5),
      counted(FaultCommand::Garbage, -3), timed(FaultCommand::Stall, -1)},
     reading,                                                                                            {{0, reading}},
     {}                                                                                                                                                                              },
    {"clear turns everything off",
     {delay(50.0, 10.0), counted(FaultCommand::Drop, 2), dropRate(1.0), corrupt(1, false),
      split(3, 20.0), counted(FaultCommand::Garbage, 4), timed(FaultCommand::Stall, 1000000),
      timed(FaultCommand::Unplug, 1000000), replyWith("$\r\n", 3), fault(FaultCommand::Clear)},
     reading,                                                                                            {{0, reading}},
     {}                                                                                                                                                                              },
};

TEST(LineFaultsPlan, TableOfFaultsAndReplies)
{
    for (const PlanCase &c : planCases) {
        SCOPED_TRACE(c.name);
        LineFaults faults;
        // Checked before any command, so that a row with no commands starts from a known state.
        EXPECT_TRUE(faults.idle(start));
        for (const FaultCommand &command : c.commands) {
            faults.apply(command, start);
        }
        // Idle promises that the plan need not be asked: no fault acts (a fault that finds
        // nothing to act on, a terminator to cut that is not there, is not idle).
        if (faults.idle(start)) {
            EXPECT_TRUE(c.acted.empty());
        }
        // Asked once for each fresh LineFaults, because planning a reply spends the counts; a
        // second call could give another plan.
        const ReplyPlan plan = faults.plan(c.reply, start);
        EXPECT_EQ(piecesOf(plan), c.pieces);
        EXPECT_EQ(plan.acted, c.acted);
    }
}

// The fault is taken by value, so the caller's command stays unaimed. The aim is the command word
// alone: "SET1" matches the chunk "SET1 40.0\r\n" with its argument and line ending. Inside this
// function the parameter hides the builder of the same name.
FaultCommand aimedAt(const char *command, FaultCommand fault)
{
    fault.command = command;
    return fault;
}

// Replies in turn, each to its chunk, and what acted on each.
struct AimedCase {
    const char *name;
    std::vector<FaultCommand> commands;
    // What active() lists before the first reply. Unaimed faults come before aimed ones here,
    // though an aimed drop acts first, so this list does not give the order of action between the
    // two. An empty list also means that idle() must be true.
    std::vector<std::string> activeBefore;
    // The replies share one LineFaults, so their order matters: each sees the counts the earlier
    // ones left. An empty list of phrases means that the reply went out unchanged.
    std::vector<std::pair<std::string, std::vector<std::string>>> replies;
};

// The chunks as they arrive from the client, line ending included, since plan() gets the whole
// chunk and has to find the command word in it.
const std::string rtv1 = "RTV1\r\n", rti1 = "RTI1\r\n", set1 = "SET1 40.0\r\n";
// Aimed and unaimed drops are counted apart and used up one after the other: with one of each, two
// RTV1 replies are lost and the third goes out. Delays do not add up in this way. The aimed one
// takes the place of the unaimed one, so SET1 waits 800 ms, not 850, while RTV1 keeps its 50 ms.
const AimedCase aimedCases[] = {
    {"a drop aimed at RTV1 waits for an RTV1",
     {aimedAt("RTV1", counted(FaultCommand::Drop, 1))},
     {"drop next 1 on RTV1"},
     {{rti1, {}}, {rtv1, {"drop (0 left) on RTV1"}}, {rtv1, {}}}                                  },
    {"the aimed drop first, then the unaimed one",
     {counted(FaultCommand::Drop, 1), aimedAt("RTV1", counted(FaultCommand::Drop, 1))},
     {"drop next 1", "drop next 1 on RTV1"},
     {{rtv1, {"drop (0 left) on RTV1"}}, {rtv1, {"drop (0 left)"}}, {rtv1, {}}}                   },
    {"another command's reply takes the unaimed drop",
     {aimedAt("RTV1", counted(FaultCommand::Drop, 1)), counted(FaultCommand::Drop, 1)},
     {"drop next 1", "drop next 1 on RTV1"},
     {{rti1, {"drop (0 left)"}}, {rti1, {}}, {rtv1, {"drop (0 left) on RTV1"}}}                   },
    {"an aimed delay in place of the unaimed one on its command",
     {delay(50.0, 0.0), aimedAt("SET1", delay(800.0, 0.0))},
     {"delay 50 ms", "delay 800 ms on SET1"},
     {{set1, {"delay 800 ms on SET1"}}, {rtv1, {"delay 50 ms"}}, {set1, {"delay 800 ms on SET1"}}}},
    {"an aimed reply, split on every reply",
     {aimedAt("RTV1", replyWith("+99.9 C$\r\n", 1)), split(2, 5.0)},
     {"split into 2 pieces, 5 ms apart", "reply \"+99.9 C$\\r\\n\" to next 1 on RTV1"},
     {{rti1, {"split into 2 pieces, 5 ms apart"}},
      {rtv1, {"reply \"+99.9 C$\\r\\n\" (0 left) on RTV1", "split into 2 pieces, 5 ms apart"}}}   },
    {"aims at two commands kept apart",
     {aimedAt("RTV1", counted(FaultCommand::Drop, 1)),
      aimedAt("RTI1", counted(FaultCommand::Garbage, 2))},
     {"drop next 1 on RTV1", "garbage 2 bytes before next reply on RTI1"},
     {{rti1, {"garbage 2 bytes on RTI1"}}, {rtv1, {"drop (0 left) on RTV1"}}, {rti1, {}}}         },
    {"clear ends the aimed faults too",
     {aimedAt("RTV1", counted(FaultCommand::Drop, 1)), counted(FaultCommand::Drop, 1),
      fault(FaultCommand::Clear)},
     {},
     {{rtv1, {}}, {rti1, {}}}                                                                     },
};

TEST(LineFaultsPlan, AimedFaultsActOnTheirCommandsRepliesFirst)
{
    for (const AimedCase &c : aimedCases) {
        SCOPED_TRACE(c.name);
        LineFaults faults;
        for (const FaultCommand &command : c.commands)
            faults.apply(command, start);
        EXPECT_EQ(faults.active(start), c.activeBefore);
        EXPECT_EQ(faults.idle(start), c.activeBefore.empty());
        for (const auto &reply : c.replies) {
            SCOPED_TRACE(reply.first);
            const ReplyPlan plan = faults.plan(reading, start, reply.first);
            EXPECT_EQ(plan.acted, reply.second);
            // Looking at the first phrase is enough, because in these rows no other fault acts
            // before the replacing reply.
            const bool replaced = !plan.acted.empty() && plan.acted[0].compare(0, 5, "reply") == 0;
            // The bytes are compared only where they are known. A drop sends none and garbage adds
            // random ones, so for those the phrases alone are checked.
            if (plan.acted.empty() || replaced) {
                EXPECT_EQ(wireBytes(plan), replaced ? "+99.9 C$\r\n" : reading);
            }
        }
    }
}

TEST(LineFaultsPlan, DropCountsDownAndANewDropReplacesTheCount)
{
    LineFaults faults;
    faults.apply(counted(FaultCommand::Drop, 3), start);
    EXPECT_EQ(faults.plan(reading, start).acted, std::vector<std::string>{"drop (2 left)"});
    EXPECT_EQ(faults.plan(reading, start).acted, std::vector<std::string>{"drop (1 left)"});
    // One drop is still left at this point. The new count replaces it: the next reply reads "1
    // left", where adding 1 and 2 would have given "2 left".
    faults.apply(counted(FaultCommand::Drop, 2), start);
    EXPECT_EQ(faults.plan(reading, start).acted, std::vector<std::string>{"drop (1 left)"});
    EXPECT_EQ(faults.plan(reading, start).acted, std::vector<std::string>{"drop (0 left)"});
    EXPECT_EQ(piecesOf(faults.plan(reading, start)), (Pieces{
                                                         {0, reading}
    }));
}

TEST(LineFaultsPlan, AReplyNotSentKeepsTheLaterCounts)
{
    LineFaults faults;
    faults.apply(timed(FaultCommand::Stall, 1000000), start);
    faults.apply(counted(FaultCommand::Drop, 1), start);
    faults.apply(corrupt(1, true), start);
    faults.apply(counted(FaultCommand::Garbage, 3), start);

    // The stall holds this reply back before the other faults see it, so the drop, the cut and the
    // garbage all keep their counts.
    EXPECT_EQ(faults.plan(reading, start).acted, std::vector<std::string>{"stall (1 s left)"});
    // Exactly the end of the stall, which no longer holds at that moment. The drop now takes the
    // reply, again without touching the cut and the garbage.
    const WireTime after = start + std::chrono::seconds(1);
    const ReplyPlan dropped = faults.plan(reading, after);
    EXPECT_TRUE(dropped.pieces.empty());
    EXPECT_EQ(dropped.acted, std::vector<std::string>{"drop (0 left)"});

    // The first reply to get past stall and drop, so both remaining faults act on it, and both are
    // spent by it.
    const ReplyPlan changed = faults.plan(reading, after);
    EXPECT_EQ(changed.acted,
              (std::vector<std::string>{"corrupt: terminator cut", "garbage 3 bytes"}));
    const std::string bytes = wireBytes(changed);
    // Three bytes of garbage and the ten of the reading, less the two of its terminator: 11. This
    // must hold before substr(3) is used, and as the garbage is random, only what follows it is
    // compared.
    ASSERT_EQ(bytes.size(), 3 + reading.size() - 2);
    EXPECT_EQ(bytes.substr(3), "+25.3 C$");

    EXPECT_EQ(piecesOf(faults.plan(reading, after)), (Pieces{
                                                         {0, reading}
    }));
}

// The end is exclusive: a fault of 1.5 s still holds a reply one microsecond before its end and
// lets one through exactly at it. plan() and active() must agree on this, or the status would name
// a fault that no longer acts.
TEST(LineFaultsPlan, StallAndUnplugEndExactlyAtTheirEnd)
{
    for (FaultCommand::Kind kind : {FaultCommand::Stall, FaultCommand::Unplug}) {
        const std::string name = kind == FaultCommand::Stall ? "stall" : "unplugged";
        SCOPED_TRACE(name);
        LineFaults faults;
        faults.apply(timed(kind, 1500000), start);
        EXPECT_EQ(faults.active(start), std::vector<std::string>{name + ", 1.5 s left"});

        const WireTime end = start + microseconds(1500000);
        const ReplyPlan last = faults.plan(reading, end - microseconds(1));
        EXPECT_TRUE(last.pieces.empty());
        // One microsecond is left, and rounding up shows it as 0.1 s, so that a fault still
        // holding replies is not logged with no time left.
        EXPECT_EQ(last.acted, std::vector<std::string>{name + " (0.1 s left)"});
        EXPECT_EQ(faults.active(end - microseconds(1)),
                  std::vector<std::string>{name + ", 0.1 s left"});

        EXPECT_EQ(piecesOf(faults.plan(reading, end)), (Pieces{
                                                           {0, reading}
        }));
        EXPECT_TRUE(faults.active(end).empty());
    }
}

TEST(LineFaultsPlan, ANewStallReplacesTheEndAndZeroEndsIt)
{
    LineFaults faults;
    faults.apply(timed(FaultCommand::Stall, 1000000), start);
    const WireTime later = start + microseconds(800000);
    // Applied 0.8 s in, this moves the end from 1.0 s to 1.8 s. The reply at 1.5 s tells the two
    // apart: it is held only if the new stall replaced the old end.
    faults.apply(timed(FaultCommand::Stall, 1000000), later);
    EXPECT_TRUE(faults.plan(reading, start + microseconds(1500000)).pieces.empty());
    // The time goes back to 0.8 s, well before the end at 1.8 s, so the reply that follows can
    // only get through because the zero ended the stall.
    faults.apply(timed(FaultCommand::Stall, 0), later);
    EXPECT_EQ(piecesOf(faults.plan(reading, later)), (Pieces{
                                                         {0, reading}
    }));
}

TEST(LineFaultsActive, ListsWhatIsOnInTheOrderTheyAct)
{
    LineFaults faults;
    EXPECT_TRUE(faults.active(start).empty());

    // The faults are applied in exactly the reverse of the order expected below, so a list kept in
    // the order of the calls would fail.
    faults.apply(delay(50.0, 10.0), start);
    faults.apply(split(3, 20.0), start);
    faults.apply(counted(FaultCommand::Garbage, 5), start);
    faults.apply(corrupt(3, false), start);
    faults.apply(replyWith("!\r\n", 4), start);
    faults.apply(dropRate(0.25), start);
    faults.apply(counted(FaultCommand::Drop, 2), start);
    faults.apply(timed(FaultCommand::Stall, 1000000), start);
    faults.apply(timed(FaultCommand::Unplug, 2000000), start);
    EXPECT_EQ(faults.active(start), (std::vector<std::string>{
                                        "unplugged, 2 s left",
                                        "stall, 1 s left",
                                        "drop next 2",
                                        "drop-rate 0.25",
                                        "reply \"!\\r\\n\" to next 4",
                                        "corrupt next 3",
                                        "garbage 5 bytes before next reply",
                                        "split into 3 pieces, 20 ms apart",
                                        "delay 50 ms + up to 10 ms",
                                    }));

    // Replaces the count of 3 and also the effect, so the phrase changes from "corrupt next 3" to
    // the one for a cut terminator.
    faults.apply(corrupt(1, true), start);
    // With no jitter the "+ up to" part is left out of the phrase.
    faults.apply(delay(12.5, 0.0), start);
    const std::vector<std::string> phrases = faults.active(start);
    EXPECT_NE(std::find(phrases.begin(), phrases.end(), "cut terminator of next 1"), phrases.end());
    EXPECT_EQ(phrases.back(), "delay 12.5 ms");

    faults.apply(fault(FaultCommand::Clear), start);
    EXPECT_TRUE(faults.active(start).empty());
}

TEST(LineFaultsActive, OneShotFaultsGoWhenSpent)
{
    LineFaults faults;
    faults.apply(counted(FaultCommand::Drop, 1), start);
    // The drop must be spent on a reply of its own. Had corrupt and garbage been on already, the
    // lost reply would have left their counts as they were.
    faults.plan(reading, start);
    faults.apply(corrupt(1, false), start);
    faults.apply(counted(FaultCommand::Garbage, 2), start);
    faults.plan(reading, start);
    EXPECT_TRUE(faults.active(start).empty());
}

TEST(LineFaultsRandom, DelayNeverBelowTheFixedPartNorBeyondTheJitter)
{
    // A fixed seed makes each run draw the same waits, so the test cannot fail by chance on one
    // run and pass on the next.
    LineFaults faults(5);
    faults.apply(delay(50.0, 10.0), start);
    // Each extreme starts at the opposite end of the range, so that any wait allowed by the bounds
    // can move it.
    long long shortest = 60000;
    long long longest = 50000;
    for (int i = 0; i < 2000; ++i) {
        const ReplyPlan plan = faults.plan(reading, start);
        ASSERT_EQ(plan.pieces.size(), 1U);
        const long long wait = plan.pieces[0].wait.count();
        ASSERT_GE(wait, 50000);
        ASSERT_LE(wait, 60000);
        shortest = std::min(shortest, wait);
        longest = std::max(longest, wait);
        // The log tells the wait that was drawn.
        ASSERT_EQ(plan.acted.size(), 1U);
        double logged = 0.0;
        ASSERT_EQ(std::sscanf(plan.acted[0].c_str(), "delay %lf ms", &logged), 1);
        // The tolerance leaves room for a log rounded to a tenth of a millisecond: a wait of 53270
        // µs logged as 53.3 ms is 0.03 off.
        EXPECT_NEAR(logged, static_cast<double>(wait) / 1000.0, 0.05);
    }
    // With draws spread evenly over 10 ms, one misses the lowest half millisecond with a chance of
    // 0.95; that all 2000 miss it is practically impossible.
    EXPECT_LT(shortest, 50500); // the whole jitter range is used
    EXPECT_GT(longest, 59500);
}

// True for each reply that was dropped. A single LineFaults serves all the replies, so the pattern
// is one run of its random sequence and depends only on the seed and the number of calls.
std::vector<bool> dropPattern(std::uint32_t seed, int replies)
{
    LineFaults faults(seed);
    faults.apply(dropRate(0.25), start);
    std::vector<bool> dropped;
    for (int i = 0; i < replies; ++i) {
        const ReplyPlan plan = faults.plan(reading, start);
        dropped.push_back(plan.pieces.empty());
        // Ties the phrase to the effect on every reply: a drop is logged, and a reply that goes
        // out logs nothing.
        EXPECT_EQ(plan.acted, dropped.back() ? std::vector<std::string>{"drop-rate"}
                                             : std::vector<std::string>{});
    }
    return dropped;
}

TEST(LineFaultsRandom, DropRateDropsTheExpectedShareReproducibly)
{
    const std::vector<bool> dropped = dropPattern(42, 10000);
    // Binomial(10000, 0.25): mean 2500, standard deviation 43.3; five of them either side.
    const long count = std::count(dropped.begin(), dropped.end(), true);
    EXPECT_GE(count, 2500 - 217);
    EXPECT_LE(count, 2500 + 217);
    // The whole pattern is compared and not just the count, which two different patterns could
    // share.
    EXPECT_EQ(dropPattern(42, 10000), dropped);
    EXPECT_NE(dropPattern(43, 10000), dropped);
}

// The positions at which `sent` differs from `reply`.
std::vector<std::size_t> differences(const std::string &reply, const std::string &sent)
{
    // Only the length common to both strings is looked at, so a missing or extra byte at the end
    // does not show; a caller that cares has to compare the sizes as well.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < reply.size() && i < sent.size(); ++i) {
        if (reply[i] != sent[i]) {
            at.push_back(i);
        }
    }
    return at;
}

// The casts go through unsigned char because char may be signed: 0xFF would otherwise widen to a
// negative value and print as 0xFFFFFFFF. The 64 bytes are enough, as the fixed text and the hex
// digits take 27 characters and a 64-bit position at most 20.
std::string corruptLog(std::size_t at, char before, char after)
{
    char text[64];
    std::snprintf(text, sizeof text, "corrupt byte %zu: 0x%02X -> 0x%02X", at,
                  static_cast<unsigned>(static_cast<unsigned char>(before)),
                  static_cast<unsigned>(static_cast<unsigned char>(after)));
    return text;
}

TEST(LineFaultsRandom, CorruptChangesExactlyOneByteBeforeTheTerminator)
{
    struct {
        std::string reply;
        // Counted from the first byte, with the terminator left out: 8 of the 10 bytes of the
        // reading. A reply that is nothing but a terminator has no byte before it, so both of its
        // bytes may change.
        std::size_t changeable; // positions the changed byte may take
    } const cases[] = {
        {reading,  8},
        {"$\r\n",  1},
        {"\r\n",   2},
        {"$",      1},
        {"AM380E", 6}
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        LineFaults faults(11);
        // Also the count given to the fault, so each of these replies uses one and none is left
        // for the plan after the loop. It is large enough for a fixed seed to reach every
        // position, at most 8 of them.
        const long replies = 400;
        faults.apply(corrupt(replies, false), start);
        std::set<std::size_t> positions;
        for (long i = 0; i < replies; ++i) {
            const ReplyPlan plan = faults.plan(c.reply, start);
            const std::string sent = wireBytes(plan);
            ASSERT_EQ(sent.size(), c.reply.size());
            const std::vector<std::size_t> at = differences(c.reply, sent);
            // One difference and not zero: the new value has to differ from the old, so drawing a
            // random byte without ruling out the original would fail here sooner or later.
            ASSERT_EQ(at.size(), 1U);
            ASSERT_LT(at[0], c.changeable);
            EXPECT_EQ(plan.acted,
                      std::vector<std::string>{corruptLog(at[0], c.reply[at[0]], sent[at[0]])});
            positions.insert(at[0]);
        }
        // Together with the bound inside the loop this shows that each allowed position was hit
        // and no other.
        EXPECT_EQ(positions.size(), c.changeable);
        EXPECT_EQ(wireBytes(faults.plan(c.reply, start)), c.reply); // the count is spent
    }
}

TEST(LineFaultsRandom, EmptyReplyKeepsTheCorruptCount)
{
    LineFaults faults;
    faults.apply(corrupt(1, false), start);
    // An empty reply has no byte to change, so it logs nothing and the count waits for the next
    // reply that has one.
    EXPECT_TRUE(faults.plan("", start).acted.empty());
    EXPECT_EQ(differences(reading, wireBytes(faults.plan(reading, start))).size(), 1U);
}

TEST(LineFaultsPlan, SplitPiecesAreEvenAndMakeUpTheReply)
{
    // All 25 characters differ, so a byte lost, repeated or moved between pieces shows when the
    // pieces are joined.
    const std::string text = "0123456789ABCDEFGHIJKLMNO";
    for (std::size_t length = 1; length <= text.size(); ++length) {
        // Lengths from 1 to 25 against counts from 2 to 12 cover replies shorter than the count,
        // equal to it, and longer with and without a remainder.
        for (long count = 2; count <= 12; ++count) {
            SCOPED_TRACE(std::to_string(length) + " bytes in " + std::to_string(count));
            const std::string reply = text.substr(0, length);
            LineFaults faults;
            faults.apply(split(count, 7.0), start);
            const ReplyPlan plan = faults.plan(reply, start);
            EXPECT_EQ(wireBytes(plan), reply);
            ASSERT_EQ(plan.pieces.size(), std::min(length, static_cast<std::size_t>(count)));
            for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
                // The gap stands between pieces only, so the first goes out at once and the others
                // wait 7 ms each.
                EXPECT_EQ(plan.pieces[i].wait.count(), i == 0 ? 0 : 7000);
                const std::size_t size = plan.pieces[i].bytes.size();
                // The first piece is a largest one and no other is more than a byte shorter, so a
                // remainder goes to the pieces in front: 11 bytes in 4 may be 3, 3, 3, 2, but not
                // 2, 3, 3, 3.
                EXPECT_LE(size, plan.pieces[0].bytes.size());
                EXPECT_GE(size + 1, plan.pieces[0].bytes.size());
            }
        }
    }
}

TEST(LineFaultsRandom, GarbageLeadsTheFirstPieceOfTheNextReplyOnly)
{
    LineFaults faults(3);
    faults.apply(split(3, 20.0), start);
    faults.apply(counted(FaultCommand::Garbage, 5), start);
    const ReplyPlan plan = faults.plan(reading, start);
    EXPECT_EQ(plan.acted,
              (std::vector<std::string>{"garbage 5 bytes", "split into 3 pieces, 20 ms apart"}));
    ASSERT_EQ(plan.pieces.size(), 3U);
    // The reply is split as if there were no garbage, into 4, 3 and 3 bytes, and the garbage is
    // then put before the first piece. Splitting all 15 bytes together would give three pieces of
    // 5.
    EXPECT_EQ(plan.pieces[0].bytes.size(), 5U + 4U);
    EXPECT_EQ(wireBytes(plan).substr(5), reading);
    // The garbage is spent, while the split stays on; joining the pieces keeps it out of this
    // comparison.
    EXPECT_EQ(wireBytes(faults.plan(reading, start)), reading);

    // Any byte value, and even with no reply bytes it goes out.
    faults.apply(counted(FaultCommand::Garbage, 4096), start);
    const ReplyPlan alone = faults.plan("", start);
    // One piece although the split is still on, since there are no reply bytes to divide and the
    // garbage itself is not split.
    ASSERT_EQ(alone.pieces.size(), 1U);
    const std::string garbage = alone.pieces[0].bytes;
    ASSERT_EQ(garbage.size(), 4096U);
    // In 4096 even draws a given value is missed with a chance of about one in ten million, so
    // nearly all 256 should turn up; asking for 250 leaves some slack and still rules out a
    // limited range such as printable characters.
    EXPECT_GE(std::set<char>(garbage.begin(), garbage.end()).size(), 250U);
}

TEST(LineFaultsRandom, SameSeedSameCallsSamePlans)
{
    // Four faults that draw random numbers, with a split on top. They share one seed, so an extra
    // draw in one of them shifts what the others get.
    const std::vector<FaultCommand> script = {delay(20.0, 30.0), dropRate(0.3), corrupt(50, false),
                                              counted(FaultCommand::Garbage, 3), split(4, 2.0)};
    std::vector<std::pair<Pieces, std::vector<std::string>>> runs[2];
    for (auto &run : runs) {
        LineFaults faults(9);
        for (const FaultCommand &command : script) {
            faults.apply(command, start);
        }
        for (int i = 0; i < 200; ++i) {
            // A command in the middle of the run, so that the draws after a change of faults have
            // to repeat too, not just those of a fixed set.
            if (i == 100) {
                faults.apply(counted(FaultCommand::Garbage, 7), start);
            }
            const ReplyPlan plan = faults.plan(reading, start);
            run.emplace_back(piecesOf(plan), plan.acted);
        }
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// A character takes ten bit times, so the time is bytes * 10 * 1000000 / baud µs, rounded up. One
// byte at 1200 baud is 8333.3, hence 8334. The rounding is done once for the whole: ten bytes take
// 83334 µs, not ten times 8334.
TEST(WireTime, TenBitTimesACharacterRoundedUp)
{
    struct {
        std::size_t bytes;
        // A baud of 0 has to give no time at all instead of a division by zero. The longest row
        // also needs more than 32 bits on the way: 4096 bytes are 40960 bits, or 40960000000
        // before dividing by the baud.
        long baud;
        long long micros;
    } const cases[] = {
        {1,    1200,   8334    },
        {10,   1200,   83334   },
        {4096, 1200,   34133334},
        {1,    9600,   1042    },
        {10,   9600,   10417   },
        {4096, 9600,   4266667 },
        {1,    115200, 87      },
        {10,   115200, 869     },
        {4096, 115200, 355556  },
        {0,    9600,   0       },
        {3,    0,      0       },
        {96,   9600,   100000  }, // exact: no rounding
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes at " + std::to_string(c.baud));
        EXPECT_EQ(wireTime(c.bytes, c.baud).count(), c.micros);
    }
}

} // namespace
