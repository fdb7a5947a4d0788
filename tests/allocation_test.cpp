// Heap cost of each kind of chunk, counted around DataCom and ComCommunication of the loaded
// plug-in. A reply costs its bytes, one queued record and the queue's storage, all released by
// the next DataCom; anything that is no served command allocates nothing.
#include "support/counting_allocator.h"
#include "support/plugin_test.h"

namespace {

class Allocations : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        image.words[2] = 253;
        bind(image);
    }

    // Counts one chunk handed in the way the host does it. `chunk` is built beforehand so
    // that only the plug-in's own allocations count.
    AllocationCounts countChunk(const QByteArray &chunk) const
    {
        countingAllocator::start();
        api().dataCom(&chunk, chunk.size());
        api().comCommunication();
        return countingAllocator::stop();
    }

    HostImage image;
};

TEST_F(Allocations, ChunksThatAreNoServedCommandAllocateNothing)
{
    const struct {
        const char *chunk;
        int online;
    } cases[] = {
        {"RTV1",         1}, // not a line
        {"RTV1\r",       1}, // not a line
        {"XXXX\r\n",     1}, // unrecognised
        {"SET1 5.\r\n",  1}, // unrecognised size
        {"RTV1\r\n",     0}, // offline
        {"SET1 5.0\r\n", 0}, // offline
    };
    for (const auto &c : cases) {
        image.flags[100] = static_cast<std::uint8_t>(c.online);
        const QByteArray chunk(c.chunk);
        const AllocationCounts counts = countChunk(chunk);
        EXPECT_EQ(counts.allocations, 0) << c.chunk;
        EXPECT_EQ(counts.frees, 0) << c.chunk;
    }
}

TEST_F(Allocations, EveryReplyCostsThreeBlocksFreedByTheNextChunk)
{
    const char *commands[] = {"STR1\r\n", "STP1\r\n",     "RTV1\r\n",      "RTI1\r\n",
                              "RTS1\r\n", "RFV1\r\n",     "RPV1\r\n",      "RAM1\r\n",
                              "ERR1\r\n", "SET1 5.0\r\n", "SET1 25.0\r\n", "SET1 -25.0\r\n"};
    const QByteArray notALine("RTV1");
    for (const char *command : commands) {
        const QByteArray line(command);
        const AllocationCounts reply = countChunk(line);
        EXPECT_EQ(reply.allocations, 3) << command; // reply bytes, queued record, queue storage
        EXPECT_EQ(reply.frees, 0) << command;
        EXPECT_EQ(countingAllocator::live(), 3) << command;

        const AllocationCounts release = countChunk(notALine);
        EXPECT_EQ(release.allocations, 0) << command;
        EXPECT_EQ(release.frees, 3) << command;
        EXPECT_EQ(countingAllocator::live(), 0) << command;
    }
}

TEST_F(Allocations, ALineReplacingAReplyReusesNothingAndLeaksNothing)
{
    const QByteArray line("RTV1\r\n");
    countChunk(line);
    const AllocationCounts again = countChunk(line);
    EXPECT_EQ(again.allocations, 3);
    EXPECT_EQ(again.frees, 3);
    EXPECT_EQ(countingAllocator::live(), 3);
}

TEST_F(Allocations, RunningOutOfMemoryQueuesNothingAndLetsNothingOut)
{
    const QByteArray line("RFV1\r\n");
    for (int failing = 1; failing <= 3; ++failing) {
        image.flags[24] = 0;
        countingAllocator::failAllocation(failing);
        countingAllocator::start();
        VarRecord *result = api().dataCom(&line, line.size());
        countingAllocator::stop();
        countingAllocator::failAllocation(0);

        EXPECT_EQ(result->frameHandled, 0) << "allocation " << failing;
        EXPECT_EQ(api().comCommunication(), nullptr) << "allocation " << failing;
        EXPECT_EQ(image.flags[24], 1) << "allocation " << failing; // the marker stays
        EXPECT_EQ(countingAllocator::live(), 0) << "allocation " << failing;
        EXPECT_EQ(exchange("RFV1\r\n"), "00.0 L/min$\r\n") << "allocation " << failing;
    }
}

} // namespace
