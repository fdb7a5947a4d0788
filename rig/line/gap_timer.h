// The one timer behind the idle gaps (IdleGaps), the platform's way: gap_timer_posix.cpp is a
// timerfd that the loop waits on as a descriptor, so that arming it is one syscall and its
// expiry one wake; gap_timer_windows.cpp is Asio's timer.
#ifndef TESMORA_GAP_TIMER_H
#define TESMORA_GAP_TIMER_H

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>

class GapTimer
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
    struct Platform; // the timer and whom it tells

    std::unique_ptr<Platform> platform;
};

#endif
