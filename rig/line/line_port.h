// What a channel serves on, opened, read, written and closed the platform's way: on POSIX a new
// pseudo-terminal (its link pointed at it), a serial device or a network master's socket,
// watched from the loop's epoll set (Readiness); on Windows a COM port through Asio's serial
// port, or a network master's socket (overlapped I/O on the loop's completion port, Asio's own
// timeouts: a read returns once bytes have come).
#ifndef TESMORA_LINE_PORT_H
#define TESMORA_LINE_PORT_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <string>

#if defined(_WIN32)
#include <boost/asio/serial_port.hpp>
#else
#include "line/readiness.h"
#endif

class LinePort final
#if !defined(_WIN32)
    : private Readiness::Reader
#endif
{
public:
    // Told, on the loop, of the bytes of each read, then that a batch of reads has ended
    // with bytes; or that the line has reached its end (then the port is no longer read).
    class Listener
    {
    public:
        virtual void received(const char *bytes, std::size_t size) = 0;
        virtual void arrived() = 0;
        virtual void gone(const std::string &reason) = 0;

    protected:
        ~Listener() {}
    };

    LinePort(boost::asio::io_context &io, Listener &listener);
    ~LinePort() { close(); }
    LinePort(const LinePort &) = delete;
    LinePort &operator=(const LinePort &) = delete;

    // Opens `device` at `baud`, or without a device a new pseudo-terminal with `link` (if any)
    // pointed at it, replacing the link of an earlier open atomically; then reads. False with
    // the reason.
    bool open(const std::string &link, const std::string &device, long baud, std::string &error);
    // Takes a connected master's socket as the port and reads it. False with the reason (the
    // socket closed).
    bool adopt(boost::asio::ip::tcp::socket &socket, std::string &error);
    // Writes `bytes` whole without waiting for a master that does not read; false when the
    // line did not take them.
    bool write(const std::string &bytes);
    // Closes the port; nothing more is read from it.
    void close() noexcept;
    // Removes `link` if it still points at this port.
    void removeLink(const std::string &link) const;

    bool isOpen() const;
    // What the master opens: the pseudo-terminal's slave side or the device.
    const std::string &path() const { return servedPath; }

private:
    Listener &listener;
    std::string servedPath;
    char buffer[4096];
#if defined(_WIN32)
    void read();

    boost::asio::serial_port stream;
    boost::asio::ip::tcp::socket master; // a network line's master, while one is connected
    unsigned opened = 0;                 // counts opens, so that a read of an earlier one stops
#else
    void readable(bool hungUp) override;

    Readiness &readiness; // the loop's, shared by every port
    int port = -1;
    int watchToken = -1;
    int keptSlave = -1; // a pseudo-terminal's slave side, held so the master may reopen it
#endif
};

#endif
