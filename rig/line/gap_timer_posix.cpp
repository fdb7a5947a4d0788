// POSIX: a timerfd in the ports' epoll set (PortSet), so that arming it is one syscall and its
// expiry comes in the batch with the ports.
#include "line/gap_timer.h"

#include "line/port_set_posix.h"

#include <cerrno>
#include <sys/timerfd.h>
#include <unistd.h>

struct GapTimer::Platform : PortSet::Reader {
    Platform(boost::asio::io_context &io, Expiry &told)
        : expiry(told), ports(boost::asio::use_service<PortSet>(io)),
          timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        if (timer < 0 || (watchToken = ports.watch(timer, *this)) < 0) {
            const int failure = errno;
            if (timer >= 0)
                ::close(timer);
            throw boost::system::system_error(failure, boost::system::system_category(),
                                              "the idle-gap timer");
        }
    }
    ~Platform()
    {
        ports.forget(watchToken);
        ::close(timer);
    }
    // Edge-triggered: each expiry is told without reading the count, which arming resets.
    void readable() override { expiry.expired(); }

    Expiry &expiry;
    PortSet &ports;
    int timer;
    int watchToken = -1;
};

GapTimer::GapTimer(boost::asio::io_context &io, Expiry &told)
    : platform(new Platform(io, told))
{}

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
    timerfd_settime(platform->timer, TFD_TIMER_ABSTIME, &when, nullptr);
}
