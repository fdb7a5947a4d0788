// The one timer behind the idle gaps (IdleGaps): Asio's timer, on every platform. Arming it
// reprograms Asio's one timerfd (POSIX) and its expiry comes in the loop's wait with the ports;
// a timerfd of the rig's own in the ports' set cost a wait of that set and a re-arming of
// Asio's wait on it for each expiry, a syscall more. On POSIX systems most gaps never reach
// it: a turn of the ports' set waits for those that end within the turn (PortSet).
#ifndef TESMORA_GAP_TIMER_H
#define TESMORA_GAP_TIMER_H

#include "line/handler_pool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

class GapTimer
{
public:
    typedef std::chrono::steady_clock::time_point Deadline;

    // Told on the loop that the deadline armed last has come.
    class Expiry
    {
    public:
        virtual void expired() = 0;

    protected:
        ~Expiry() {}
    };

    GapTimer(boost::asio::io_context &io, Expiry &told);
    GapTimer(const GapTimer &) = delete;
    GapTimer &operator=(const GapTimer &) = delete;

    // Expires at `deadline`, instead of at any deadline armed before.
    void arm(Deadline deadline);

private:
    Expiry &expiry;
    HandlerPool &handlers; // the waits' memory, re-armed on every gap
    boost::asio::steady_timer timer;
};

#endif
