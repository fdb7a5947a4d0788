// The rig's loop on Linux, on a real epoll set: a port told of its bytes and Asio's own timers
// run from the one wait, handlers queued outside Asio's turn run once the loop is asked to,
// and a stop from another thread ends run().
#include "line/readiness.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// The read end of a pipe, read until it comes up short on each readiness edge.
class Pipe : public Readiness::Reader
{
public:
    Pipe()
    {
        if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
            ends[0] = ends[1] = -1;
    }
    ~Pipe()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    void readable(bool) override
    {
        char buffer[64];
        ssize_t n;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        if (onRead)
            onRead();
    }
    void put(const char *bytes) { ASSERT_GT(::write(ends[1], bytes, std::strlen(bytes)), 0); }

    int ends[2];
    std::string got;
    std::function<void()> onRead;
};

class ReadinessTest : public ::testing::Test
{
protected:
    boost::asio::io_context io;
    Readiness &loop = boost::asio::use_service<Readiness>(io);
    // Asio's loop is stopped once it has no work: the tests stop it themselves.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> busy =
        boost::asio::make_work_guard(io);
    Pipe port;
};

TEST_F(ReadinessTest, TellsAPortAndRunsAsiosTimersFromOneWait)
{
    ASSERT_GE(loop.watch(port.ends[0], port), 0);
    boost::asio::steady_timer timer(io);
    bool fired = false;
    timer.expires_after(milliseconds(20));
    timer.async_wait([&](const boost::system::error_code &cancelled) {
        fired = !cancelled;
        port.put("x");
    });
    port.onRead = [&]() { io.stop(); };
    // Should Asio's timers never come through, the test fails instead of waiting for ever.
    std::atomic<bool> done(false);
    std::thread watchdog([&]() {
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(milliseconds(10));
        io.stop();
        loop.wake();
    });
    loop.run();
    done = true;
    watchdog.join();
    EXPECT_TRUE(fired);
    EXPECT_EQ(port.got, "x");
}

TEST_F(ReadinessTest, RunsHandlersQueuedOutsideAsioAfterATurnItIsAskedTo)
{
    ASSERT_GE(loop.watch(port.ends[0], port), 0);
    int ran = 0;
    // As an event written to a control client from a served chunk: queued outside Asio's turn.
    port.onRead = [&]() { boost::asio::post(io, [&]() { ++ran; }); };
    bool asked = false;
    loop.pollAsioWhile([&]() { return asked; });
    io.poll(); // as run() starts: Asio's reactor has nothing ready after it

    port.put("a");
    loop.runOnce(milliseconds(1000));
    EXPECT_EQ(port.got, "a");
    EXPECT_EQ(ran, 0) << "Asio wakes no loop it does not run itself";

    asked = true;
    port.put("b");
    loop.runOnce(milliseconds(1000));
    EXPECT_EQ(ran, 2); // the handler left from before and this one
}

TEST_F(ReadinessTest, AStopFromAnotherThreadEndsTheLoop)
{
    std::thread stopper([this]() {
        std::this_thread::sleep_for(milliseconds(50));
        io.stop();
        loop.wake();
    });
    loop.run();
    stopper.join();
    EXPECT_TRUE(io.stopped());
}

TEST_F(ReadinessTest, AForgottenPortIsNotToldOfABatchAlreadyTaken)
{
    Pipe other;
    const int first = loop.watch(port.ends[0], port);
    ASSERT_GE(loop.watch(other.ends[0], other), 0);
    ASSERT_GE(first, 0);
    // Whichever is told first forgets the port; the port must not be told after that.
    bool forgotten = false;
    other.onRead = [&]() {
        loop.forget(first);
        forgotten = true;
    };
    port.onRead = [&]() { EXPECT_FALSE(forgotten) << "told after its watch ended"; };
    port.put("p");
    other.put("o");
    loop.runOnce(milliseconds(1000));
    EXPECT_EQ(other.got, "o");
}

} // namespace
