/*
 * Answers the HTTP requests of one connection, one at a time: read parses a request, onRead passes
 * it to handle, and handle sends a response through write or gives the connection to a
 * WebSocketSession. After a response that keeps the connection open, write starts the next read.
 * Pending socket calls and running commands hold a shared pointer to the session, which keeps it
 * alive between steps. The checks run in a fixed order: repeated headers, Host, page files, token,
 * Origin, then what the path itself needs. The shared ServerContext holds the token, the accepted
 * hosts, the rig and the counts of connections and recording downloads.
 */
#include "dashboard/http_session.h"

#include "core/access_token.h"
#include "core/control_limits.h"
#include "core/exact_json.h"
#include "core/utf8.h"
#include "dashboard/assets.h"
#include "dashboard/dashboard_rig.h"
#include "dashboard/query_string.h"
#include "dashboard/request_checks.h"
#include "dashboard/websocket_session.h"

#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <chrono>

namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;

namespace {

// An absent header and an empty one both come back as an empty string, so callers cannot tell them
// apart.
std::string field(const http::request<http::string_body> &request, http::field name)
{
    const auto found = request.find(name);
    return found == request.end() ? std::string() : std::string(found->value());
}

// Without a '?' find gives npos and the whole target is kept. "/api/history?window=60" gives
// "/api/history". Percent escapes are left as they are, so "/%61pi/rig" does not match "/api/rig".
std::string pathOf(beast::string_view target)
{
    const std::string text(target);
    return text.substr(0, text.find('?'));
}

// What the read error says about the request; status::unknown when there is none to answer.
http::status readRefusal(const beast::error_code &error, std::string &reason)
{
    // The two limits are tested first because their errors share a category with the malformed
    // requests below, which would turn 413 and 431 into a plain 400.
    if (error == http::error::body_limit) {
        reason = "request body over " + std::to_string(ServerContext::MaxBody) + " bytes";
        return http::status::payload_too_large;
    }
    if (error == http::error::header_limit) {
        reason = "request header over " + std::to_string(ServerContext::MaxHeader) + " bytes";
        return http::status::request_header_fields_too_large;
    }
    // Comparing categories takes in the parser's errors without listing them. A client that closes
    // between requests gives end_of_stream and one that stops halfway gives partial_message; these
    // get no answer, nor do timeouts and socket errors, which come from other categories.
    if (error.category() == beast::error_code(http::error::end_of_stream).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message) {
        reason = "malformed request: " + error.message();
        return http::status::bad_request;
    }
    return http::status::unknown;
}

// A reason may quote what the request gave: never bytes that are not UTF-8.
std::string errorBody(const std::string &reason)
{
    return json::serialize(json::object{
        {"ok",    false                },
        {"error", escapedToUtf8(reason)}
    });
}

} // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerContext> shared)
    : stream(std::move(socket)), context(std::move(shared))
{
    // Raised here and lowered in the destructor, so the count follows the object's life however
    // the session ends.
    ++context->connections;
    boost::system::error_code ignored;
    const auto endpoint = stream.socket().remote_endpoint(ignored);
    peer = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

HttpSession::~HttpSession()
{
    // An upgraded connection is counted by its WebSocketSession from now on.
    --context->connections;
}

// A parser takes a single message, so each round makes a new one and sets its limits again. The
// buffer is kept between rounds, since it may already hold the first bytes of the next request.
void HttpSession::read()
{
    parser.emplace();
    parser->body_limit(ServerContext::MaxBody);
    parser->header_limit(ServerContext::MaxHeader);
    // Until a request has shown the token the connection gets the unauthenticated time, afterwards
    // the idle time. The deadline also covers sending the answer, as write sets none of its own.
    stream.expires_after(std::chrono::seconds(tokenShown ? ServerContext::IdleSeconds
                                                         : ServerContext::UnauthenticatedSeconds));
    http::async_read(stream, buffer, *parser,
                     [self = shared_from_this()](const beast::error_code &error, std::size_t) {
                         self->onRead(error);
                     });
}

// Closing the socket ends a pending read or write with an error. For a read, readRefusal then
// finds nothing to answer and onRead returns without starting another.
void HttpSession::evict()
{
    logDashboard("connection from " + peer +
                 " closed: " + std::to_string(ServerContext::MaxUnauthenticated) +
                 " newer ones have not shown the token either");
    boost::system::error_code ignored;
    stream.socket().close(ignored);
}

void HttpSession::onRead(const beast::error_code &error)
{
    if (error) {
        std::string reason;
        const http::status status = readRefusal(error, reason);
        if (status == http::status::unknown)
            return;
        // No complete request was parsed, so refuse gets an empty one, which it logs as
        // "(unreadable request)". The connection must close after the answer, because where the
        // next request would start in the stream is not known.
        Request request;
        write(refuse(request, status, reason), true);
        return;
    }
    // The message is moved out of the parser into a local that ends with this call, so an answer
    // that comes later needs its own copy, as control takes.
    Request request = parser->release();
    handle(request);
}

HttpSession::Response HttpSession::refuse(const Request &request, http::status status,
                                          const std::string &reason)
{
    const std::string what = request.target().empty() ? std::string("(unreadable request)")
                                                      : std::string(request.method_string()) + " " +
                                                            std::string(request.target());
    logDashboard(std::to_string(static_cast<unsigned>(status)) + " " + what + " from " + peer +
                 ": " + reason);
    Response response(status, request.version() ? request.version() : 11);
    response.set(http::field::content_type, "application/json");
    response.body() = errorBody(reason);
    return response;
}

void HttpSession::handle(Request &request)
{
    const std::string host = field(request, http::field::host);
    const std::string path = pathOf(request.target());
    const bool get = request.method() == http::verb::get;
    // Follows the request's version and Connection header: HTTP/1.1 stays open unless told to
    // close, HTTP/1.0 closes unless told to stay.
    const bool close = !request.keep_alive();
    std::vector<std::string> names;
    for (const auto &header : request)
        names.emplace_back(header.name_string());
    // Runs before a header's value is acted on, since field returns one value and would hide a
    // second, different one. This refusal closes the connection even if the client asked to keep
    // it.
    const std::string repeated = repeatedField(names);
    if (!repeated.empty())
        return write(refuse(request, http::status::bad_request,
                            "header " + repeated + " is given more than once"),
                     true);

    // Stands before the page files, so these too are served only under an accepted name. The
    // Origin check further down builds on the host accepted here.
    if (!hostAccepted(host, context->hosts))
        return write(refuse(request, http::status::misdirected_request,
                            "Host \"" + host + "\" does not name this dashboard"),
                     close);
    const Asset *asset = get ? findAsset(path) : nullptr;
    if (asset) {
        // The page's files carry no data: served without the token.
        Response response(http::status::ok, request.version());
        response.set(http::field::content_type,
                     std::string(asset->contentType) + "; charset=utf-8");
        response.set("Content-Security-Policy",
                     "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
        response.body().assign(reinterpret_cast<const char *>(asset->bytes), asset->size);
        return write(std::move(response), close);
    }
    const bool socket = path == "/ws";
    // compare looks at the first five characters only and copes with shorter paths. "/api" is thus
    // refused here with 404, while "/api/nothing" must show the token before it is told there is
    // no such API.
    if (!socket && path.compare(0, 5, "/api/") != 0)
        return write(refuse(request, http::status::not_found, "no such page: " + path), close);

    // A browser's WebSocket call cannot set an Authorization header, so on /ws the token arrives
    // in the list of subprotocols instead.
    const std::string given =
        socket ? subprotocolToken(field(request, http::field::sec_websocket_protocol))
               : bearerToken(field(request, http::field::authorization));
    if (!sameToken(given, context->token))
        return write(refuse(request, http::status::unauthorized,
                            given.empty() ? "missing token" : "wrong token"),
                     close);
    // Holds for the rest of the connection and gives the next read the longer time, but later
    // requests must still bring the token themselves.
    tokenShown = true;
    const std::string origin = field(request, http::field::origin);
    if ((socket || !origin.empty()) && origin != "http://" + host)
        return write(refuse(request, http::status::forbidden,
                            "Origin \"" + origin + "\" is not this dashboard's page"),
                     close);

    if (socket) {
        if (!beast::websocket::is_upgrade(request))
            return write(refuse(request, http::status::bad_request, "expected a WebSocket upgrade"),
                         close);
        // The stream moves out, so this session must not read or write again. It returns without
        // calling write and ends once its last shared pointer is gone.
        std::make_shared<WebSocketSession>(std::move(stream), context, peer)->accept(request);
        return;
    }
    if (path == "/api/rig") {
        if (!get)
            return write(refuse(request, http::status::method_not_allowed, "/api/rig takes GET"),
                         close);
        Response response(http::status::ok, request.version());
        response.set(http::field::content_type, "application/json");
        response.body() = context->rig.snapshot();
        return write(std::move(response), close);
    }
    if (path == "/api/history" || path == "/api/recording") {
        if (!get)
            return write(refuse(request, http::status::method_not_allowed, path + " takes GET"),
                         close);
        // history returns its response for sending here. recording sends its own, because its body
        // is a span and so another response type, and control does so because its answer may come
        // after handle has returned.
        if (path == "/api/history")
            return write(history(request), close);
        return recording(request, close);
    }
    if (path == "/api/control") {
        if (request.method() != http::verb::post)
            return write(
                refuse(request, http::status::method_not_allowed, "/api/control takes POST"),
                close);
        return control(request, close);
    }
    write(refuse(request, http::status::not_found, "no such API: " + path), close);
}

void HttpSession::control(const Request &request, bool close)
{
    const std::string type = field(request, http::field::content_type);
    if (!isJsonContentType(type))
        return write(refuse(request, http::status::unsupported_media_type,
                            "Content-Type must be application/json, not \"" + type + "\""),
                     close);
    json::value body;
    json::error_code parseError;
    std::size_t used = 0;
    if (!exact_json::parse(request.body(), body, parseError, used))
        return write(
            refuse(request, http::status::bad_request, "malformed JSON: " + parseError.message()),
            close);
    // Stays null when the body is not an object, has no "command" or gives one that is not a
    // string, so [] and {"command": 5} both get the 400 below.
    const json::string *command = body.is_object() && body.get_object().contains("command") &&
                                          body.get_object().at("command").is_string()
                                      ? &body.get_object().at("command").get_string()
                                      : nullptr;
    if (!command)
        return write(refuse(request, http::status::bad_request,
                            "expected {\"command\": \"...\"}, a control command line"),
                     close);
    const std::string line(command->data(), command->size());
    if (!control_limits::isOneLine(line))
        return write(refuse(request, http::status::bad_request, "a command is one line"), close);

    // The answer may come after this call returns, so the lambda holds the session and its own
    // copy of the request. No read is started meanwhile: the connection's next request waits until
    // this one is answered.
    context->rig.control(
        line, [self = shared_from_this(), request, close](const ControlResult &result) {
            if (!result.ok)
                return self->write(self->refuse(request, http::status::bad_request, result.error),
                                   close);
            Response response(http::status::ok, request.version());
            response.set(http::field::content_type, "application/json");
            response.body() = json::serialize(json::object{
                {"ok",     true         },
                {"answer", result.answer}
            });
            self->write(std::move(response), close);
        });
}

HttpSession::Response HttpSession::history(const Request &request)
{
    std::map<std::string, std::string> query;
    std::string error;
    if (!parseQuery(std::string(request.target()), {"instrument", "window", "since", "format"},
                    query, error))
        return refuse(request, http::status::bad_request, error);
    // Defaults for absent parameters: the last 300 seconds, and a start so far back that since
    // leaves no row out. parseQueryNumber writes to them only on success.
    double window = 300;
    double since = -1e300;
    if ((query.count("window") && !parseQueryNumber("window", query["window"], window, error)) ||
        (query.count("since") && !parseQueryNumber("since", query["since"], since, error)))
        return refuse(request, http::status::bad_request, error);
    const std::string format = query.count("format") ? query["format"] : "json";
    if (format != "json" && format != "csv")
        return refuse(request, http::status::bad_request,
                      "format must be json or csv, not \"" + format + "\"");
    std::string body;
    // When instrument was not given, the [] adds an empty entry, which the rig takes as its only
    // instrument.
    if (!context->rig.history(query["instrument"], window, since, format == "csv", body, error))
        return refuse(request, http::status::bad_request, error);
    Response response(http::status::ok, request.version());
    response.set(http::field::content_type,
                 format == "csv" ? "text/csv; charset=utf-8" : "application/json");
    if (format == "csv")
        response.set(http::field::content_disposition, "attachment; filename=\"history.csv\"");
    response.body() = std::move(body);
    return response;
}

void HttpSession::recording(const Request &request, bool close)
{
    std::map<std::string, std::string> query;
    std::string error;
    if (!parseQuery(std::string(request.target()), {}, query, error))
        return write(refuse(request, http::status::bad_request, error), close);
    // Each download holds the text it was given until it is sent (or its time runs out).
    if (context->recordingDownloads >= ServerContext::MaxRecordingDownloads)
        return write(refuse(request, http::status::service_unavailable,
                            std::to_string(ServerContext::MaxRecordingDownloads) +
                                " recordings are being sent already: try again later"),
                     close);
    std::size_t leftOut = 0;
    // The response body is only a view of this text, so the shared pointer goes along to write,
    // which keeps the text alive until sending ends.
    const std::shared_ptr<const std::string> text = context->rig.recording(leftOut);
    http::response<http::span_body<const char>> response(http::status::ok, request.version());
    response.body() = boost::beast::span<const char>(text->data(), text->size());
    response.set(http::field::content_type, "application/x-ndjson");
    response.set(http::field::content_disposition, "attachment; filename=\"session.jsonl\"");
    response.set("X-Tesmora-Events-Left-Out", std::to_string(leftOut));
    write(std::move(response), close, text);
}

// Sends any kind of response with the common headers, then reads on or closes. Pass `body` when
// the response merely points into a text that must outlive the write; giving it also counts the
// write as a recording download.
template <typename Body>
void HttpSession::write(http::response<Body> response, bool close,
                        std::shared_ptr<const std::string> body)
{
    response.set(http::field::server, "tesmora-host");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.keep_alive(!close);
    // Sets Content-Length from the body, so the body must be complete by now.
    response.prepare_payload();
    auto message = std::make_shared<http::response<Body>>(std::move(response));
    // A body held for the write counts as a download until the write is done or dropped.
    std::shared_ptr<void> download;
    if (body) {
        ++context->recordingDownloads;
        // The pointer is null, but its deleter still runs when the last copy goes. The count
        // therefore drops, and the text is let go, even if the handler is destroyed without being
        // called.
        download = std::shared_ptr<void>(
            nullptr, [shared = context, body](void *) { --shared->recordingDownloads; });
    }
    // async_write keeps only a reference to the message, so the handler holds it until the write
    // is over.
    http::async_write(stream, *message,
                      [self = shared_from_this(), message, download,
                       close](const beast::error_code &error, std::size_t) {
                          boost::system::error_code ignored;
                          // The next read waits for a complete write, which keeps answers in the
                          // order of their requests. Otherwise the sending side is shut down, so
                          // the client sees the end after the last byte, and no new read is
                          // started.
                          if (!error && !close)
                              self->read();
                          else
                              self->stream.socket().shutdown(
                                  boost::asio::ip::tcp::socket::shutdown_send, ignored);
                      });
}
