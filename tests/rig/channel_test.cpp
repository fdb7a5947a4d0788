// A channel as the rig runs one, on a real pseudo-terminal and a real TCP line: its chunks end
// at the idle gap or at 4096 bytes, its replies reach the master whole, an unplugged line is
// closed and its link gone until it comes back, and a reply that a master which never reads
// cannot take is told as what reached the line, dropped or cut.
#include "line/channel.h"
#include "line/event_loop.h"
#include "support/captured_stderr.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::milliseconds;

class ChannelTest : public ::testing::Test
{
protected:
    // Runs the loop until `done` holds after a handler, or fails the test past a bound that
    // only a fault reaches.
    template <typename Done> void runUntil(Done done)
    {
        boost::asio::steady_timer guard(io);
        guard.expires_after(std::chrono::seconds(10));
        bool timedOut = false;
        guard.async_wait([&](const boost::system::error_code &cancelled) {
            if (!cancelled) {
                timedOut = true;
                io.stop();
            }
        });
        while (!done() && !timedOut)
            io.run_one();
        guard.cancel();
        io.restart();
        ASSERT_FALSE(timedOut);
    }

    std::unique_ptr<Channel> openChannel(ChannelSettings settings)
    {
        std::unique_ptr<Channel> channel(new Channel(
            io, settings,
            [this](const std::string &chunk, WireTime, WireTime) { chunks.push_back(chunk); },
            [this](const std::string &reason) { failure = reason; }));
        std::string error;
        EXPECT_TRUE(channel->open(error)) << error;
        return channel;
    }

    static std::string linkPath()
    {
        return ::testing::TempDir() + "channel_test_link_" + std::to_string(::getpid());
    }

    boost::asio::io_context io{eventLoopConcurrency};
    std::vector<std::string> chunks;
    std::string failure;
};

int openMaster(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0) << path;
    return fd;
}

void put(int fd, const std::string &bytes)
{
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST_F(ChannelTest, ChunksEndAtTheIdleGapOrAtTheirLimit)
{
    ChannelSettings settings;
    settings.gap = milliseconds(30);
    std::unique_ptr<Channel> channel = openChannel(settings);
    const int master = openMaster(channel->path());

    // Two writes within the gap are one chunk; the next after it is another.
    put(master, "RT");
    put(master, "V1\r\n");
    runUntil([&]() { return chunks.size() == 1; });
    put(master, "RTI1\r\n");
    runUntil([&]() { return chunks.size() == 2; });
    EXPECT_EQ(chunks[0], "RTV1\r\n");
    EXPECT_EQ(chunks[1], "RTI1\r\n");

    // A flood with no pause is handed in at 4096 bytes, the rest at its gap.
    chunks.clear();
    const std::string flood(5000, 'x');
    put(master, flood);
    runUntil([&]() { return chunks.size() == 2; });
    EXPECT_EQ(chunks[0].size(), 4096u);
    EXPECT_EQ(chunks[0] + chunks[1], flood);
    ::close(master);
}

TEST_F(ChannelTest, UnpluggedThePortIsClosedAndItsLinkGoneUntilItComesBack)
{
    ChannelSettings settings;
    settings.link = linkPath();
    std::unique_ptr<Channel> channel = openChannel(settings);
    struct stat linked;
    ASSERT_EQ(::lstat(settings.link.c_str(), &linked), 0);

    bool back = false;
    std::string error = "not yet";
    channel->unplug(milliseconds(50), [&](bool opened, const std::string &why) {
        back = opened;
        error = why;
    });
    EXPECT_FALSE(channel->isOpen());
    EXPECT_NE(::lstat(settings.link.c_str(), &linked), 0);
    runUntil([&]() { return error != "not yet"; });
    EXPECT_TRUE(back) << error;
    EXPECT_TRUE(channel->isOpen());

    // The link points at the new terminal, which the master opens as before.
    const int master = openMaster(settings.link);
    channel->send(std::string("+25.3 C$\r\n"), nullptr);
    char reply[10];
    ASSERT_EQ(::read(master, reply, sizeof reply), 10);
    EXPECT_EQ(std::string(reply, 10), "+25.3 C$\r\n");
    ::close(master);
}

class NetworkChannelTest : public ChannelTest
{
protected:
    void SetUp() override
    {
        ChannelSettings settings;
        settings.gap = milliseconds(5);
        settings.network.protocol = NetworkEndpoint::Raw;
        channel = openChannel(settings);
        master.open(boost::asio::ip::tcp::v4());
    }

    void connect(int receiveBuffer = 0)
    {
        if (receiveBuffer > 0)
            master.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
        const std::string url = channel->path(); // socket://127.0.0.1:PORT
        const unsigned short port =
            static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
        master.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        // The line has taken the master once the first byte it sends is a chunk.
        boost::asio::write(master, boost::asio::buffer(std::string("RTV1\r\n")));
        runUntil([&]() { return !chunks.empty(); });
    }

    std::unique_ptr<Channel> channel;
    boost::asio::io_context client;
    boost::asio::ip::tcp::socket master{client};
};

TEST_F(NetworkChannelTest, AMastersLineIsAChunkAndItsReplyComesBackWhole)
{
    connect();
    EXPECT_EQ(chunks.at(0), "RTV1\r\n");
    bool sent = false;
    channel->send(std::string("+25.3 C$\r\n"), [&]() { sent = true; });
    EXPECT_TRUE(sent);
    std::string reply(10, '\0');
    boost::asio::read(master, boost::asio::buffer(&reply[0], reply.size()));
    EXPECT_EQ(reply, "+25.3 C$\r\n");
}

TEST_F(NetworkChannelTest, AReplyTheMasterCannotTakeIsToldCutThenDropped)
{
    connect(4096);
    // More than the socket's buffers hold, to a master that never reads: part of it goes out.
    const std::string big(8u << 20, 'x');
    const std::string told = stderrOf([&]() {
        channel->send(big, nullptr);
        channel->send(std::string("+25.3 C$\r\n"), nullptr);
    });
    EXPECT_NE(told.find("reply cut after "), std::string::npos) << told;
    EXPECT_NE(told.find(" of " + std::to_string(big.size()) + " bytes: the channel takes no more"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("reply dropped: the channel does not take data"), std::string::npos)
        << told;
}

} // namespace
