// A channel framing by line on a real pseudo-terminal: a chunk ends at each LF as it comes,
// without waiting for a gap; what has no LF yet is held, but for a line ended by CR alone,
// which is handed in once the gap has passed, and 4096 bytes, which are a chunk. What the
// master writes is the same chunks however the reads happen to cut it.
#include "line/channel.h"
#include "line/event_loop.h"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Handed {
    std::string bytes;
    bool atOnce; // complete as its last byte came, with no gap waited for
};

// The chunks a line-framed channel hands in for `writes`, written one after the other.
std::vector<Handed> framedByLine(const std::vector<std::string> &writes, std::size_t expected)
{
    boost::asio::io_context io{eventLoopConcurrency};
    ChannelSettings settings;
    settings.framing = Framing::Line;
    settings.gap = std::chrono::milliseconds(5);
    std::vector<Handed> handed;
    Channel channel(
        io, settings,
        [&](const std::string &chunk, WireTime lastByte, WireTime complete) {
            handed.push_back({chunk, complete == lastByte});
            if (handed.size() == expected)
                io.stop();
        },
        [](const std::string &reason) { ADD_FAILURE() << reason; });
    std::string error;
    EXPECT_TRUE(channel.open(error)) << error;
    const int master = ::open(channel.path().c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    for (const std::string &bytes : writes)
        EXPECT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // A hang guard, should the chunks never come.
    boost::asio::steady_timer guard(io);
    guard.expires_after(std::chrono::seconds(5));
    guard.async_wait([&](const boost::system::error_code &cancelled) {
        if (!cancelled)
            io.stop();
    });
    io.run();
    ::close(master);
    return handed;
}

TEST(ChannelFraming, ByLineAChunkEndsAtEachLf)
{
    const std::string flood(5000, 'A');
    const struct {
        std::vector<std::string> writes;
        std::vector<Handed> chunks;
    } cases[] = {
        {{"RTV1\r\n"},                     {{"RTV1\r\n", true}}                                              },
        {{"RTV1\r\nRTI1\r\n"},             {{"RTV1\r\n", true}, {"RTI1\r\n", true}}                          },
 // Held until the LF, however many writes bring the line.
        {{"R", "T", "V", "1", "\r", "\n"}, {{"RTV1\r\n", true}}                                              },
        {{"RTV1\n"},                       {{"RTV1\n", true}}                                                },
 // A line ended by CR alone waits for the gap, then is a chunk, to be told its reason.
        {{"RTV1\r"},                       {{"RTV1\r", false}}                                               },
        {{"RTV1\n\r"},                     {{"RTV1\n", true}, {"\r", false}}                                 },
 // 4096 bytes without an LF are a chunk; the rest waits for its LF.
        {{flood, "\n"},                    {{flood.substr(0, 4096), true}, {flood.substr(4096) + "\n", true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.writes.front().substr(0, 8));
        const std::vector<Handed> handed = framedByLine(c.writes, c.chunks.size());
        ASSERT_EQ(handed.size(), c.chunks.size());
        for (std::size_t i = 0; i < handed.size(); ++i) {
            EXPECT_EQ(handed[i].bytes, c.chunks[i].bytes) << i;
            EXPECT_EQ(handed[i].atOnce, c.chunks[i].atOnce) << i;
        }
    }
}

} // namespace
