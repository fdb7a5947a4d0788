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
    // Runs one command line. Its text form is the answer; a blank line gets none.
    typedef std::function<ControlResult(const std::string &line)> Runner;
    // Runs its argument once the commands run so far are done (Rig::whenSettled): an answer
    // goes out then, and the client's next line is read after it.
    typedef std::function<void(std::function<void()>)> Settled;

    ControlServer(boost::asio::io_context &io, Runner run, Settled settled, const JsonLines &json);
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
    Settled settled;
    const JsonLines &json;
    ControlProtocol::acceptor acceptor;
    boost::asio::steady_timer retry;      // accepting again once descriptors may be free
    std::shared_ptr<std::size_t> clients; // connected now; each client holds it too
    std::string socketPath;
    std::string token; // what a client's first line must be; empty: none asked
    std::unique_ptr<Platform> platform;
};

#endif
