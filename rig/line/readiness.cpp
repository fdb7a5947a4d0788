#include "line/readiness.h"

#include <cerrno>
#include <cstdio>
#include <sys/epoll.h>
#include <unistd.h>

boost::asio::io_context::id Readiness::id;

Readiness::Readiness(boost::asio::io_context &io)
    : boost::asio::io_context::service(io), handlers(boost::asio::use_service<HandlerPool>(io)),
      set(epoll_create1(EPOLL_CLOEXEC)), setDescriptor(io)
{
    if (set < 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "epoll_create1");
    setDescriptor.assign(set);
}

Readiness::~Readiness() {}

void Readiness::shutdown()
{
    boost::system::error_code ignored;
    setDescriptor.close(ignored);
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
    w = Watch{fd, ++serial, &reader};
    epoll_event interest = {};
    interest.events = EPOLLIN | EPOLLET;
    interest.data.u64 = static_cast<std::uint64_t>(w.serial) << 32 | static_cast<unsigned>(token);
    if (epoll_ctl(set, EPOLL_CTL_ADD, fd, &interest) != 0) {
        const int failure = errno;
        w = Watch{-1, 0, nullptr};
        freeTokens.push_back(token);
        errno = failure;
        return -1;
    }
    ++watching;
    if (!waiting)
        wait();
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
    --watching;
}

void Readiness::wait()
{
    waiting = true;
    setDescriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                             handlers.bind([this](const boost::system::error_code &failed) {
                                 waiting = false;
                                 if (failed)
                                     return;
                                 dispatch();
                                 if (watching > 0 && !waiting)
                                     wait();
                             }));
}

void Readiness::dispatch()
{
    epoll_event ready[256];
    int n;
    do {
        n = epoll_wait(set, ready, 256, 0);
        for (int i = 0; i < n; ++i) {
            const std::size_t token = static_cast<std::uint32_t>(ready[i].data.u64);
            const std::uint32_t watchSerial = static_cast<std::uint32_t>(ready[i].data.u64 >> 32);
            // A reader told earlier in the batch may have ended this watch, or another.
            if (token < watches.size() && watches[token].fd >= 0 &&
                watches[token].serial == watchSerial)
                watches[token].reader->readable();
        }
    } while (n == 256 || (n < 0 && errno == EINTR));
}
