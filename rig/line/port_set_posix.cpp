#include "line/port_set_posix.h"

#include "line/handler_pool.h"
#include "line/idle_gaps.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

boost::asio::io_context::id PortSet::id;

namespace {

using std::chrono::nanoseconds;
typedef IdleGaps::Deadline Deadline;

const int batchSize = 256;
// How long a turn takes new chunks, and how long it may then wait for the gaps of those it
// took, holding Asio's other handlers (control clients, the dashboard, timers) back: the gap
// at 9600 baud, 3.5 characters or 3.6 ms, fits in the difference. A turn that stopped short
// of a gap would put it on the timer: two timer syscalls and a wake more.
const std::chrono::milliseconds takeLimit(4);
const std::chrono::milliseconds turnLimit(8);
// A turn whose gaps are all told waits on for a master's next chunk until it stops taking
// them: a master that asks again as soon as it has its answer (the turnaround of a test's
// master is tens of microseconds) is then served in the same turn, without Asio's wait and
// re-arm. After a wait that found nothing, a turn waits so again only once a master is seen
// asking within this of a turn's end.
const std::chrono::milliseconds lingerLimit(1);
// A wait with no timeout of its own: the turn's end is on the set's timerfd.
const nanoseconds untimed = nanoseconds::max();
// The epoll data of the turn's end, which no watch's token and serial make.
const std::uint64_t turnEndData = ~std::uint64_t(0);

// The set's ready ports, waiting up to `timeout` for one.
int waitReady(int set, epoll_event *ready, nanoseconds timeout)
{
    if (timeout == untimed)
        return epoll_wait(set, ready, batchSize, -1);
    if (timeout.count() <= 0)
        return epoll_wait(set, ready, batchSize, 0);
    timespec span;
    span.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
    span.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
    const int n = epoll_pwait2(set, ready, batchSize, &span, nullptr);
    if (n >= 0 || errno != ENOSYS)
        return n;
    // Before Linux 5.11: whole milliseconds, rounded up so that the gap has ended.
    return epoll_wait(set, ready, batchSize,
                      static_cast<int>((timeout.count() + 999999) / 1000000));
}

int newSet()
{
    const int set = epoll_create1(EPOLL_CLOEXEC);
    if (set < 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "epoll_create1");
    return set;
}

// The turn's end, in the set: its deadline is set once a turn, so that the waits of a turn for
// the masters' next chunks need no timer each (in a virtual machine, arming and cancelling a
// wait's timer costs more than the command: about 8 us each wait).
int newTurnEnd(int set)
{
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer < 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "timerfd");
    epoll_event interest = {};
    interest.events = EPOLLIN | EPOLLET; // re-arming starts a new edge: never read
    interest.data.u64 = turnEndData;
    if (epoll_ctl(set, EPOLL_CTL_ADD, timer, &interest) != 0) {
        const int failure = errno;
        close(timer);
        throw boost::system::system_error(failure, boost::system::system_category(), "epoll_ctl");
    }
    return timer;
}

// Arms `timer` for `deadline` on the steady clock (CLOCK_MONOTONIC on Linux), or disarms it;
// false if it could not.
bool setTimer(int timer, const IdleGaps::Deadline *deadline)
{
    itimerspec when = {};
    if (deadline) {
        const auto since = std::chrono::duration_cast<nanoseconds>(deadline->time_since_epoch());
        when.it_value.tv_sec = static_cast<time_t>(since.count() / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(since.count() % 1000000000);
    }
    return timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr) == 0;
}

} // namespace

PortSet::PortSet(boost::asio::io_context &io)
    : boost::asio::io_context::service(io), set(io, newSet()),
      handlers(boost::asio::use_service<HandlerPool>(io)),
      gaps(boost::asio::use_service<IdleGaps>(io)), turnEnd(newTurnEnd(set.native_handle()))
{
    // The set's timed waits end the gaps: with the thread's default slack (50 us) each would
    // end that much late, where a timerfd ends on time. The set is made on the loop's thread.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    await();
}

PortSet::~PortSet()
{
    close(turnEnd);
}

void PortSet::await()
{
    set.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                   handlers.bind([this](const boost::system::error_code &failed) {
                       if (failed)
                           return; // closed with the loop
                       turn();
                       await();
                   }));
}

int PortSet::watch(int fd, Reader &reader)
{
    int token;
    if (freeTokens.empty()) {
        token = static_cast<int>(watches.size());
        watches.push_back(Watch{-1, 0, nullptr});
    } else {
        token = freeTokens.back();
        freeTokens.pop_back();
    }
    Watch &w = watches[static_cast<std::size_t>(token)];
    w = Watch{fd, ++serial == 0 ? ++serial : serial, &reader};
    epoll_event interest = {};
    interest.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    interest.data.u64 = static_cast<std::uint64_t>(w.serial) << 32 | static_cast<unsigned>(token);
    if (epoll_ctl(set.native_handle(), EPOLL_CTL_ADD, fd, &interest) != 0) {
        const int failure = errno;
        w = Watch{-1, 0, nullptr};
        freeTokens.push_back(token);
        errno = failure;
        return -1;
    }
    return token;
}

void PortSet::forget(int token) noexcept
{
    if (token < 0 || static_cast<std::size_t>(token) >= watches.size())
        return;
    Watch &w = watches[static_cast<std::size_t>(token)];
    if (w.fd < 0)
        return;
    epoll_ctl(set.native_handle(), EPOLL_CTL_DEL, w.fd, nullptr);
    w = Watch{-1, 0, nullptr};
    freeTokens.push_back(token);
}

void PortSet::turn()
{
    epoll_event ready[batchSize];
    const Deadline start = std::chrono::steady_clock::now();
    const Deadline taking = start + takeLimit, until = start + turnLimit;
    // A linger that found nothing is not tried again until a master is seen asking that soon
    // after a turn, so that a slowly polled line pays for one empty wait, not one per command.
    if (!lingering && start - lastTurnEnd < lingerLimit)
        lingering = true;
    nanoseconds timeout(0);
    bool lingered = false;
    // Released however the turn ends, so that the gaps left go on the timer.
    struct Hold {
        IdleGaps &queue;
        explicit Hold(IdleGaps &held) : queue(held) { queue.hold(); }
        ~Hold() { queue.release(); }
    } hold(gaps);
    // The set's timerfd, when armed: for the turn's end, or for a gap once the turn is crowded
    // (a timed wait of it was ended by a port, as a wait among many masters is), where a timed
    // wait would arm and cancel its timer each time.
    bool armed = false, crowded = false, timedGap = false;
    Deadline armedFor;
    // A timer that cannot be armed leaves the waits timed, never waiting without an end.
    const auto wakeAt = [&](Deadline when) {
        if (armed && armedFor == when)
            return;
        armed = setTimer(turnEnd, &when);
        armedFor = when;
    };
    for (;;) {
        const int n = waitReady(set.native_handle(), ready, timeout);
        const bool ended = std::any_of(ready, ready + std::max(n, 0), [](const epoll_event &e) {
            return e.data.u64 == turnEndData;
        });
        if (ended)
            armed = false;
        crowded = crowded || (timedGap && n > 0);
        timedGap = false;
        if (lingered && n - ended <= 0)
            lingering = false;
        lingered = false;
        tell(ready, n);
        const Deadline now = std::chrono::steady_clock::now();
        gaps.expireDue(now);
        const bool takes = now < taking;
        Deadline next;
        if (now >= until || gaps.anySendTimed())
            break;
        if (n == batchSize && takes) {
            timeout = nanoseconds(0); // more are ready
        } else if (gaps.next(next)) {
            if (next > until)
                break;
            // Not crowded, a gap's wait is timed, the timerfd left for the turn's end if armed.
            if (crowded)
                wakeAt(next);
            timedGap = !crowded;
            timeout =
                crowded && armed ? untimed : std::max(nanoseconds(next - now), nanoseconds(1));
        } else if (takes && lingering) {
            // The turn's end is armed for a wait of a millisecond or more, where the masters'
            // next chunks may come many times (line framing); a wait for the last moments of
            // the turn, after a gap, is cheaper timed on its own.
            if (!armed && taking - now >= lingerLimit)
                wakeAt(taking);
            timeout = armed ? untimed : nanoseconds(taking - now);
            lingered = true;
        } else {
            break;
        }
    }
    if (armed) // ended before its time: no wake of the loop for it
        setTimer(turnEnd, nullptr);
    lastTurnEnd = std::chrono::steady_clock::now();
}

void PortSet::tell(const epoll_event *ready, int n)
{
    for (int i = 0; i < n; ++i) {
        const std::uint64_t data = ready[i].data.u64;
        const std::size_t token = static_cast<std::uint32_t>(data);
        const std::uint32_t watchSerial = static_cast<std::uint32_t>(data >> 32);
        // A reader told earlier in the batch may have ended this watch, or another; the turn's
        // end is no watch's.
        if (token < watches.size() && watches[token].fd >= 0 &&
            watches[token].serial == watchSerial)
            watches[token].reader->readable(
                (ready[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
    }
}
