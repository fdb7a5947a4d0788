#include "line/gap_timer.h"

#include "line/handler_pool.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstdint>

#include <cerrno>
#include <sys/timerfd.h>
#include <unistd.h>

struct GapTimer::Platform {
    Platform(boost::asio::io_context &io, int timerFd)
        : timer(io, timerFd), handlers(boost::asio::use_service<HandlerPool>(io))
    {}

    // Waits for the timerfd's next expiry, for good, reading its count (a descriptor left
    // readable would be told again at once).
    void wait(Expiry &expiry)
    {
        timer.async_read_some(
            boost::asio::buffer(&count, sizeof count),
            handlers.bind([this, &expiry](const boost::system::error_code &failed, std::size_t) {
                if (failed)
                    return; // closed with the loop
                wait(expiry);
                expiry.expired();
            }));
    }

    boost::asio::posix::stream_descriptor timer;
    HandlerPool &handlers;
    std::uint64_t count;
};

namespace {

int newTimer()
{
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer < 0)
        throw boost::system::system_error(errno, boost::system::system_category(),
                                          "the idle-gap timer");
    return timer;
}

} // namespace

GapTimer::GapTimer(boost::asio::io_context &io, Expiry &told)
    : expiry(told), platform(new Platform(io, newTimer()))
{
    platform->wait(expiry);
}

GapTimer::~GapTimer() {}

void GapTimer::arm(Deadline deadline)
{
    // steady_clock is CLOCK_MONOTONIC, so a deadline goes to the timer as it is.
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(since / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(since % 1000000000);
    // All zeros would disarm it: the earliest instant stands for any deadline already past.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;
    timerfd_settime(platform->timer.native_handle(), TFD_TIMER_ABSTIME, &when, nullptr);
}
