#include "line/line_port.h"

#include "line/serial_port.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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
    : listener(told), readiness(boost::asio::use_service<Readiness>(io))
{}

bool LinePort::open(const std::string &link, const std::string &device, long baud,
                    std::string &error)
{
    int fd = -1;
    if (device.empty()) {
        PseudoTerminal pty;
        if (!openPseudoTerminal(pty, error))
            return false;
        const bool reopening = !servedPath.empty();
        if (!link.empty() && !pointLink(link, pty.slavePath, reopening, error)) {
            ::close(pty.slaveFd);
            ::close(pty.masterFd);
            return false;
        }
        fd = pty.masterFd;
        keptSlave = pty.slaveFd;
        servedPath = pty.slavePath;
    } else {
        fd = openSerialPort(device, baud, error);
        if (fd < 0)
            return false;
        servedPath = device;
    }
    watchToken = readiness.watch(fd, *this);
    if (watchToken < 0) {
        error = std::string("cannot watch the port: ") + std::strerror(errno);
        ::close(fd);
        if (keptSlave >= 0)
            ::close(keptSlave);
        keptSlave = -1;
        return false;
    }
    port = fd;
    return true;
}

bool LinePort::adopt(boost::asio::ip::tcp::socket &connected, std::string &error)
{
    // The descriptor leaves Asio for the readiness set, like every other port.
    boost::system::error_code failed;
    const int socket = connected.release(failed);
    if (failed) {
        error = "cannot take its socket: " + failed.message();
        connected.close(failed);
        return false;
    }
    // Read until a read comes up short, as the edge-triggered readiness needs.
    const int flags = fcntl(socket, F_GETFL);
    watchToken = flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0
                     ? -1
                     : readiness.watch(socket, *this);
    if (watchToken < 0) {
        error = std::string("cannot watch its socket: ") + std::strerror(errno);
        ::close(socket);
        return false;
    }
    port = socket;
    return true;
}

void LinePort::readable(bool hungUp)
{
    std::size_t total = 0;
    ssize_t size;
    // A read that does not fill the buffer has taken all there is: one read per chunk. Once
    // the far end has gone, on to the end of file that came with the last bytes.
    for (;;) {
        size = ::read(port, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR)
            continue;
        if (size > 0) {
            listener.received(buffer, static_cast<std::size_t>(size));
            total += static_cast<std::size_t>(size);
        }
        if (size <= 0 || (size != static_cast<ssize_t>(sizeof buffer) && !hungUp))
            break;
    }
    if (size == 0 || (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        const std::string reason = size == 0 ? "end of file" : std::strerror(errno);
        readiness.forget(watchToken);
        watchToken = -1;
        listener.gone(reason);
        return;
    }
    if (total > 0)
        listener.arrived();
}

bool LinePort::write(const std::string &bytes)
{
    // The descriptor is non-blocking: a full channel takes less, or nothing.
    return ::write(port, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void LinePort::close() noexcept
{
    readiness.forget(watchToken);
    watchToken = -1;
    if (port >= 0)
        ::close(port);
    port = -1;
    if (keptSlave >= 0)
        ::close(keptSlave);
    keptSlave = -1;
}

void LinePort::removeLink(const std::string &link) const
{
    if (linkPointsAt(link, servedPath))
        unlink(link.c_str());
}

bool LinePort::isOpen() const
{
    return port >= 0;
}
