// Control commands on the rig's event loop: from stdin (answers on stdout) and from clients of
// a Unix socket that only the owner may connect to (answers back to the client), each line in
// the text form or as JSON (rig/json_lines.h). Windows has no Unix socket on every version the
// rig runs on: there it listens on a loopback TCP port and writes the port and a token into the
// file named; a client's first line is the token (control_server_windows.cpp).
#ifndef TESMORA_CONTROL_SERVER_H
#define TESMORA_CONTROL_SERVER_H

#include "core/control_result.h"
#include "rig/json_lines.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#if defined(_WIN32)
#include <boost/asio/ip/tcp.hpp>
typedef boost::asio::ip::tcp ControlProtocol;
#else
#include <boost/asio/local/stream_protocol.hpp>
typedef boost::asio::local::stream_protocol ControlProtocol;
#endif

#include <functional>
#include <memory>
#include <string>

class ControlServer
{
public:
    // Runs one command line and answers it, at once or once it is done; its text form is the
    // answer (a blank line gets none). A client's next line is read once its answer is out.
    typedef ControlRunner Runner;

    ControlServer(boost::asio::io_context &io, Runner run, const JsonLines &json);
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Listens at `path`, replacing a socket left by an earlier run but no other file, and
    // refusing one that another rig still serves. At the end removes the socket it made, if
    // it is still there. On Windows `path` is a file that gets "127.0.0.1 PORT TOKEN".
    bool listen(const std::string &path, std::string &error);
    // Takes commands from stdin too, when it is something the loop can wait on (a terminal
    // or a pipe); at its end serving goes on without it.
    void takeStdin();

private:
    struct Platform; // the socket's identity and stdin, the platform's way

    void accept();

    Runner run;
    const JsonLines &json;
    ControlProtocol::acceptor acceptor;
    boost::asio::steady_timer retry;      // accepting again once descriptors may be free
    std::shared_ptr<std::size_t> clients; // connected now; each client holds it too
    std::string socketPath;
    std::string token; // what a client's first line must be; empty: none asked
    std::unique_ptr<Platform> platform;
};

#endif
