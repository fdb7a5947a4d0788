#include "line/pty_openings_posix.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

boost::asio::io_context::id PtyOpenings::id;

PtyOpenings::PtyOpenings(boost::asio::io_context &io)
    : boost::asio::io_context::service(io), ports(boost::asio::use_service<PortSet>(io))
{}

PtyOpenings::~PtyOpenings()
{
    ports.forget(portToken);
    if (fd >= 0)
        ::close(fd);
}

int PtyOpenings::watch(const std::string &path, Watcher &watcher)
{
    if (fd < 0) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return -1;
        portToken = ports.watch(fd, *this);
        if (portToken < 0) {
            const int failure = errno;
            ::close(fd);
            fd = -1;
            errno = failure;
            return -1;
        }
    }
    const int token = inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_CLOSE);
    if (token >= 0)
        watched[token] = Watched{&watcher, 0};
    return token;
}

void PtyOpenings::forget(int token) noexcept
{
    if (token < 0 || watched.erase(token) == 0)
        return;
    inotify_rm_watch(fd, token);
}

void PtyOpenings::readable(bool)
{
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t size = ::read(fd, events, sizeof events);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            return;
        for (ssize_t at = 0; at < size;) {
            const inotify_event &event = *reinterpret_cast<const inotify_event *>(events + at);
            at += static_cast<ssize_t>(sizeof event + event.len);
            const auto found = watched.find(event.wd);
            if (found == watched.end())
                continue; // forgotten, or the watch's own end (IN_IGNORED)
            Watched &w = found->second;
            const bool opening = (event.mask & IN_OPEN) != 0;
            if (!opening && !(event.mask & IN_CLOSE))
                continue;
            if (!opening && w.open == 0)
                continue; // a close of an open from before the watch
            w.open = opening ? w.open + 1 : w.open - 1;
            // The watcher may forget its watch (and `w`) while it is told.
            w.watcher->opensChanged(w.open, opening);
        }
    }
}
