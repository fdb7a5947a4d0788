#include "line/gap_timer.h"

#include <cerrno>
#include <sys/timerfd.h>
#include <unistd.h>

GapTimer::GapTimer(boost::asio::io_context &io, Expiry &told)
    : expiry(told), readiness(boost::asio::use_service<Readiness>(io)),
      timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), watchToken(-1)
{
    // steady_clock is CLOCK_MONOTONIC, so a deadline goes to the timer as it is.
    if (timer < 0 || (watchToken = readiness.watch(timer, *this)) < 0) {
        const int failure = errno;
        if (timer >= 0)
            ::close(timer);
        throw boost::system::system_error(failure, boost::system::system_category(),
                                          "the idle-gap timer");
    }
}

GapTimer::~GapTimer()
{
    readiness.forget(watchToken);
    ::close(timer);
}

void GapTimer::arm(Deadline deadline)
{
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(since / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(since % 1000000000);
    // All zeros would disarm it: the earliest instant stands for any deadline already past.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
}

void GapTimer::readable(bool)
{
    // Edge-triggered: each expiry is told without reading the count, which arming resets.
    expiry.expired();
}
