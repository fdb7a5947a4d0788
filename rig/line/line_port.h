// What a channel serves on, opened, written and closed the platform's way: on POSIX a new
// pseudo-terminal (its link pointed at it) or a serial device; on Windows a COM port. Reading
// is the channel's own, through Asio, the same on both.
#ifndef TESMORA_LINE_PORT_H
#define TESMORA_LINE_PORT_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>

#include <string>

struct LinePort {
    explicit LinePort(boost::asio::io_context &io) : stream(io) {}

    boost::asio::serial_port stream;
    std::string path;   // what the master opens: the pseudo-terminal's slave side or the device
    int keptSlave = -1; // a pseudo-terminal's slave side, held so the master may reopen it
};

// Opens `device` at `baud`, or without a device a new pseudo-terminal with `link` (if any)
// pointed at it, replacing the link of an earlier open atomically. False with the reason.
bool openLinePort(LinePort &port, const std::string &link, const std::string &device, long baud,
                  std::string &error);
// Writes `bytes` whole without waiting for a master that does not read; false when the line
// did not take them.
bool writeToLine(LinePort &port, const std::string &bytes);
// Closes the port, a pending read ending as aborted.
void closeLinePort(LinePort &port) noexcept;
// Removes `link` if it still points at the port's path.
void removeLink(const std::string &link, const LinePort &port);

#endif
