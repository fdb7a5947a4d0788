#include "line/port_set_posix.h"

#include "line/handler_pool.h"
#include "line/idle_gaps.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/epoll.h>
#include <sys/prctl.h>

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
// How long a turn whose gaps are all told waits on for a master's next chunk: a master that
// asks again as soon as it has its answer (the turnaround of a test's master is tens of
// microseconds) is then served in the same turn, without Asio's wait and re-arm.
const std::chrono::milliseconds lingerLimit(1);

// The set's ready ports, waiting up to `timeout` for one.
int waitReady(int set, epoll_event *ready, nanoseconds timeout)
{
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

} // namespace

PortSet::PortSet(boost::asio::io_context &io)
    : boost::asio::io_context::service(io), set(io, newSet()),
      handlers(boost::asio::use_service<HandlerPool>(io)),
      gaps(boost::asio::use_service<IdleGaps>(io))
{
    // The set's timed waits end the gaps: with the thread's default slack (50 us) each would
    // end that much late, where a timerfd ends on time. The set is made on the loop's thread.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    await();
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
    for (;;) {
        const int n = waitReady(set.native_handle(), ready, timeout);
        if (lingered && n <= 0)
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
            timeout = std::max(nanoseconds(next - now), nanoseconds(1));
        } else if (takes && lingering) {
            timeout = std::min(nanoseconds(taking - now), nanoseconds(lingerLimit));
            lingered = true;
        } else {
            break;
        }
    }
    lastTurnEnd = std::chrono::steady_clock::now();
}

void PortSet::tell(const epoll_event *ready, int n)
{
    for (int i = 0; i < n; ++i) {
        const std::uint64_t data = ready[i].data.u64;
        const std::size_t token = static_cast<std::uint32_t>(data);
        const std::uint32_t watchSerial = static_cast<std::uint32_t>(data >> 32);
        // A reader told earlier in the batch may have ended this watch, or another.
        if (token < watches.size() && watches[token].fd >= 0 &&
            watches[token].serial == watchSerial)
            watches[token].reader->readable(
                (ready[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
    }
}
