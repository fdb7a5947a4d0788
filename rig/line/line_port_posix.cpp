// POSIX: every port is an Asio stream descriptor, read with Asio's reads and written in the
// user's non-blocking mode (one write(2)). A read that comes up short has taken everything
// there is; the next one then tries once (one read(2) that finds nothing) and waits.
#include "line/line_port.h"

#include "line/handler_pool.h"
#include "line/serial_port.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

struct LinePort::Platform {
    explicit Platform(boost::asio::io_context &io)
        : stream(io), handlers(boost::asio::use_service<HandlerPool>(io))
    {}

    boost::asio::posix::stream_descriptor stream;
    HandlerPool &handlers; // the waits' memory, re-armed on every batch
    int keptSlave = -1;    // a pseudo-terminal's slave side, held so the master may reopen it
    bool socket = false;   // a network master's, whose end may follow its last bytes unseen
    char buffer[4096];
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

bool nothingMore(const boost::system::error_code &failed)
{
    return failed == boost::asio::error::would_block || failed == boost::asio::error::try_again;
}

} // namespace

LinePort::LinePort(boost::asio::io_context &io, Listener &told)
    : listener(told), platform(new Platform(io))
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
        if (!openPseudoTerminal(pty, error))
            return false;
        const bool reopening = !servedPath.empty();
        if (!link.empty() && !pointLink(link, pty.slavePath, reopening, error)) {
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
    boost::system::error_code failed;
    platform->stream.assign(fd, failed);
    if (!failed)
        platform->stream.non_blocking(true, failed);
    if (failed) {
        error = "cannot watch the port: " + failed.message();
        platform->stream.close(failed);
        ::close(fd);
        if (slave >= 0)
            ::close(slave);
        return false;
    }
    platform->keptSlave = slave;
    platform->socket = false;
    servedPath = path;
    ++opened;
    read();
    return true;
}

bool LinePort::adopt(boost::asio::ip::tcp::socket &connected, std::string &error)
{
    // The socket becomes a stream descriptor like every other port, read the same way.
    boost::system::error_code failed;
    const int socket = connected.release(failed);
    if (failed) {
        error = "cannot take its socket: " + failed.message();
        connected.close(failed);
        return false;
    }
    platform->stream.assign(socket, failed);
    if (!failed)
        platform->stream.non_blocking(true, failed);
    if (failed) {
        error = "cannot watch its socket: " + failed.message();
        platform->stream.close(failed);
        ::close(socket);
        return false;
    }
    platform->socket = true;
    ++opened;
    read();
    return true;
}

void LinePort::read()
{
    const unsigned current = opened;
    Platform &p = *platform;
    p.stream.async_read_some(
        boost::asio::buffer(p.buffer),
        p.handlers.bind([this, current, &p](const boost::system::error_code &readFailed,
                                            std::size_t size) {
            // Closed, or closed and opened again, since: the read was of a port now gone.
            if (current != opened || readFailed == boost::asio::error::operation_aborted)
                return;
            boost::system::error_code failed = readFailed;
            std::size_t total = 0;
            // A read that does not fill the buffer has taken all there is, but a socket's end of
            // file may have come behind it with no readiness of its own: read that to the end.
            while (!failed && size > 0) {
                listener.received(p.buffer, size);
                total += size;
                if (size < sizeof p.buffer && !p.socket)
                    break;
                size = p.stream.read_some(boost::asio::buffer(p.buffer), failed);
            }
            if (failed && !nothingMore(failed)) {
                ++opened; // read no more
                listener.gone(failed == boost::asio::error::eof ? "end of file" : failed.message());
                return;
            }
            if (total > 0)
                listener.arrived();
            // The listener may have closed the port, or closed and opened it again.
            if (current == opened)
                read();
        }));
}

bool LinePort::write(const std::string &bytes)
{
    // The descriptor is non-blocking: a full channel takes less, or nothing.
    boost::system::error_code failed;
    const std::size_t written = platform->stream.write_some(boost::asio::buffer(bytes), failed);
    return !failed && written == bytes.size();
}

void LinePort::close() noexcept
{
    ++opened;
    boost::system::error_code ignored;
    platform->stream.close(ignored);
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
    return platform->stream.is_open();
}
