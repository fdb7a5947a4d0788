// Windows: COM ports and network masters' sockets; there are no pseudo-terminals, hence no
// links.
#include "line/line_port.h"

#include "line/serial_port.h"

#include <boost/asio/write.hpp>

LinePort::LinePort(boost::asio::io_context &io, Listener &told)
    : listener(told), stream(io), master(io)
{}

bool LinePort::open(const std::string &, const std::string &device, long baud, std::string &error)
{
    if (device.empty()) {
        error = "this Windows build serves COM ports only (serial=COMn); there are no "
                "pseudo-terminals";
        return false;
    }
    if (!openComPort(stream, device, baud, error))
        return false;
    servedPath = device;
    ++opened;
    read();
    return true;
}

bool LinePort::adopt(boost::asio::ip::tcp::socket &connected, std::string &)
{
    master = std::move(connected);
    ++opened;
    read();
    return true;
}

void LinePort::read()
{
    const unsigned current = opened;
    auto done = [this, current](const boost::system::error_code &failed, std::size_t size) {
        if (current != opened || !isOpen() || failed == boost::asio::error::operation_aborted)
            return;
        if (failed) {
            listener.gone(failed.message());
            return;
        }
        listener.received(buffer, size);
        listener.arrived();
        // The listener may have closed the port, or closed and opened it again.
        if (current == opened && isOpen())
            read();
    };
    if (master.is_open())
        master.async_read_some(boost::asio::buffer(buffer), done);
    else
        stream.async_read_some(boost::asio::buffer(buffer), done);
}

bool LinePort::write(const std::string &bytes)
{
    boost::system::error_code failed;
    if (master.is_open())
        boost::asio::write(master, boost::asio::buffer(bytes), failed);
    else
        boost::asio::write(stream, boost::asio::buffer(bytes), failed);
    return !failed;
}

void LinePort::close() noexcept
{
    // Cancelled first: closing with a read pending would end it with an error, not as aborted.
    boost::system::error_code ignored;
    stream.cancel(ignored);
    stream.close(ignored);
    master.cancel(ignored);
    master.close(ignored);
}

void LinePort::removeLink(const std::string &) const {}

bool LinePort::isOpen() const
{
    return stream.is_open() || master.is_open();
}
