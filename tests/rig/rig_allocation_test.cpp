// Heap cost of a served command through the rig's own objects: a Rig with one instrument on
// a real pseudo-terminal, the built plug-in loaded by path, nobody listening to its events
// and no line fault set, its loop running on a thread of its own as tesmora-host runs it.
// Everything the process allocates while commands go back and forth is counted (the loop's
// handler memory too): the only blocks are the plug-in's own per reply (its bytes, a queued
// record and the queue's storage, freed by the next chunk; see allocation_test).
#include "events/event_hub.h"
#include "rig/rig.h"
#include "support/counting_allocator.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

const int pluginBlocksPerReply = 3;

bool acknowledged(const std::string &reply)
{
    return reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "$\r\n") == 0;
}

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
        loop = std::thread([this]() { rig->run(); });
    }

    void TearDown() override
    {
        io.stop();
        if (loop.joinable())
            loop.join();
        if (master >= 0)
            close(master);
    }

    // Writes `line` and waits until a whole reply (ending in CR LF) has come back;
    // the reply, or "" after 2 s without one.
    std::string command(const char *line)
    {
        const ssize_t length = static_cast<ssize_t>(std::strlen(line));
        if (write(master, line, static_cast<std::size_t>(length)) != length)
            return std::string();
        std::size_t received = 0;
        pollfd readable = {master, POLLIN, 0};
        while (received < sizeof reply && poll(&readable, 1, 2000) == 1) {
            const ssize_t got = read(master, reply + received, sizeof reply - received);
            if (got > 0)
                received += static_cast<std::size_t>(got);
            if (received >= 2 && std::memcmp(reply + received - 2, "\r\n", 2) == 0)
                return std::string(reply, received);
        }
        return std::string();
    }

    boost::asio::io_context io;
    // The virtual clock: no plant tick (nor the history it grows) falls inside the counted
    // commands, so the counts are those of the path from chunk to reply alone.
    RigClock clock{true};
    EventHub hub;
    std::unique_ptr<Rig> rig;
    int master = -1;
    std::thread loop;
    char reply[256];
};

TEST_F(RigAllocations, AServedCommandAllocatesOnlyWhatThePluginDoes)
{
    // Two queries and two orders, with the unit running.
    const char *const commands[] = {"RTV1\r\n", "RFV1\r\n", "STR1\r\n", "SET1 25.0\r\n"};
    // The loop's handler memory, the plug-in's queue and the reused buffers settle first.
    for (int i = 0; i < 20; ++i)
        for (const char *c : commands)
            ASSERT_TRUE(acknowledged(command(c))) << c;
    for (const char *c : commands) {
        const int count = 50;
        countingAllocator::start();
        int served = 0;
        while (served < count && acknowledged(command(c)))
            ++served;
        const AllocationCounts counts = countingAllocator::stop();
        ASSERT_EQ(served, count) << c;
        EXPECT_EQ(counts.allocations, pluginBlocksPerReply * count) << c;
        EXPECT_EQ(counts.frees, pluginBlocksPerReply * count) << c;
    }
}

} // namespace
