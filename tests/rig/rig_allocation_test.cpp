// Heap cost of a served command through the rig's own objects: a Rig with one instrument on
// a real pseudo-terminal, the built plug-in loaded by path, nobody listening to its events
// and no line fault set. Each command (the master's write, the loop's turns, the reply's
// arrival) is counted whole: the only blocks are the plug-in's own per reply (its bytes, a
// queued record and the queue's storage, freed by the next chunk; see allocation_test).
#include "events/event_hub.h"
#include "rig/rig.h"
#include "support/counting_allocator.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const int pluginBlocksPerReply = 3;

class RigAllocations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RigSettings settings;
        settings.quiet = true;
        settings.gap = std::chrono::microseconds(200);
        rig.reset(new Rig(io, settings, clock, hub));
        InstrumentSetup setup;
        setup.name = "i1";
        setup.pluginPath = TESMORA_PLUGIN_PATH;
        setup.image = InstrumentImage::demo();
        setup.plant = true;
        setup.startRunning = true;
        std::string error;
        ASSERT_TRUE(rig->add(setup, error)) << error;
        ASSERT_TRUE(rig->openPorts(error)) << error;
        master = open(rig->instrument(0).portPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        termios raw;
        tcgetattr(master, &raw);
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
    }

    void TearDown() override
    {
        if (master >= 0)
            close(master);
    }

    // Writes `line` and turns the loop until a whole reply (ending in CR LF) has come back;
    // the reply, or "" after 2 s without one.
    std::string command(const char *line)
    {
        const ssize_t length = static_cast<ssize_t>(std::strlen(line));
        if (write(master, line, static_cast<std::size_t>(length)) != length)
            return std::string();
        std::size_t received = 0;
        for (int turn = 0; turn < 2000; ++turn) {
            io.run_one_for(std::chrono::milliseconds(1));
            const ssize_t got = read(master, reply + received, sizeof reply - received);
            if (got > 0)
                received += static_cast<std::size_t>(got);
            if (received >= 2 && std::memcmp(reply + received - 2, "\r\n", 2) == 0)
                return std::string(reply, received);
        }
        return std::string();
    }

    boost::asio::io_context io;
    RigClock clock{false};
    EventHub hub;
    std::unique_ptr<Rig> rig;
    int master = -1;
    char reply[256];
};

TEST_F(RigAllocations, AServedCommandAllocatesOnlyWhatThePluginDoes)
{
    const struct {
        const char *line;
        const char *reply;
    } commands[] = {
        {"RTV1\r\n",      "+21.5 C$\r\n"   },
        {"RFV1\r\n",      "12.3 L/min$\r\n"},
        {"STR1\r\n",      "$\r\n"          },
        {"SET1 25.0\r\n", "$\r\n"          },
    };
    // The loop's handler memory, the plug-in's queue and the reused buffers settle first.
    for (int i = 0; i < 20; ++i)
        for (const auto &c : commands)
            ASSERT_FALSE(command(c.line).empty()) << c.line;
    for (const auto &c : commands) {
        const int count = 50;
        countingAllocator::start();
        std::string last;
        for (int i = 0; i < count; ++i)
            if (command(c.line).empty())
                break;
        const AllocationCounts counts = countingAllocator::stop();
        EXPECT_EQ(counts.allocations, pluginBlocksPerReply * count) << c.line;
        EXPECT_EQ(counts.frees, pluginBlocksPerReply * count) << c.line;
    }
}

} // namespace
