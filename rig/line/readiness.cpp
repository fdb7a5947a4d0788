#include "line/readiness.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

boost::asio::io_context::id Readiness::id;

namespace {

// The two watches of the loop's own; a port's carries a serial from 1 up in its high half.
const std::uint64_t asioMark = 0, wakeMark = 1;

[[noreturn]] void fail(const char *what)
{
    throw boost::system::system_error(errno, boost::system::system_category(), what);
}

// Whether epoll set `fd` holds descriptor `held`, from what the kernel says of the set; a
// file that cannot be opened sets `failure` to why.
bool holds(int fd, int held, int &failure)
{
    const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
    std::FILE *info = std::fopen(path.c_str(), "re");
    if (!info) {
        failure = errno;
        return false;
    }
    bool found = false;
    char line[256];
    int target;
    while (!found && std::fgets(line, sizeof line, info))
        found = std::sscanf(line, "tfd: %d", &target) == 1 && target == held;
    std::fclose(info);
    return found;
}

// Asio keeps its reactor's epoll set to itself: it is the one that holds a descriptor just
// given to Asio.
int findAsioReactor(boost::asio::io_context &io, int own)
{
    int probe[2];
    if (pipe2(probe, O_CLOEXEC) != 0)
        fail("pipe2");
    boost::asio::posix::stream_descriptor given(io, probe[0]);
    int found = -1;
    int failure = 0; // why /proc could not be read, if it could not
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        failure = errno;
    if (fds) {
        while (dirent *entry = readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            char target[64];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (fd == own || n <= 0)
                continue;
            target[n] = '\0';
            if (std::strcmp(target, "anon_inode:[eventpoll]") == 0 &&
                holds(fd, probe[0], failure)) {
                found = fd;
                break;
            }
        }
        closedir(fds);
    }
    boost::system::error_code ignored;
    given.close(ignored);
    ::close(probe[1]);
    if (found < 0) {
        // Out of descriptors, /proc is there but cannot be read: say so, not that it is missing.
        errno = failure ? failure : ENOENT;
        fail("finding Asio's reactor among the process's epoll sets in /proc/self/fd");
    }
    return found;
}

void add(int set, int fd, std::uint32_t events, std::uint64_t data)
{
    epoll_event interest = {};
    interest.events = events;
    interest.data.u64 = data;
    if (epoll_ctl(set, EPOLL_CTL_ADD, fd, &interest) != 0)
        fail("epoll_ctl");
}

} // namespace

Readiness::Readiness(boost::asio::io_context &context)
    : boost::asio::io_context::service(context), io(context), set(epoll_create1(EPOLL_CLOEXEC)),
      wakes(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (set < 0 || wakes < 0) {
        const int failure = errno;
        if (set >= 0)
            ::close(set);
        if (wakes >= 0)
            ::close(wakes);
        errno = failure;
        fail("epoll_create1/eventfd");
    }
    try {
        // Level-triggered: whatever a poll leaves ready wakes the next turn.
        add(set, findAsioReactor(io, set), EPOLLIN, asioMark);
        add(set, wakes, EPOLLIN, wakeMark);
    } catch (...) {
        ::close(set);
        ::close(wakes);
        throw;
    }
}

Readiness::~Readiness()
{
    ::close(set);
    ::close(wakes);
}

int Readiness::watch(int fd, Reader &reader)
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
    if (epoll_ctl(set, EPOLL_CTL_ADD, fd, &interest) != 0) {
        const int failure = errno;
        w = Watch{-1, 0, nullptr};
        freeTokens.push_back(token);
        errno = failure;
        return -1;
    }
    return token;
}

void Readiness::forget(int token) noexcept
{
    if (token < 0 || static_cast<std::size_t>(token) >= watches.size())
        return;
    Watch &w = watches[static_cast<std::size_t>(token)];
    if (w.fd < 0)
        return;
    epoll_ctl(set, EPOLL_CTL_DEL, w.fd, nullptr);
    w = Watch{-1, 0, nullptr};
    freeTokens.push_back(token);
}

void Readiness::run()
{
    // Handlers queued before the loop began wake nothing.
    io.poll();
    while (!io.stopped())
        turn(-1);
}

void Readiness::runOnce(std::chrono::milliseconds timeout)
{
    turn(static_cast<int>(timeout.count()));
}

void Readiness::pollAsioWhile(std::function<bool()> ask)
{
    asioTouched = std::move(ask);
}

void Readiness::wake() noexcept
{
    const std::uint64_t one = 1;
    ssize_t written = ::write(wakes, &one, sizeof one);
    (void)written; // a full counter has woken the loop already
}

void Readiness::turn(int timeoutMs)
{
    epoll_event ready[256];
    const int n = epoll_wait(set, ready, 256, timeoutMs);
    bool asioReady = false;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t data = ready[i].data.u64;
        if (data == asioMark || data == wakeMark) {
            std::uint64_t count;
            if (data == wakeMark && ::read(wakes, &count, sizeof count) < 0)
                continue;
            asioReady = true;
            continue;
        }
        const std::size_t token = static_cast<std::uint32_t>(data);
        const std::uint32_t watchSerial = static_cast<std::uint32_t>(data >> 32);
        // A reader told earlier in the batch may have ended this watch, or another.
        if (token < watches.size() && watches[token].fd >= 0 &&
            watches[token].serial == watchSerial)
            watches[token].reader->readable(
                (ready[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
    }
    if (asioReady || (asioTouched && asioTouched()))
        io.poll();
}
