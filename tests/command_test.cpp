// The command table, the online switch and the register image, through the loaded plug-in.
#include "support/plugin_test.h"

#include <set>

namespace {

// Usable as a mark because no row of the command table expects a set point of -1.
const int noWord = -1;

// The image's state as the host would see it: which bytes and words differ from `before`.
struct ImageChanges {
    std::set<int> flags;
    std::set<int> words;
};

// Compares values, not writes: a marker that was already 1 and is set again does not show. Cases
// that expect markers must start from an image where they are 0.
ImageChanges changesBetween(const HostImage &before, const HostImage &after)
{
    ImageChanges changes;
    for (std::size_t i = 0; i < before.flags.size(); ++i)
        if (before.flags[i] != after.flags[i])
            changes.flags.insert(static_cast<int>(i));
    for (std::size_t i = 0; i < before.words.size(); ++i)
        if (before.words[i] != after.words[i])
            changes.words.insert(static_cast<int>(i));
    return changes;
}

// An instrument with every value distinct, online, no alarm.
HostImage instrument()
{
    // Nothing here sets flag 100, the online switch, so the instrument is online through
    // HostImage's own starting values.
    HostImage image;
    image.words[0] = static_cast<std::uint16_t>(-5); // RTI1
    image.words[2] = 253;                            // RTV1
    image.words[4] = 25;                             // RPV1
    image.words[6] = 253;                            // RFV1
    // Differs from every set point in the command table, so each SET1 shows as a change.
    image.words[20] = 0x7777;                        // SET1 writes here
    image.words[21] = 999;                           // RTS1
    return image;
}

// One command line with what it must do: its exact reply, the flags that go from 0 to 1, and the
// set point it stores, as a signed value.
struct CommandCase {
    const char *line;
    const char *reply;
    std::set<int> markers;
    int setPoint; // expected word register 20, or noWord when it stays
};

// Markers are not unique to a command: STR1 also sets 24, the marker of RFV1, and STP1 sets 25,
// that of RPV1. The four SET1 rows cover the three accepted line sizes and both signs.
const CommandCase commandTable[] = {
    {"STR1\r\n",       "$\r\n",           {20, 24, 40}, noWord},
    {"STP1\r\n",       "$\r\n",           {21, 25, 41}, noWord},
    {"RTV1\r\n",       "+25.3 C$\r\n",    {22},         noWord},
    {"RTI1\r\n",       "-00.5 C$\r\n",    {23},         noWord},
    {"RTS1\r\n",       "+99.9 C$\r\n",    {27},         noWord},
    {"RFV1\r\n",       "25.3 L/min$\r\n", {24},         noWord},
    {"RPV1\r\n",       "2.5 Bar$\r\n",    {25},         noWord},
    {"RAM1\r\n",       "AM0000$\r\n",     {28},         noWord},
    {"ERR1\r\n",       "$\r\n",           {29},         noWord},
    {"SET1 5.0\r\n",   "$\r\n",           {26},         50    },
    {"SET1 25.0\r\n",  "$\r\n",           {26},         250   },
    {"SET1 -25.0\r\n", "$\r\n",           {26},         -250  },
    {"SET1 +25.0\r\n", "$\r\n",           {26},         250   },
};

class Commands : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        reset();
    }

    // Gives a case a fresh image with its markers back at 0 and binds it. Without this, a marker
    // left by the case before would hide the next one's change.
    void reset()
    {
        image = instrument();
        bind(image);
    }

    // Sends `line` and expects no reply and no change anywhere in the image.
    void expectSilence(const std::string &line)
    {
        // The plug-in stays bound to `image`; the copy is only there to compare with.
        const HostImage before = image;
        EXPECT_EQ(exchange(line), "(no reply)") << line;
        const ImageChanges changes = changesBetween(before, image);
        EXPECT_TRUE(changes.flags.empty() && changes.words.empty()) << line;
    }

    // The plug-in works on this image in place, so it has to live as long as commands are sent.
    HostImage image;
};

// Comparing the whole image before and after also catches writes to registers the command has no
// business with.
TEST_F(Commands, EachCommandRepliesAndChangesOnlyItsOwnRegisters)
{
    for (const CommandCase &c : commandTable) {
        reset();
        const HostImage before = image;
        EXPECT_EQ(exchange(c.line), c.reply) << c.line;

        const ImageChanges changes = changesBetween(before, image);
        EXPECT_EQ(changes.flags, c.markers) << c.line;
        // A change alone is not enough: the marker must be exactly 1.
        for (int flag : changes.flags)
            EXPECT_EQ(image.flags[static_cast<std::size_t>(flag)], 1) << c.line << " flag " << flag;
        if (c.setPoint == noWord) {
            EXPECT_TRUE(changes.words.empty()) << c.line;
        } else {
            EXPECT_EQ(static_cast<std::int16_t>(image.words[20]), c.setPoint) << c.line;
            EXPECT_EQ(image.words[21], 999) << c.line; // never copied into RTS1's register
        }
    }
}

// -250 is stored as 65536 - 250 = 65286, which is 0xFF06.
TEST_F(Commands, SetPointIsStoredAsTwosComplement)
{
    exchange("SET1 -25.0\r\n");
    EXPECT_EQ(image.words[20], 0xFF06);
}

// Only the value 1 means online; 2 and 255 are as silent as 0, unlike the alarm inputs, where any
// non-zero byte counts. The switch is set before expectSilence takes its copy, so it is not
// counted as a change.
TEST_F(Commands, OfflineInstrumentStaysSilent)
{
    for (int online : {0, 2, 255}) {
        image.flags[100] = static_cast<std::uint8_t>(online);
        for (const CommandCase &c : commandTable) {
            SCOPED_TRACE(online);
            expectSilence(c.line);
        }
    }
}

TEST_F(Commands, UnrecognisedLinesLeaveNoTrace)
{
    // These miss a command by case, name or size. SET1 takes lines of 10 to 12 bytes: "SET1 5."
    // with its line end has 9 and "SET1 -125.0" has 13. "XXXX 25.0" has a valid size but the wrong
    // name, and the three bare line ends make 6 bytes, the size of a plain command.
    for (const char *line : {"str1\r\n", "STR2\r\n", "SET1\r\n", "STR1 \r\n", "RTV1 x\r\n",
                             "SET1 5.\r\n", "SET1 -125.0\r\n", "XXXX 25.0\r\n", "\r\n\r\n\r\n"})
        expectSilence(line);
}

TEST_F(Commands, AlarmStatusSetsOneBitPerActiveInput)
{
    // The bits do not follow the order of the inputs: input 1 is bit 3, inputs 2 and 3 are bits 1
    // and 2, and inputs 6, 7 and 8 are bits 13, 11 and 12.
    const struct {
        std::size_t input;
        int level;
        const char *status;
    } cases[] = {
        {1, 1,   "AM0008$\r\n"},
        {2, 1,   "AM0002$\r\n"},
        {3, 1,   "AM0004$\r\n"},
        {6, 1,   "AM2000$\r\n"},
        {7, 1,   "AM0800$\r\n"},
        {8, 1,   "AM1000$\r\n"},
 // Any non-zero byte is an active input, as ERR1 also counts it.
        {1, 2,   "AM0008$\r\n"},
        {7, 255, "AM0800$\r\n"},
 // Other flag bytes are no alarm inputs.
        {4, 1,   "AM0000$\r\n"},
        {5, 1,   "AM0000$\r\n"},
        {9, 1,   "AM0000$\r\n"},
    };
    for (const auto &c : cases) {
        // Clears the input of the case before, which would otherwise add its bit to this status.
        reset();
        image.flags[c.input] = static_cast<std::uint8_t>(c.level);
        EXPECT_EQ(exchange("RAM1\r\n"), c.status) << "input " << c.input << " at " << c.level;
        // ERR1 must agree with RAM1 on what an alarm is, so the three bytes that set no bit must
        // not raise the summary either.
        const bool alarmInput = c.input != 4 && c.input != 5 && c.input != 9;
        EXPECT_EQ(exchange("ERR1\r\n"), alarmInput ? "!\r\n" : "$\r\n") << "input " << c.input;
    }
}

// Inputs 1 to 3 give 8 + 2 + 4 = 0x000E, inputs 6 to 8 give 0x2000 + 0x0800 + 0x1000 = 0x3800. At
// level 255 the sum must be the same, so each byte counts as one bit, whatever its value.
TEST_F(Commands, AlarmStatusOfAllInputsTogether)
{
    for (int level : {1, 255}) {
        for (std::size_t input : {1, 2, 3, 6, 7, 8})
            image.flags[input] = static_cast<std::uint8_t>(level);
        EXPECT_EQ(exchange("RAM1\r\n"), "AM380E$\r\n") << level;
        EXPECT_EQ(exchange("ERR1\r\n"), "!\r\n") << level;
    }
}

// Clearing the markers between the two commands is what makes the second set of writes visible.
TEST_F(Commands, MarkersAreSetAgainOnEveryRepeat)
{
    EXPECT_EQ(exchange("STR1\r\n"), "$\r\n");
    image.flags[20] = image.flags[24] = image.flags[40] = 0; // the host clears them
    EXPECT_EQ(exchange("STR1\r\n"), "$\r\n");
    EXPECT_EQ(image.flags[20], 1);
    EXPECT_EQ(image.flags[24], 1);
    EXPECT_EQ(image.flags[40], 1);
}

// The words are changed with no new binding in between, so the reply must come from the host's
// memory at that moment and not from a copy made when it was bound.
TEST_F(Commands, ValuesAreReadWhenTheCommandIsHandled)
{
    EXPECT_EQ(exchange("RPV1\r\n"), "2.5 Bar$\r\n");
    image.words[4] = 65535; // read as unsigned
    EXPECT_EQ(exchange("RPV1\r\n"), "3.5 Bar$\r\n");
    image.words[6] = 65535;
    EXPECT_EQ(exchange("RFV1\r\n"), "53.5 L/min$\r\n");
}

// The second image holds 100 in word 2, so "+10.0" shows that the read goes there, and flag 20
// that the write does too. The first image is compared whole to show that it was left alone.
TEST_F(Commands, LatestBindingIsTheOnlyOneUsed)
{
    HostImage second = instrument();
    second.words[2] = 100;
    const HostImage firstBefore = image;
    api().flashLocalRegister(second.flags.data(), second.words.data(), -12345);

    EXPECT_EQ(exchange("RTV1\r\n"), "+10.0 C$\r\n");
    EXPECT_EQ(exchange("STR1\r\n"), "$\r\n");
    EXPECT_EQ(second.flags[20], 1);
    const ImageChanges changes = changesBetween(firstBefore, image);
    EXPECT_TRUE(changes.flags.empty() && changes.words.empty());
}

TEST_F(Commands, ThirdBindingArgumentChangesNothing)
{
    for (std::int32_t unused : {0, 1, -1, 0x7FFFFFFF}) {
        // Refilled on each pass, so word 20 starts at 0x7777 again and the 25 is newly written
        // each time.
        image = instrument();
        api().flashLocalRegister(image.flags.data(), image.words.data(), unused);
        EXPECT_EQ(exchange("RTV1\r\n"), "+25.3 C$\r\n") << unused;
        EXPECT_EQ(exchange("SET1 2.5\r\n"), "$\r\n") << unused;
        EXPECT_EQ(image.words[20], 25) << unused;
    }
}

// A fixture of its own, because Commands binds an image in SetUp and these tests need the state
// before that.
class UnboundImage : public PluginTest
{
};

TEST_F(UnboundImage, CommandsBeforeAnyBindingGetNoReply)
{
    for (const CommandCase &c : commandTable) {
        // The line still counts as handled: having no image only suppresses the reply.
        EXPECT_EQ(receive(c.line)->frameHandled, 1) << c.line;
        EXPECT_EQ(pendingReply(), "(no reply)") << c.line;
    }
}

TEST_F(UnboundImage, CommandsNeedingAMissingAreaBehaveAsOffline)
{
    HostImage image = instrument();
    // Binds the flags alone. The instrument is online, so any silence comes from the missing word
    // area.
    api().flashLocalRegister(image.flags.data(), 0, 0);
    const HostImage before = image;
    for (const char *line :
         {"RTV1\r\n", "RTI1\r\n", "RTS1\r\n", "RFV1\r\n", "RPV1\r\n", "SET1 5.0\r\n"})
        EXPECT_EQ(exchange(line), "(no reply)") << line;
    // No marker may be set for a command that got no reply, so the missing area has to be noticed
    // before the marker is written.
    EXPECT_TRUE(changesBetween(before, image).flags.empty());

    // Commands that need only the flag area still work.
    EXPECT_EQ(exchange("STR1\r\n"), "$\r\n");
    EXPECT_EQ(exchange("STP1\r\n"), "$\r\n");
    EXPECT_EQ(exchange("RAM1\r\n"), "AM0000$\r\n");
    EXPECT_EQ(exchange("ERR1\r\n"), "$\r\n");

    // Now the words are there and the flags are not. The online switch is itself a flag, so even
    // RTV1, whose value could be read, stays silent.
    api().flashLocalRegister(0, image.words.data(), 0);
    EXPECT_EQ(exchange("STR1\r\n"), "(no reply)");
    EXPECT_EQ(exchange("RTV1\r\n"), "(no reply)");
}

} // namespace
