// Chunk intake and the reply queue, through the loaded plug-in.
#include "support/plugin_test.h"

namespace {

class Intake : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        image.words[2] = 253;
        bind(image);
    }

    int frameHandledAfter(const QByteArray *bytes, std::int32_t count) const
    {
        return api().dataCom(bytes, count)->frameHandled;
    }

    HostImage image;
};

TEST_F(Intake, CompleteLineIsMoreThanFiveCountedBytesEndingInCrLf)
{
    const struct {
        const char *chunk;
        int count;
        int frameHandled;
    } cases[] = {
        {"RT\r\n\r\n",       6,         1}, // the smallest line
        {"RTV\r\n",          5,         0},
        {"RTV1\n\r",         6,         0}, // LF CR
        {"RTV1\r\r",         6,         0}, // CR alone
        {"RTV1\n\n",         6,         0}, // LF alone
        {"RTV1\r\n",         0,         0},
        {"RTV1\r\n",         -6,        0},
        {"RTV1\r\n",         INT32_MIN, 0},
        {"RTV1\r\nxx",       6,         1}, // only the counted bytes are judged
        {"RTV1\r\nxx",       8,         0},
        {"RTV1\r\n",         7,         0}, // a count beyond the array is never
  // complete
        {"RTV1\r\n",         INT32_MAX, 0},
        {"R\r\nTV1\r",       8,         0}, // CR LF elsewhere means nothing
        {"garbage line\r\n", 14,        1},
    };
    for (const auto &c : cases) {
        const QByteArray bytes(c.chunk);
        EXPECT_EQ(frameHandledAfter(&bytes, c.count), c.frameHandled)
            << c.chunk << " count " << c.count;
    }
}

TEST_F(Intake, NoByteArrayIsNotALine)
{
    EXPECT_EQ(frameHandledAfter(0, 6), 0);
    EXPECT_EQ(pendingReply(), "(no reply)");
}

TEST_F(Intake, InterpreterSeesTheWholeArrayNotTheCount)
{
    // Counted as a line by its first six bytes; the interpreter judges all twelve of them.
    const QByteArray chunk("RTV1\r\nRTV1\r\n");
    EXPECT_EQ(frameHandledAfter(&chunk, 6), 1);
    EXPECT_EQ(pendingReply(), "(no reply)");
}

TEST_F(Intake, SplitLineIsNeverJoined)
{
    EXPECT_EQ(receive("RT")->frameHandled, 0);
    EXPECT_EQ(receive("V1\r\n")->frameHandled, 0);
    EXPECT_EQ(pendingReply(), "(no reply)");
}

TEST_F(Intake, ReplyStaysQueuedUntilTheNextChunk)
{
    EXPECT_EQ(api().comCommunication(), nullptr); // before any DataCom
    receive("RTV1\r\n");
    ComFrame *first = api().comCommunication();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(api().comCommunication(), first);
    EXPECT_EQ(pendingReply(), "+25.3 C$\r\n");
    EXPECT_EQ(api().comCommunication(), first);

    // A chunk that is not a line discards the reply unsent.
    receive("RTV1");
    EXPECT_EQ(pendingReply(), "(no reply)");
}

TEST_F(Intake, EachLineReplacesThePreviousReply)
{
    receive("RTV1\r\n");
    const QByteArray kept = api().comCommunication()->bytes; // a host's Qt copy outlives it
    image.words[2] = static_cast<std::uint16_t>(-41);
    receive("RTV1\r\n");
    EXPECT_EQ(pendingReply(), "-04.1 C$\r\n");
    EXPECT_EQ(kept, QByteArray("+25.3 C$\r\n"));

    // A recognised command that gets no reply also empties the queue.
    image.flags[100] = 0;
    EXPECT_EQ(receive("RTV1\r\n")->frameHandled, 1);
    EXPECT_EQ(pendingReply(), "(no reply)");
}

TEST_F(Intake, ResultIsTheSameRecordForEveryOutcome)
{
    VarRecord *result = receive("RTV1\r\n");
    EXPECT_EQ(receive("xx"), result);
    EXPECT_EQ(receive("nothing\r\n"), result);
    EXPECT_EQ(api().dataCom(0, -1), result);
    // The plug-in writes nothing of it but frameHandled.
    for (HostWord word : result->leadWords)
        EXPECT_EQ(word, 0);
    for (HostWord word : result->midWords)
        EXPECT_EQ(word, 0);
    EXPECT_TRUE(result->text1.isNull());
    EXPECT_TRUE(result->text2.isNull());
    EXPECT_TRUE(result->blob.isNull());
}

TEST_F(Intake, ReceivedBytesAreOnlyRead)
{
    const QByteArray chunk("SET1 -25.0\r\n");
    const QByteArray before = chunk;
    const char *block = chunk.constData();
    api().dataCom(&chunk, chunk.size());
    EXPECT_EQ(chunk, before);
    EXPECT_EQ(chunk.constData(), block);
}

} // namespace
