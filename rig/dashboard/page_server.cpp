#include "dashboard/page_server.h"

#include "dashboard/request_checks.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <csignal>
#include <cstdio>
#include <memory>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

const std::size_t maxHeader = 16 * 1024;
const std::size_t maxConnections = 64; // one more is closed at once
const int requestSeconds = 10;

// The page is sent from here, never copied: a response's body refers to it.
struct Shared {
    std::string html;
    std::string policy;
    std::vector<std::string> hosts;
    std::size_t connections = 0;
};

// One connection: requests answered in turn until it closes or idles.
class PageSession : public std::enable_shared_from_this<PageSession>
{
public:
    PageSession(tcp::socket socket, std::shared_ptr<Shared> page)
        : stream(std::move(socket)), shared(std::move(page))
    {
        ++shared->connections;
    }
    ~PageSession() { --shared->connections; }

    void read()
    {
        // Each request needs a new parser, while the buffer may carry bytes of the next one over.
        // With a body limit of 0, a request that announces a body fails the read.
        parser.emplace();
        parser->header_limit(maxHeader);
        parser->body_limit(0);
        stream.expires_after(std::chrono::seconds(requestSeconds));
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](const beast::error_code &error, std::size_t) {
                             // After an error, a timeout included, nothing is started and the
                             // session goes with this handler, which closes the socket without an
                             // answer.
                             if (!error)
                                 self->answer(self->parser->release());
                         });
    }

private:
    void answer(const http::request<http::empty_body> &request)
    {
        const auto host = request.find(http::field::host);
        const std::string path(request.target().substr(0, request.target().find('?')));
        http::status status = http::status::ok;
        // The first failing test decides the status: a POST to an unknown path gets 405, not 404,
        // and a wrong Host gets 421 whatever it asks for.
        if (host == request.end() || !hostAccepted(std::string(host->value()), shared->hosts))
            status = http::status::misdirected_request;
        else if (request.method() != http::verb::get && request.method() != http::verb::head)
            status = http::status::method_not_allowed;
        else if (path != "/" && path != "/index.html")
            status = http::status::not_found;
        auto response = std::make_shared<http::response<http::span_body<const char>>>(
            status, request.version());
        const bool ok = status == http::status::ok;
        response->set(http::field::content_type,
                      ok ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
        if (ok)
            response->set("Content-Security-Policy", shared->policy);
        // The reason is a view of constant text in the library, so the body may point at it for as
        // long as the write takes.
        const beast::string_view reason = http::obsolete_reason(status);
        response->body() = ok ? beast::span<const char>(shared->html.data(), shared->html.size())
                              : beast::span<const char>(reason.data(), reason.size());
        response->keep_alive(request.keep_alive());
        response->prepare_payload();
        // Emptied only after prepare_payload has set Content-Length, so HEAD reports the length a
        // GET would have without sending the page.
        if (request.method() == http::verb::head)
            response->body() = beast::span<const char>();
        http::async_write(
            stream, *response,
            [self = shared_from_this(), response](const beast::error_code &error, std::size_t) {
                if (!error && response->keep_alive())
                    self->read();
            });
    }

    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    boost::optional<http::request_parser<http::empty_body>> parser;
    std::shared_ptr<Shared> shared;
};

// Each handler starts the next accept, so one is pending at a time and io.run() does not run out
// of work. The acceptor is held by reference and must outlive the loop, as servePage's local does.
void accept(tcp::acceptor &acceptor, const std::shared_ptr<Shared> &shared)
{
    acceptor.async_accept(
        [&acceptor, shared](const boost::system::error_code &error, tcp::socket socket) {
            if (error == asio::error::operation_aborted)
                return;
            // With 63 connections open one more is taken, with 64 it is not: the socket is then
            // destroyed as the handler returns, which closes it.
            if (!error && shared->connections < maxConnections)
                std::make_shared<PageSession>(std::move(socket), shared)->read();
            accept(acceptor, shared);
        });
}

} // namespace

bool servePage(const std::string &html, const std::string &policy, int port, std::string &error)
{
    asio::io_context io;
    tcp::acceptor acceptor(io);
    boost::system::error_code failed;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                 static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol(), failed);
    // Each step runs only if those before it succeeded, so `failed` keeps the first error for the
    // message.
    if (!failed)
        acceptor.set_option(tcp::acceptor::reuse_address(true), failed);
    if (!failed)
        acceptor.bind(endpoint, failed);
    if (!failed)
        acceptor.listen(asio::socket_base::max_listen_connections, failed);
    if (failed) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + failed.message();
        return false;
    }
    // Asked of the socket, because with port 0 the system picks the number. The accepted hosts and
    // the printed address both need the real one.
    const int bound = acceptor.local_endpoint().port();
    auto shared = std::make_shared<Shared>();
    shared->html = html;
    shared->policy = policy;
    shared->hosts = acceptedHosts("127.0.0.1", true, bound);
    accept(acceptor, shared);
    asio::signal_set stops(io, SIGINT, SIGTERM);
    // Stopping the loop makes io.run() return at once, without waiting for answers still being
    // sent.
    stops.async_wait([&io](const boost::system::error_code &, int) { io.stop(); });
    std::printf("page on http://127.0.0.1:%d/\n", bound);
    // Output to a pipe or file is buffered, and io.run() blocks next, so without the flush a
    // program waiting for this line might not see it.
    std::fflush(stdout);
    io.run();
    return true;
}
