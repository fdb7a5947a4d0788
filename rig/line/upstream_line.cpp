#include "line/upstream_line.h"

#include <boost/asio/connect.hpp>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The schemes of a unit behind a serial device server.
struct Scheme {
    const char *prefix;
    UpstreamAddress::Kind kind;
};
const Scheme schemes[] = {
    {"socket://",  UpstreamAddress::Socket },
    {"rfc2217://", UpstreamAddress::Rfc2217},
};
// How often a lost line is tried again: a USB adapter plugged back is found within this.
const std::chrono::milliseconds retryEvery(250);

} // namespace

bool parseUpstream(const std::string &text, UpstreamAddress &address, std::string &error)
{
    address = UpstreamAddress();
    address.text = text;
    if (text.find("://") == std::string::npos) {
        address.device = text;
        return true;
    }
    const std::string given = "upstream= takes a serial device, socket://HOST:PORT or "
                              "rfc2217://HOST:PORT, not \"" +
                              text + "\"";
    const Scheme *scheme = nullptr;
    for (const Scheme &known : schemes)
        if (text.compare(0, std::strlen(known.prefix), known.prefix) == 0)
            scheme = &known;
    if (!scheme) {
        error = given;
        return false;
    }
    const std::string rest = text.substr(std::strlen(scheme->prefix));
    const std::size_t colon = rest.rfind(':');
    char *end = nullptr;
    const long port =
        colon == std::string::npos ? 0 : std::strtol(rest.c_str() + colon + 1, &end, 10);
    if (colon == 0 || colon == std::string::npos || end == rest.c_str() + colon + 1 || *end ||
        port < 1 || port > 65535) {
        error = given;
        return false;
    }
    address.kind = scheme->kind;
    address.host = rest.substr(0, colon);
    address.port = static_cast<int>(port);
    return true;
}

UpstreamLine::UpstreamLine(boost::asio::io_context &context, const UpstreamAddress &address,
                           long lineBaud, Listener &unitListener)
    : where(address), baud(lineBaud), listener(unitListener), io(context), port(context, *this),
      socket(context), retry(context)
{}

bool UpstreamLine::open(std::string &reason)
{
    if (!openNow(reason)) {
        reason = "upstream " + where.text + ": " + reason;
        return false;
    }
    listener.unitLine("connected to " + where.text);
    return true;
}

bool UpstreamLine::openNow(std::string &reason)
{
    if (where.kind == UpstreamAddress::Device)
        return port.open(std::string(), where.device, baud, reason);
    boost::system::error_code failed;
    boost::asio::ip::tcp::resolver resolver(io);
    for (const auto &found : resolver.resolve(where.host, std::to_string(where.port), failed))
        endpoints.push_back(found.endpoint());
    if (!failed)
        boost::asio::connect(socket, endpoints, failed);
    return adoptConnection(failed, reason);
}

bool UpstreamLine::adoptConnection(const boost::system::error_code &failed, std::string &reason)
{
    if (failed) {
        reason = failed.message();
        boost::system::error_code ignored;
        socket.close(ignored);
        return false;
    }
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    if (!port.adopt(socket, reason))
        return false;
    telnet.reset();
    if (where.kind == UpstreamAddress::Rfc2217) {
        ComPortSettings line;
        line.baud = baud;
        telnet.reset(new TelnetComPort(line));
        port.write(TelnetComPort::clientOpening(line));
    }
    return true;
}

void UpstreamLine::write(const char *bytes, std::size_t size)
{
    if (!port.isOpen() || size == 0)
        return;
    const std::string data(bytes, size);
    if (port.write(telnet ? TelnetComPort::escape(data) : data))
        toUnit += size;
    else
        error = "the unit's line did not take " + std::to_string(size) + " bytes";
}

void UpstreamLine::received(const char *bytes, std::size_t size)
{
    if (!telnet) {
        fromUnit += size;
        return listener.unitBytes(bytes, size);
    }
    std::string data, answer;
    std::vector<std::string> unused; // the server's answers to the settings are not the unit's
    telnet->receive(bytes, size, data, answer, unused);
    if (!answer.empty())
        port.write(answer);
    fromUnit += data.size();
    if (!data.empty())
        listener.unitBytes(data.data(), data.size());
}

void UpstreamLine::arrived()
{
    listener.unitArrived();
}

void UpstreamLine::gone(const std::string &reason)
{
    lost(reason);
}

void UpstreamLine::lost(const std::string &reason)
{
    port.close();
    error = reason;
    listener.unitLine("lost: " + reason);
    retryLater();
}

void UpstreamLine::retryLater()
{
    retry.expires_after(retryEvery);
    retry.async_wait([this](const boost::system::error_code &cancelled) {
        if (cancelled)
            return;
        std::string reason;
        if (where.kind == UpstreamAddress::Device)
            return reopened(port.open(std::string(), where.device, baud, reason), reason);
        // A server far away answers a connect late: the loop serves the master meanwhile.
        boost::asio::async_connect(socket, endpoints,
                                   [this](const boost::system::error_code &failed,
                                          const boost::asio::ip::tcp::endpoint &) {
                                       std::string why;
                                       const bool back = adoptConnection(failed, why);
                                       reopened(back, why);
                                   });
    });
}

void UpstreamLine::reopened(bool back, const std::string &reason)
{
    if (!back) {
        error = reason;
        return retryLater();
    }
    listener.unitLine("reconnected to " + where.text);
}
