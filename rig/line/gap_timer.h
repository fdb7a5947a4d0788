// The one timer behind the idle gaps (IdleGaps): on POSIX systems a timerfd in the loop's own
// epoll set (Readiness), so that arming it is one syscall and its expiry one wake; on Windows
// Asio's timer.
#ifndef TESMORA_GAP_TIMER_H
#define TESMORA_GAP_TIMER_H

#include <boost/asio/io_context.hpp>

#include <chrono>

#if defined(_WIN32)
#include <boost/asio/steady_timer.hpp>
class HandlerPool;
#else
#include "line/readiness.h"
#endif

class GapTimer
#if !defined(_WIN32)
    : private Readiness::Reader
#endif
{
public:
    typedef std::chrono::steady_clock::time_point Deadline;

    // Told on the loop that the deadline armed last has come (or, rarely, of one it replaced:
    // it finds nothing due then).
    class Expiry
    {
    public:
        virtual void expired() = 0;

    protected:
        ~Expiry() {}
    };

    GapTimer(boost::asio::io_context &io, Expiry &told);
    ~GapTimer();
    GapTimer(const GapTimer &) = delete;
    GapTimer &operator=(const GapTimer &) = delete;

    // Expires at `deadline`, instead of at any deadline armed before.
    void arm(Deadline deadline);

private:
    Expiry &expiry;
#if defined(_WIN32)
    HandlerPool &handlers;
    boost::asio::steady_timer timer;
#else
    void readable(bool hungUp) override;

    Readiness &readiness;
    int timer;
    int watchToken;
#endif
};

#endif
