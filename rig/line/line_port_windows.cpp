// Windows: COM ports through Asio's serial port (overlapped I/O on the loop's completion port),
// with Asio's own timeouts (a read returns once bytes have come). There are no pseudo-terminals.
#include "line/line_port.h"

#include "line/serial_port.h"

#include <boost/asio/write.hpp>

bool openLinePort(LinePort &port, const std::string &, const std::string &device, long baud,
                  std::string &error)
{
    if (device.empty()) {
        error = "this Windows build serves COM ports only (serial=COMn); there are no "
                "pseudo-terminals";
        return false;
    }
    if (!openComPort(port.stream, device, baud, error))
        return false;
    port.path = device;
    return true;
}

bool writeToLine(LinePort &port, const std::string &bytes)
{
    boost::system::error_code failed;
    boost::asio::write(port.stream, boost::asio::buffer(bytes), failed);
    return !failed;
}

void closeLinePort(LinePort &port) noexcept
{
    // Cancelled first: closing with a read pending would end it with an error, not as aborted.
    boost::system::error_code ignored;
    port.stream.cancel(ignored);
    port.stream.close(ignored);
}

void removeLink(const std::string &, const LinePort &) {}
