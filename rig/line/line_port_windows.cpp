// Windows: COM ports and network masters' sockets, read with overlapped reads on the loop's
// completion port (a read completes once bytes have come); there are no pseudo-terminals,
// hence no links.
#include "line/line_port.h"

#include "line/serial_port.h"

#include <boost/asio/serial_port.hpp>
#include <boost/asio/write.hpp>

struct LinePort::Platform {
    explicit Platform(boost::asio::io_context &io) : stream(io), master(io) {}

    // Reads `port`, opened last, once bytes come.
    void read(LinePort &port);

    boost::asio::serial_port stream;
    boost::asio::ip::tcp::socket master; // a network line's master, while one is connected
    char buffer[4096];
};

LinePort::LinePort(boost::asio::io_context &io, Listener &told)
    : listener(told), platform(new Platform(io))
{}

LinePort::~LinePort()
{
    close();
}

bool LinePort::open(const std::string &, const std::string &device, long baud, std::string &error)
{
    if (device.empty()) {
        error = "this Windows build serves COM ports only (serial=COMn); there are no "
                "pseudo-terminals";
        return false;
    }
    if (!openComPort(platform->stream, device, baud, error))
        return false;
    servedPath = device;
    ++opened;
    platform->read(*this);
    return true;
}

bool LinePort::adopt(boost::asio::ip::tcp::socket &connected, std::string &)
{
    platform->master = std::move(connected);
    ++opened;
    platform->read(*this);
    return true;
}

void LinePort::Platform::read(LinePort &port)
{
    const unsigned current = port.opened;
    auto done = [this, &port, current](const boost::system::error_code &failed, std::size_t size) {
        if (current != port.opened || failed == boost::asio::error::operation_aborted)
            return;
        if (failed) {
            ++port.opened; // read no more
            port.listener.gone(failed.message());
            return;
        }
        port.listener.received(buffer, size);
        port.listener.arrived();
        // The listener may have closed the port, or closed and opened it again.
        if (current == port.opened)
            read(port);
    };
    if (master.is_open())
        master.async_read_some(boost::asio::buffer(buffer), done);
    else
        stream.async_read_some(boost::asio::buffer(buffer), done);
}

std::size_t LinePort::write(const std::string &bytes)
{
    boost::system::error_code failed;
    if (platform->master.is_open())
        return boost::asio::write(platform->master, boost::asio::buffer(bytes), failed);
    return boost::asio::write(platform->stream, boost::asio::buffer(bytes), failed);
}

void LinePort::close() noexcept
{
    ++opened;
    // Cancelled first: closing with a read pending would end it with an error, not as aborted.
    boost::system::error_code ignored;
    platform->stream.cancel(ignored);
    platform->stream.close(ignored);
    platform->master.cancel(ignored);
    platform->master.close(ignored);
}

void LinePort::removeLink(const std::string &) const {}

bool LinePort::isOpen() const
{
    return platform->stream.is_open() || platform->master.is_open();
}

bool LinePort::masterSettings(ComPortSettings &, std::string &) const
{
    return false;
}

bool LinePort::releaseExclusive()
{
    return false;
}
