// What a channel serves on, opened, read, written and closed the platform's way, each in its
// own file behind this one class: line_port_posix.cpp (a new pseudo-terminal with its link, a
// serial device or a network master's socket, each an Asio stream descriptor waited on for
// readability and read until it has nothing more) and line_port_windows.cpp (a COM port through
// Asio's serial port, or a network master's socket, with overlapped reads). Either way Asio's
// loop tells the port, on the thread that runs the loop, and nothing else reads it.
#ifndef TESMORA_LINE_PORT_H
#define TESMORA_LINE_PORT_H

#include "line/com_port_settings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <string>

class LinePort final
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
        // A pseudo-terminal's slave side was opened (`opening`) or closed by someone other
        // than the rig, `open` opens being left. Only a served terminal's listener asks.
        virtual void opensChanged(std::size_t /*open*/, bool /*opening*/) {}

    protected:
        ~Listener() {}
    };

    LinePort(boost::asio::io_context &io, Listener &listener);
    ~LinePort();
    LinePort(const LinePort &) = delete;
    LinePort &operator=(const LinePort &) = delete;

    // Opens `device` at `baud`, or without a device a new pseudo-terminal with `link` (if any)
    // pointed at it, replacing the link of an earlier open atomically; then reads. False with
    // the reason.
    bool open(const std::string &link, const std::string &device, long baud, std::string &error);
    // Takes a connected master's socket as the port and reads it. False with the reason (the
    // socket closed).
    bool adopt(boost::asio::ip::tcp::socket &socket, std::string &error);
    // Writes `bytes` without waiting for a master that does not read: how many of them the
    // line took (fewer, or none, when its buffer is full).
    std::size_t write(const std::string &bytes);
    // Closes the port; nothing more is read from it, not even what the loop has already seen.
    void close() noexcept;
    // Removes `link` if it still points at this port.
    void removeLink(const std::string &link) const;

    bool isOpen() const;
    // The line settings the master has set on the pseudo-terminal, and the cooked modes it
    // has left on ("onlcr echo icanon", or ""); false for a device or a socket, while closed,
    // and on Windows, which has no pseudo-terminals. Cheap: the slave side's descriptor is
    // held already, and every descriptor of it shares its termios.
    bool masterSettings(ComPortSettings &settings, std::string &cooked) const;
    // Ends the exclusive use (TIOCEXCL) a master left on the pseudo-terminal, which would
    // refuse every later open but root's; true when there was one.
    bool releaseExclusive();
    // What the master opens: the pseudo-terminal's slave side or the device.
    const std::string &path() const { return servedPath; }

private:
    struct Platform; // the platform's descriptors and buffer, and its way of reading

    Listener &listener;
    std::string servedPath;
    std::unique_ptr<Platform> platform;
    unsigned opened = 0; // counts opens and closes, so that a read of an earlier one stops
};

#endif
