// The line to the real unit behind a proxied instrument: a serial device (a pseudo-terminal's
// slave side serves as one) or a TCP connection to a serial device server, at the instrument's
// line settings (a server on rfc2217:// is told them as the connection opens). It tells its
// listener of every byte the unit sends; a line that is lost (a USB adapter pulled, the server
// gone) is opened again every so often until it is back, each change told, and nothing of it ends
// the rig.
#ifndef TESMORA_UPSTREAM_LINE_H
#define TESMORA_UPSTREAM_LINE_H

#include "line/line_port.h"
#include "line/telnet_com_port.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where the unit is: `upstream=` as a user writes it.
struct UpstreamAddress {
    enum Kind { Device, Socket, Rfc2217 };
    Kind kind = Device;
    std::string device; // a serial device: /dev/ttyUSB0, COM3
    std::string host;   // socket://HOST:PORT or rfc2217://HOST:PORT
    int port = 0;
    std::string text; // as given
};

// Parses "/dev/ttyUSB0", "COM3", "socket://HOST:PORT" or "rfc2217://HOST:PORT"; false with the
// reason.
bool parseUpstream(const std::string &text, UpstreamAddress &address, std::string &error);

class UpstreamLine final : private LinePort::Listener
{
public:
    class Listener
    {
    public:
        // The unit's bytes of one read; then that a batch of reads has ended.
        virtual void unitBytes(const char *bytes, std::size_t size) = 0;
        virtual void unitArrived() = 0;
        // "connected to ...", "lost: ...", "reconnected to ...".
        virtual void unitLine(const std::string &text) = 0;

    protected:
        ~Listener() {}
    };

    UpstreamLine(boost::asio::io_context &io, const UpstreamAddress &address, long baud,
                 Listener &listener);
    UpstreamLine(const UpstreamLine &) = delete;
    UpstreamLine &operator=(const UpstreamLine &) = delete;

    // Opens the line at once; false with the reason (the rig then does not start).
    bool open(std::string &error);
    // Sends the master's bytes to the unit as they are; while the line is lost they are lost.
    void write(const char *bytes, std::size_t size);

    bool connected() const { return port.isOpen(); }
    std::uint64_t bytesToUnit() const { return toUnit; }
    std::uint64_t bytesFromUnit() const { return fromUnit; }
    const std::string &lastError() const { return error; }
    const UpstreamAddress &address() const { return where; }

private:
    void received(const char *bytes, std::size_t size) override;
    void arrived() override;
    void gone(const std::string &reason) override;
    bool openNow(std::string &reason);
    // A connection's outcome: the unit's line, once adopted (and told the settings).
    bool adoptConnection(const boost::system::error_code &failed, std::string &reason);
    void reopened(bool back, const std::string &reason);
    void retryLater();
    void lost(const std::string &reason);

    UpstreamAddress where;
    long baud;
    Listener &listener;
    boost::asio::io_context &io;
    LinePort port;
    boost::asio::ip::tcp::socket socket;
    std::vector<boost::asio::ip::tcp::endpoint> endpoints; // resolved once, as the rig starts
    boost::asio::steady_timer retry;
    std::unique_ptr<TelnetComPort> telnet; // rfc2217://, for the connection open
    std::uint64_t toUnit = 0;
    std::uint64_t fromUnit = 0;
    std::string error;
};

#endif
