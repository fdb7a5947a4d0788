// Heap cost of a served command through the rig's own objects: a Rig of a few instruments,
// each on a real pseudo-terminal and driven at once (so that several waits are outstanding on
// the loop together), the built plug-in loaded by path, nobody listening to its events and no
// line fault set, its loop running on a thread of its own as tesmora-host runs it. Everything
// the process allocates while commands go back and forth is counted (the loop's handler
// memory too): the only blocks are the plug-in's own per reply (its bytes, a queued record and
// the queue's storage, freed by the next chunk; see allocation_test).
#include "events/event_hub.h"
#include "rig/rig.h"
#include "support/counting_allocator.h"

#include <QtGlobal>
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
// More than the two blocks Asio's per-thread cache keeps.
const std::size_t ports = 4;

class RigAllocations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RigSettings settings;
        settings.quiet = true;
        settings.gap = std::chrono::microseconds(200);
        rig.reset(new Rig(io, settings, clock, hub));
        std::string error;
        for (std::size_t i = 0; i < ports; ++i) {
            InstrumentSetup setup;
            setup.name = "i" + std::to_string(i);
            setup.pluginPath = TESMORA_PLUGIN_PATH;
            setup.image = InstrumentImage::demo();
            setup.plant = true;
            setup.startRunning = true;
            ASSERT_TRUE(rig->add(setup, error)) << error;
        }
        ASSERT_TRUE(rig->openPorts(error)) << error;
        for (std::size_t i = 0; i < ports; ++i) {
            const int master =
                open(rig->instrument(i).portPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            ASSERT_GE(master, 0);
            termios raw;
            tcgetattr(master, &raw);
            cfmakeraw(&raw);
            tcsetattr(master, TCSANOW, &raw);
            masters[i] = {master, POLLIN, 0};
        }
        loop = std::thread([this]() { rig->run(); });
    }

    void TearDown() override
    {
        rig->stop();
        if (loop.joinable())
            loop.join();
        for (const pollfd &master : masters)
            if (master.fd >= 0)
                close(master.fd);
    }

    // Writes `line` to every port and waits until each has answered with a whole reply that
    // acknowledges it (ending in "$" CR LF); false after 2 s without.
    bool acknowledgedByAll(const char *line)
    {
        const ssize_t length = static_cast<ssize_t>(std::strlen(line));
        std::size_t received[ports] = {};
        std::size_t answered = 0;
        for (const pollfd &master : masters)
            if (write(master.fd, line, static_cast<std::size_t>(length)) != length)
                return false;
        while (answered < ports && poll(masters, ports, 2000) > 0) {
            for (std::size_t i = 0; i < ports; ++i) {
                if (!(masters[i].revents & POLLIN))
                    continue;
                char *const at = replies[i] + received[i];
                const ssize_t got = read(masters[i].fd, at, sizeof replies[i] - received[i]);
                if (got <= 0)
                    continue;
                received[i] += static_cast<std::size_t>(got);
                if (received[i] >= 3 && std::memcmp(at + got - 3, "$\r\n", 3) == 0)
                    ++answered;
            }
        }
        return answered == ports;
    }

    boost::asio::io_context io;
    // The virtual clock: no plant tick (nor the history it grows) falls inside the counted
    // commands, so the counts are those of the path from chunk to reply alone.
    RigClock clock{true};
    EventHub hub;
    std::unique_ptr<Rig> rig;
    pollfd masters[ports] = {};
    std::thread loop;
    char replies[ports][256];
};

TEST_F(RigAllocations, AServedCommandAllocatesOnlyWhatThePluginDoes)
{
    // Two queries and two orders, with the unit running.
    const char *const commands[] = {"RTV1\r\n", "RFV1\r\n", "STR1\r\n", "SET1 25.0\r\n"};
    // The loop's handler memory, the plug-in's queue and the reused buffers settle first.
    for (int i = 0; i < 20; ++i)
        for (const char *c : commands)
            ASSERT_TRUE(acknowledgedByAll(c)) << c;
    for (const char *c : commands) {
        const int count = 50;
#if QT_VERSION < 0x050000
        // Qt 4's byte arrays keep no reserved capacity: a chunk of another length than the
        // last reallocates the chunk's storage, so each command is counted after one like it.
        ASSERT_TRUE(acknowledgedByAll(c)) << c;
#endif
        countingAllocator::start();
        int served = 0;
        while (served < count && acknowledgedByAll(c))
            ++served;
        const AllocationCounts counts = countingAllocator::stop();
        ASSERT_EQ(served, count) << c;
        const int blocks = pluginBlocksPerReply * count * static_cast<int>(ports);
        EXPECT_EQ(counts.allocations, blocks) << c;
        EXPECT_EQ(counts.frees, blocks) << c;
    }
}

} // namespace
