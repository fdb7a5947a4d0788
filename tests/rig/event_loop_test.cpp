// The rule the rig's loop rests on (line/event_loop.h), held against the Asio it is built with:
// a port's bytes, its idle gap, a timer and what another thread posts all run on the one
// thread that runs the loop, with nothing polled; another thread stops it; and a port closed
// is told nothing more, not even of bytes the loop had already seen. A gap ends whether the
// ports' own wait or the timer waits for it, never before its time, and lines that keep every
// turn busy still leave the loop to its other handlers.
#include "line/event_loop.h"
#include "line/idle_gaps.h"
#include "line/line_port.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// A pseudo-terminal port that records what it is told and on which thread.
class Recorded : public LinePort::Listener, public IdleGaps::Gap
{
public:
    explicit Recorded(boost::asio::io_context &io)
        : port(io, *this), gaps(boost::asio::use_service<IdleGaps>(io))
    {
        std::string error;
        EXPECT_TRUE(port.open("", "", 9600, error)) << error;
        slave = ::open(port.path().c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
    }
    ~Recorded() { ::close(slave); }

    void put(const std::string &bytes)
    {
        ASSERT_EQ(::write(slave, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void received(const char *bytes, std::size_t size) override
    {
        threads.insert(std::this_thread::get_id());
        got.append(bytes, size);
    }
    void arrived() override
    {
        threads.insert(std::this_thread::get_id());
        ++arrivals;
        lastArrival = std::chrono::steady_clock::now();
        gaps.set(*this, lastArrival + gap);
        if (onArrived)
            onArrived();
    }
    void gone(const std::string &) override { threads.insert(std::this_thread::get_id()); }
    void opensChanged(std::size_t, bool) override { threads.insert(std::this_thread::get_id()); }
    void elapsed() override
    {
        threads.insert(std::this_thread::get_id());
        ++gapsElapsed;
        shortestGap = std::min(shortestGap, std::chrono::steady_clock::now() - lastArrival);
        if (onGap)
            onGap();
    }

    LinePort port;
    IdleGaps &gaps;
    int slave = -1;
    std::string got;
    int arrivals = 0, gapsElapsed = 0;
    milliseconds gap{2};
    std::chrono::steady_clock::time_point lastArrival;
    std::chrono::steady_clock::duration shortestGap = std::chrono::hours(1);
    std::function<void()> onArrived, onGap;
    std::set<std::thread::id> threads;
};

class EventLoopTest : public ::testing::Test
{
protected:
    // Stops the loop should the test's own stop never come, so that a fault fails the test.
    void runGuarded()
    {
        boost::asio::steady_timer guard(io);
        guard.expires_after(std::chrono::seconds(5));
        guard.async_wait([this](const boost::system::error_code &cancelled) {
            if (!cancelled) {
                timedOut = true;
                io.stop();
            }
        });
        io.run();
        EXPECT_FALSE(timedOut);
    }

    // Puts a chunk on `line` three times, each once the gap of the one before has ended, and
    // runs the loop until the third gap has.
    void putThrice(Recorded &line)
    {
        int left = 3;
        line.onGap = [&]() {
            if (--left == 0)
                io.stop();
            else
                line.put("x");
        };
        line.put("x");
        runGuarded();
    }

    boost::asio::io_context io{eventLoopConcurrency};
    bool timedOut = false;
};

TEST_F(EventLoopTest, EveryHandlerRunsOnTheThreadRunningTheLoop)
{
    Recorded line(io);
    std::set<std::thread::id> elsewhere;
    boost::asio::steady_timer timer(io);
    timer.expires_after(milliseconds(1));
    timer.async_wait([&](const boost::system::error_code &) {
        elsewhere.insert(std::this_thread::get_id());
        line.put("RTV1\r\n");
    });
    // Once the chunk's gap has ended, another thread posts to the loop, and that handler stops it
    // from a third.
    std::thread poster, stopper;
    line.onGap = [&]() {
        poster = std::thread([&]() {
            boost::asio::post(io, [&]() {
                elsewhere.insert(std::this_thread::get_id());
                stopper = std::thread([&]() { io.stop(); });
            });
        });
    };
    runGuarded();
    poster.join();
    stopper.join();
    EXPECT_EQ(line.got, "RTV1\r\n");
    EXPECT_EQ(line.gapsElapsed, 1);
    elsewhere.insert(line.threads.begin(), line.threads.end());
    EXPECT_EQ(elsewhere, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(EventLoopTest, BytesThatComeAfterAShortReadAreToldWithoutAPoll)
{
    Recorded line(io);
    // The port read the earlier chunk short, and must be woken for the next by the loop alone.
    putThrice(line);
    EXPECT_EQ(line.got, "xxx");
}

TEST_F(EventLoopTest, APortClosedIsToldNothingMoreOfBytesAlreadySeen)
{
    Recorded first(io), second(io);
    // Whichever port the loop tells first closes the other; the other must not be told after.
    bool closed = false;
    auto closeOther = [&](Recorded &other) {
        return [&]() {
            if (!closed) {
                other.port.close();
                closed = true;
                boost::asio::post(io, [&]() { io.stop(); });
            }
        };
    };
    first.onArrived = closeOther(second);
    second.onArrived = closeOther(first);
    first.put("a");
    second.put("b");
    // Both ready before the loop turns, so that both are in the loop's first batch.
    std::this_thread::sleep_for(milliseconds(20));
    runGuarded();
    EXPECT_TRUE(closed);
    EXPECT_EQ(first.arrivals + second.arrivals, 1);
    EXPECT_EQ(first.got.size() + second.got.size(), 1u);
}

TEST_F(EventLoopTest, AGapEndsOnTimeWhicheverWaitTakesIt)
{
    const struct {
        const char *what;
        milliseconds gap;
        bool sendTimed;
    } cases[] = {
        {"the ports' own wait, within a turn",                milliseconds(2),  false},
        {"the timer, for a gap longer than a turn",           milliseconds(10), false},
        {"the timer, while a line's send waits for its time", milliseconds(2),  true },
    };
    IdleGaps &gaps = boost::asio::use_service<IdleGaps>(io);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Recorded line(io);
        line.gap = c.gap;
        if (c.sendTimed)
            gaps.sendsTimed(true);
        putThrice(line);
        io.restart();
        if (c.sendTimed)
            gaps.sendsTimed(false);
        EXPECT_EQ(line.got, "xxx");
        EXPECT_EQ(line.arrivals, 3);
        EXPECT_EQ(line.gapsElapsed, 3);
        EXPECT_GE(line.shortestGap, c.gap);
    }
}

TEST_F(EventLoopTest, LinesThatKeepEveryTurnBusyLeaveTheLoopToAPost)
{
    Recorded first(io), second(io);
    // Each line's next chunk comes as its gap ends, so a gap is always pending in the set.
    for (Recorded *line : {&first, &second})
        line->onGap = [line]() { line->put("x"); };
    first.put("x");
    second.put("x");
    std::thread poster([&]() {
        std::this_thread::sleep_for(milliseconds(50));
        boost::asio::post(io, [&]() { io.stop(); });
    });
    runGuarded();
    poster.join();
    EXPECT_GT(first.gapsElapsed, 1);
    EXPECT_GT(second.gapsElapsed, 1);
}

} // namespace
