#include "line/port_set_posix.h"

#include "line/handler_pool.h"

#include <cerrno>
#include <sys/epoll.h>

boost::asio::io_context::id PortSet::id;

namespace {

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
      handlers(boost::asio::use_service<HandlerPool>(io))
{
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
    epoll_event ready[256];
    const int n = epoll_wait(set.native_handle(), ready, 256, 0);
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
