#include "line/upstream_line.h"

#include <boost/asio/connect.hpp>

#include <cstdlib>

namespace {

const char socketScheme[] = "socket://";
// How often a lost line is tried again: a USB adapter plugged back is found within this.
const std::chrono::milliseconds retryEvery(250);

} // namespace

bool parseUpstream(const std::string &text, UpstreamAddress &address, std::string &error)
{
    address = UpstreamAddress();
    address.text = text;
    const std::size_t scheme = text.find("://");
    if (scheme == std::string::npos) {
        address.device = text;
        return true;
    }
    const std::string given =
        "upstream= takes a serial device or socket://HOST:PORT, not \"" + text + "\"";
    if (text.compare(0, sizeof socketScheme - 1, socketScheme) != 0) {
        error = given;
        return false;
    }
    const std::string rest = text.substr(sizeof socketScheme - 1);
    const std::size_t colon = rest.rfind(':');
    char *end = nullptr;
    const long port =
        colon == std::string::npos ? 0 : std::strtol(rest.c_str() + colon + 1, &end, 10);
    if (colon == 0 || colon == std::string::npos || end == rest.c_str() + colon + 1 || *end ||
        port < 1 || port > 65535) {
        error = given;
        return false;
    }
    address.kind = UpstreamAddress::Socket;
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
    const auto endpoints = resolver.resolve(where.host, std::to_string(where.port), failed);
    if (!failed)
        boost::asio::connect(socket, endpoints, failed);
    if (failed) {
        reason = failed.message();
        socket.close(failed);
        return false;
    }
    socket.set_option(boost::asio::ip::tcp::no_delay(true), failed);
    return port.adopt(socket, reason);
}

void UpstreamLine::write(const char *bytes, std::size_t size)
{
    if (!port.isOpen() || size == 0)
        return;
    if (port.write(std::string(bytes, size)))
        toUnit += size;
    else
        error = "the unit's line did not take " + std::to_string(size) + " bytes";
}

void UpstreamLine::received(const char *bytes, std::size_t size)
{
    fromUnit += size;
    listener.unitBytes(bytes, size);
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
        if (!openNow(reason)) {
            error = reason;
            return retryLater();
        }
        listener.unitLine("reconnected to " + where.text);
    });
}
