// POSIX: every port (a pseudo-terminal's master side, a serial device, a network master's
// socket) is a non-blocking descriptor in the ports' epoll set (PortSet), read with read(2) and
// written with write(2), one each per chunk.
#include "line/line_port.h"

#include "line/port_set_posix.h"
#include "line/pty_openings_posix.h"
#include "line/serial_port.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

struct LinePort::Platform final : PortSet::Reader, PtyOpenings::Watcher {
    Platform(boost::asio::io_context &io, LinePort &served)
        : ports(boost::asio::use_service<PortSet>(io)),
          openings(boost::asio::use_service<PtyOpenings>(io)), port(served)
    {}
    void readable(bool hungUp) override;
    void opensChanged(std::size_t open, bool opening) override
    {
        port.listener.opensChanged(open, opening);
    }

    PortSet &ports;        // the loop's, shared by every port
    PtyOpenings &openings; // likewise
    LinePort &port;
    int fd = -1;
    int watchToken = -1;
    int keptSlave = -1;  // a pseudo-terminal's slave side, held so the master may reopen it
    int opensToken = -1; // the slave side's opens watched (-1: not, or inotify refused)
};

namespace {

bool linkPointsAt(const std::string &link, const std::string &target)
{
    char current[PATH_MAX];
    const ssize_t n = link.empty() ? -1 : readlink(link.c_str(), current, sizeof current);
    return n > 0 && std::string(current, static_cast<std::size_t>(n)) == target;
}

// Points `link` at `target`, replacing a link of ours atomically (a master polling the path
// never sees it missing), but never any other file.
bool pointLink(const std::string &link, const std::string &target, bool replace, std::string &error)
{
    const std::string fresh = link + ".tesmora-new";
    unlink(fresh.c_str());
    if (symlink(target.c_str(), (replace ? fresh : link).c_str()) != 0 ||
        (replace && rename(fresh.c_str(), link.c_str()) != 0)) {
        error = "cannot make the link " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

LinePort::LinePort(boost::asio::io_context &io, Listener &told)
    : listener(told), platform(new Platform(io, *this))
{}

LinePort::~LinePort()
{
    close();
}

bool LinePort::open(const std::string &link, const std::string &device, long baud,
                    std::string &error)
{
    int fd = -1, slave = -1;
    std::string path;
    if (device.empty()) {
        PseudoTerminal pty;
        if (!openPseudoTerminal(pty, baud, error))
            return false;
        // Plugged in again: the link is replaced while it is still ours; whatever another has
        // put at its path since stays (and the port stays unplugged, with the reason).
        const bool ours = !servedPath.empty() && linkPointsAt(link, servedPath);
        if (!link.empty() && !pointLink(link, pty.slavePath, ours, error)) {
            ::close(pty.slaveFd);
            ::close(pty.masterFd);
            return false;
        }
        fd = pty.masterFd;
        slave = pty.slaveFd;
        path = pty.slavePath;
    } else {
        fd = openSerialPort(device, baud, error);
        if (fd < 0)
            return false;
        path = device;
    }
    platform->watchToken = platform->ports.watch(fd, *platform);
    if (platform->watchToken < 0) {
        error = std::string("cannot watch the port: ") + std::strerror(errno);
        ::close(fd);
        if (slave >= 0)
            ::close(slave);
        return false;
    }
    platform->fd = fd;
    platform->keptSlave = slave;
    // Without inotify the port serves all the same; only its master's opens go untold.
    if (slave >= 0)
        platform->opensToken = platform->openings.watch(path, *platform);
    servedPath = path;
    ++opened;
    return true;
}

bool LinePort::adopt(boost::asio::ip::tcp::socket &connected, std::string &error)
{
    // The descriptor leaves Asio for the ports' set, like every other port.
    boost::system::error_code failed;
    const int socket = connected.release(failed);
    if (failed) {
        error = "cannot take its socket: " + failed.message();
        connected.close(failed);
        return false;
    }
    const int flags = fcntl(socket, F_GETFL);
    platform->watchToken = flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0
                               ? -1
                               : platform->ports.watch(socket, *platform);
    if (platform->watchToken < 0) {
        error = std::string("cannot watch its socket: ") + std::strerror(errno);
        ::close(socket);
        return false;
    }
    platform->fd = socket;
    ++opened;
    return true;
}

void LinePort::Platform::readable(bool hungUp)
{
    const unsigned current = port.opened;
    char *const buffer = ports.readBuffer();
    const ssize_t bufferSize = PortSet::ReadBufferSize;
    std::size_t total = 0;
    ssize_t size;
    // A read that does not fill the buffer has taken all there is: one read per chunk. Once
    // the far end has gone, on to the end of file that came with the last bytes.
    for (;;) {
        size = ::read(fd, buffer, static_cast<std::size_t>(bufferSize));
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            break;
        port.listener.received(buffer, static_cast<std::size_t>(size));
        total += static_cast<std::size_t>(size);
        if (current != port.opened || (size < bufferSize && !hungUp))
            break;
    }
    if (current != port.opened)
        return;
    if (size == 0 || (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        const std::string reason = size == 0 ? "end of file" : std::strerror(errno);
        ports.forget(watchToken);
        watchToken = -1;
        port.listener.gone(reason);
        return;
    }
    if (total > 0)
        port.listener.arrived();
}

std::size_t LinePort::write(const std::string &bytes)
{
    // The descriptor is non-blocking: a full channel takes less, or nothing.
    const ssize_t taken = ::write(platform->fd, bytes.data(), bytes.size());
    return taken > 0 ? static_cast<std::size_t>(taken) : 0;
}

void LinePort::close() noexcept
{
    ++opened;
    platform->ports.forget(platform->watchToken);
    platform->watchToken = -1;
    platform->openings.forget(platform->opensToken);
    platform->opensToken = -1;
    if (platform->fd >= 0)
        ::close(platform->fd);
    platform->fd = -1;
    if (platform->keptSlave >= 0)
        ::close(platform->keptSlave);
    platform->keptSlave = -1;
}

void LinePort::removeLink(const std::string &link) const
{
    if (linkPointsAt(link, servedPath))
        unlink(link.c_str());
}

bool LinePort::isOpen() const
{
    return platform->fd >= 0;
}

bool LinePort::masterSettings(ComPortSettings &settings, std::string &cooked) const
{
    return platform->keptSlave >= 0 && readTerminalSettings(platform->keptSlave, settings, cooked);
}

bool LinePort::releaseExclusive()
{
    int exclusive = 0;
    return platform->keptSlave >= 0 && ioctl(platform->keptSlave, TIOCGEXCL, &exclusive) == 0 &&
           exclusive && ioctl(platform->keptSlave, TIOCNXCL) == 0;
}
