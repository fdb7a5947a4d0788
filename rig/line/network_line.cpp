/*
 * Serves a serial line to one TCP master at a time. listen opens the acceptor and starts a chain
 * in which an accept, unless aborted, starts the next; the first master's socket goes to onMaster,
 * receive then decodes the bytes it sends, and toWire encodes those going back. The connected
 * string marks the port as taken until masterGone clears it, and telnet exists only while an RFC
 * 2217 master is connected. Connecting, receiving over telnet and leaving each end in
 * checkSettings, which tells changes of the mismatch warning.
 */
#include "line/network_line.h"

#include "core/number_grammar.h"

namespace asio = boost::asio;
using asio::ip::tcp;

bool parseNetworkEndpoint(const std::string &text, NetworkEndpoint &endpoint, std::string &error)
{
    // The last colon splits the text, so "[::1]:5000" gives "[::1]" and 5000; "5000" alone means
    // loopback, and ":5000" fails for its empty address. On failure the endpoint is left as it
    // was.
    const std::string::size_type colon = text.rfind(':');
    const std::string address = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    std::int64_t number = 0;
    if (!parseWholeNumber(port, number) || number < 0 || number > 65535 || address.empty()) {
        error = "takes [ADDRESS:]PORT with PORT 0 to 65535, not \"" + text + "\"";
        return false;
    }
    endpoint.address = address;
    endpoint.port = static_cast<int>(number);
    return true;
}

NetworkLine::NetworkLine(const asio::any_io_executor &executor, const NetworkEndpoint &where,
                         const ComPortSettings &lineSettings, MasterHandler masterHandler,
                         NoteHandler noteHandler)
    : endpoint(where), line(lineSettings), onMaster(masterHandler), onNote(noteHandler),
      acceptor(executor)
{}

NetworkLine::~NetworkLine()
{
    boost::system::error_code ignored;
    acceptor.close(ignored);
}

bool NetworkLine::listen(std::string &error)
{
    // make_address takes an IPv6 address without its brackets, so "[::1]" becomes "::1" here; no
    // name but localhost is resolved.
    const bool bracketed = endpoint.address.size() > 2 && endpoint.address.front() == '[' &&
                           endpoint.address.back() == ']';
    const std::string name = endpoint.address == "localhost" ? "127.0.0.1"
                             : bracketed ? endpoint.address.substr(1, endpoint.address.size() - 2)
                                         : endpoint.address;
    boost::system::error_code failure;
    const asio::ip::address ip = asio::ip::make_address(name, failure);
    if (failure) {
        error = "line address \"" + endpoint.address + "\" is not an IP address";
        return false;
    }
    if (!ip.is_loopback() && !endpoint.allowRemote) {
        error = "line address " + name +
                " is not loopback: anyone who reaches it can talk to the instrument; add "
                "--line-allow-remote to mean it";
        return false;
    }
    const tcp::endpoint local(ip, static_cast<unsigned short>(endpoint.port));
    acceptor.open(local.protocol(), failure);
    // Each step runs only if those before it succeeded, so failure still holds the first error
    // when it is tested.
    if (!failure)
        acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
    if (!failure)
        acceptor.bind(local, failure);
    if (!failure)
        acceptor.listen(asio::socket_base::max_listen_connections, failure);
    if (failure) {
        error = "cannot listen on " + name + " port " + std::to_string(endpoint.port) + ": " +
                failure.message();
        // Closed after the message is built, as close overwrites failure; a later listen can then
        // open the acceptor afresh.
        acceptor.close(failure);
        return false;
    }
    // An IPv6 host gets its brackets back, or its own colons would run into the port's.
    const std::string host = ip.is_v6() ? "[" + name + "]" : name;
    // Plugged in again after an unplug, on the same port.
    endpoint.port = acceptor.local_endpoint().port();
    served = std::string(endpoint.protocol == NetworkEndpoint::Rfc2217 ? "rfc2217" : "socket") +
             "://" + host + ":" + std::to_string(endpoint.port);
    pluggedIn = true;
    accept();
    return true;
}

void NetworkLine::accept()
{
    acceptor.async_accept([this](const boost::system::error_code &failed, tcp::socket socket) {
        // Closing the acceptor ends the pending accept this way; returning before any member is
        // used also ends the chain.
        if (failed == asio::error::operation_aborted)
            return;
        if (!failed) {
            boost::system::error_code unknown;
            const tcp::endpoint peer = socket.remote_endpoint(unknown);
            const std::string who =
                unknown ? "a master"
                        : peer.address().to_string() + ":" + std::to_string(peer.port());
            if (!connected.empty()) {
                // Accepted only to be closed: the master sees the port refuse it.
                onNote("refused " + who + ": the port is open by " + connected);
                socket.close(unknown);
            } else {
                connected = who;
                // Made before checkSettings, which reads the master's settings from it, and new
                // for each master, so nothing carries over from the last one.
                if (endpoint.protocol == NetworkEndpoint::Rfc2217)
                    telnet.reset(new TelnetComPort(line));
                onNote("master " + who + " opened the port");
                checkSettings();
                boost::system::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                onMaster(socket);
            }
        }
        // Reached after a refusal or a failed accept too, so that one bad connection does not stop
        // the listening.
        accept();
    });
}

bool NetworkLine::plugIn(std::string &error)
{
    // An endpoint that began with port 0 now holds the port the system gave, so this binds that
    // same number.
    return listen(error);
}

void NetworkLine::unplug()
{
    // The listener closes, so that a master's connect is refused as by a device server that
    // is off; the socket the master has goes with the port.
    pluggedIn = false;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    masterGone();
}

void NetworkLine::masterGone()
{
    // Makes a second call harmless, as when a master's connection ends after unplug has already
    // let it go.
    if (connected.empty())
        return;
    // Told before the name it quotes is cleared.
    onNote("master " + connected + " closed the port");
    connected.clear();
    telnet.reset();
    checkSettings();
}

void NetworkLine::receive(const char *bytes, std::size_t size, std::string &data,
                          std::string &answer)
{
    // On a raw line the bytes are the data, and answer is left untouched.
    if (!telnet) {
        data.append(bytes, size);
        return;
    }
    std::vector<std::string> notes;
    telnet->receive(bytes, size, data, answer, notes);
    for (const std::string &text : notes)
        onNote(text);
    // The bytes just decoded may have changed the master's settings.
    checkSettings();
}

std::string NetworkLine::toWire(const std::string &data) const
{
    return telnet ? TelnetComPort::escape(data) : data;
}

std::string NetworkLine::modemLinesDropped()
{
    std::string notice;
    if (telnet)
        telnet->dropModemLines(notice);
    return notice;
}

const ComPortSettings &NetworkLine::masterSettings() const
{
    return telnet ? telnet->settings() : line;
}

void NetworkLine::checkSettings()
{
    const ComPortSettings &master = masterSettings();
    const std::string now = settingsWarning(master, line);
    // Compared as text, so a warning is told once, not on every chunk received; if one mismatch
    // turns into another, only the new warning is told.
    if (now == mismatch)
        return;
    if (now.empty())
        onNote(settingsMatchAgain(line));
    mismatch = now;
    if (!now.empty())
        onNote(now);
}
