// A line served on TCP, as a serial device server gives one: raw bytes, or RFC 2217 (telnet
// with remote serial settings, which the rig compares with the instrument's own). One master
// at a time, as on a serial port: another that connects meanwhile is refused, and a master
// that disconnects has closed the port.
#ifndef TESMORA_NETWORK_LINE_H
#define TESMORA_NETWORK_LINE_H

#include "line/com_port_settings.h"
#include "line/telnet_com_port.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>

struct NetworkEndpoint {
    enum Protocol { None, Raw, Rfc2217 };
    Protocol protocol = None; // None: not a network line
    std::string address = "127.0.0.1";
    int port = 0; // 0: a free one
    bool allowRemote = false;
};

// Parses "[ADDRESS:]PORT" into `endpoint`; false with the reason.
bool parseNetworkEndpoint(const std::string &text, NetworkEndpoint &endpoint, std::string &error);

class NetworkLine
{
public:
    // A master connected: its socket, for the handler to take (move from).
    typedef std::function<void(boost::asio::ip::tcp::socket &socket)> MasterHandler;
    // Something the traffic log and the event stream should tell; a warning starts so.
    typedef std::function<void(const std::string &text)> NoteHandler;

    NetworkLine(const boost::asio::any_io_executor &executor, const NetworkEndpoint &endpoint,
                const ComPortSettings &line, MasterHandler onMaster, NoteHandler onNote);
    ~NetworkLine();
    NetworkLine(const NetworkLine &) = delete;
    NetworkLine &operator=(const NetworkLine &) = delete;

    // Listens and takes masters from now on; false with the reason.
    bool listen(std::string &error);
    // Unplugged, the master has gone and the listener is closed (a connect is refused) until
    // plugged in again, on the same port; false with the reason when it cannot listen again.
    void unplug();
    bool plugIn(std::string &error);
    bool plugged() const { return pluggedIn; }
    // The connected master has gone: it closed the port.
    void masterGone();

    // The master's bytes: the data they carry go to `data`, what must go back at once to
    // `answer`.
    void receive(const char *bytes, std::size_t size, std::string &data, std::string &answer);
    // `data` as it goes to the master.
    std::string toWire(const std::string &data) const;
    // What tells an RFC 2217 master, before an unplug closes its connection, that the modem
    // lines have dropped ("" on a raw line, or when its mask hides them).
    std::string modemLinesDropped();

    // socket://ADDRESS:PORT or rfc2217://ADDRESS:PORT, as pyserial's serial_for_url takes it.
    const std::string &url() const { return served; }
    NetworkEndpoint::Protocol protocol() const { return endpoint.protocol; }
    // The connected master's address and port, or "".
    const std::string &master() const { return connected; }
    // RFC 2217: what the master has set (the instrument's settings until it does).
    const ComPortSettings &masterSettings() const;
    const ComPortSettings &lineSettings() const { return line; }
    // The mismatch warning in force, or "".
    const std::string &warning() const { return mismatch; }

private:
    void accept();
    void checkSettings();

    NetworkEndpoint endpoint;
    const ComPortSettings line;
    MasterHandler onMaster;
    NoteHandler onNote;
    boost::asio::ip::tcp::acceptor acceptor;
    std::string served;
    bool pluggedIn = false;
    std::string connected;
    std::unique_ptr<TelnetComPort> telnet; // RFC 2217, for the connected master
    std::string mismatch;
};

#endif
