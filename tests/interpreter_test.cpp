// InterpretCommand's own result, which the host never sees; the command table itself is
// tested through the loaded plug-in.
#include "instance.h"
#include "interpreter.h"
#include "register_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Commands here act on the linked-in slaveInstance, which outlives each test, so whatever a test
// binds or queues has to be undone in TearDown.
class Interpreter : public ::testing::Test
{
protected:
    Interpreter() : flags(128, 0), words(32, 0) {}
    // The instance is handed the vectors' own storage, so neither vector may be resized while it
    // is bound.
    void SetUp() override { FlashLocalRegister(flags.data(), words.data(), 0); }
    void TearDown() override
    {
        // Unbinding comes before the vectors are destroyed with the fixture, which would leave the
        // instance with dangling pointers.
        FlashLocalRegister(0, 0, 0);
        slaveInstance.replyQueue.clear();
    }
    std::vector<std::uint8_t> flags;
    std::vector<std::uint16_t> words;
};

TEST_F(Interpreter, NamesACommandByItsSizeAndFirstFourCharacters)
{
    // Both size and name must fit: "SET1 5.0" with CR LF is 10 bytes and "SET1 -25.0" is 12, while
    // 9 and 13 are refused. The doubled RTV1 line is also 12 bytes, but that size does not go with
    // its name.
    const struct {
        const char *line;
        int expected;
    } cases[] = {
        {"STR1\r\n",         1},
        {"ERR1\r\n",         1},
        {"SET1 5.0\r\n",     1},
        {"SET1 -25.0\r\n",   1},
        {"str1\r\n",         0},
        {"STR2\r\n",         0},
        {"SET1\r\n",         0},
        {"STR1 \r\n",        0},
        {"SET1 5.\r\n",      0},
        {"SET1 -125.0\r\n",  0},
        {"RTV1\r\nRTV1\r\n", 0},
        {"\r\n\r\n\r\n",     0},
    };
    for (const auto &c : cases) {
        // The switch must not alter the result: a command is still recognised while the instrument
        // is offline.
        for (int online : {1, 0}) {
            flags[OnlineSwitchFlag] = static_cast<std::uint8_t>(online);
            EXPECT_EQ(InterpretCommand(QByteArray(c.line)), c.expected)
                << c.line << " online " << online;
        }
    }
}

TEST_F(Interpreter, AppendsExactlyOneReplyForAServedCommand)
{
    flags[OnlineSwitchFlag] = 1;
    ASSERT_EQ(InterpretCommand(QByteArray("RAM1\r\n")), 1);
    // Asserted, not expected, because first() may not be called on an empty list.
    ASSERT_EQ(slaveInstance.replyQueue.size(), 1);
    EXPECT_EQ(slaveInstance.replyQueue.first().bytes, QByteArray("AM0000$\r\n"));
    EXPECT_EQ(slaveInstance.replyQueue.first().length, 9);
}

} // namespace
