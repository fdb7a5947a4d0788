/*
 * Runs one WebSocket as two chains of asynchronous calls over shared state. Reading loops through
 * read() and onMessage(); writing goes through a queue that send() fills and writeNext() empties,
 * one message at a time. The handshake in accept() has to succeed first, since its handler opens
 * the session for send() and starts the reads. Each pending handler holds a shared pointer to the
 * session, which therefore lives while an operation is outstanding. A failed read or write makes
 * later sends do nothing.
 */
#include "dashboard/websocket_session.h"

#include "core/exact_json.h"
#include "dashboard/dashboard_rig.h"

#include <boost/json.hpp>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;

WebSocketSession::WebSocketSession(beast::tcp_stream stream, std::shared_ptr<ServerContext> shared,
                                   std::string from)
    : socket(std::move(stream)), context(std::move(shared)), peer(std::move(from))
{
    // Paired with the destructor, so a session whose handshake fails is counted too, until it is
    // destroyed.
    ++context->connections;
}

WebSocketSession::~WebSocketSession()
{
    --context->connections;
}

void WebSocketSession::accept(const http::request<http::string_body> &request)
{
    // The WebSocket stream gets its own timeouts on the next line; a deadline left on the TCP
    // stream could still cut the connection.
    beast::get_lowest_layer(socket).expires_never();
    socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket.set_option(websocket::stream_base::decorator([](websocket::response_type &response) {
        response.set(http::field::server, "tesmora-host");
        response.set(http::field::sec_websocket_protocol, "tesmora");
    }));
    socket.read_message_max(ServerContext::MaxBody);
    socket.text(true);
    socket.async_accept(request, [self = shared_from_this()](const beast::error_code &error) {
        if (error) {
            logDashboard("WebSocket from " + self->peer + " refused: " + error.message());
            return;
        }
        // send() discards messages while `open` is false, so this has to precede the first
        // snapshot.
        self->open = true;
        self->context->sockets.push_back(self);
        self->send(std::make_shared<const std::string>(self->context->rig.snapshot()));
        self->read();
    });
}

void WebSocketSession::send(std::shared_ptr<const std::string> message)
{
    if (!open)
        return;
    // With 3 MiB being written and 1 MiB waiting, one more byte passes 4 MiB: the waiting message
    // goes and a snapshot is queued instead. The front stays because the write is using its bytes;
    // when it is alone, nothing can be dropped and the message is queued whatever its size.
    if (queuedBytes + message->size() > ServerContext::MaxBacklog && queue.size() > 1) {
        // The page fell behind: what it missed is summed up by the state as it is now.
        while (queue.size() > 1) {
            queuedBytes -= queue.back()->size();
            queue.pop_back();
        }
        message = std::make_shared<const std::string>(context->rig.snapshot());
    }
    queuedBytes += message->size();
    queue.push_back(std::move(message));
    if (!writing)
        writeNext();
}

void WebSocketSession::writeNext()
{
    writing = true;
    // The buffer only points into the front string, which has to stay queued until the handler
    // runs.
    socket.async_write(boost::asio::buffer(*queue.front()),
                       [self = shared_from_this()](const beast::error_code &error, std::size_t) {
                           self->queuedBytes -= self->queue.front()->size();
                           self->queue.pop_front();
                           self->writing = false;
                           if (error) {
                               self->open = false;
                               return;
                           }
                           if (!self->queue.empty())
                               self->writeNext();
                       });
}

void WebSocketSession::read()
{
    socket.async_read(
        buffer, [self = shared_from_this()](const beast::error_code &error, std::size_t) {
            if (error) {
                self->open = false;
                if (error == websocket::error::message_too_big)
                    logDashboard("WebSocket from " + self->peer + ": message over " +
                                 std::to_string(ServerContext::MaxBody) + " bytes, closed");
                return;
            }
            self->onMessage();
            self->read();
        });
}

void WebSocketSession::onMessage()
{
    const std::string text = beast::buffers_to_string(buffer.data());
    // Emptied before the next read, which would otherwise append its message to this one.
    buffer.consume(buffer.size());
    // The page may ask for a fresh snapshot; controls go through POST /api/control.
    json::value message;
    json::error_code parseError;
    std::size_t used = 0;
    exact_json::parse(text, message, parseError, used);
    // Each step gives null on a mismatch, so malformed JSON, a non-object and a missing key all
    // reach the error reply below.
    const json::object *object = parseError ? nullptr : message.if_object();
    const json::value *type = object ? object->if_contains("type") : nullptr;
    if (type && type->is_string() && type->get_string() == "snapshot") {
        send(std::make_shared<const std::string>(context->rig.snapshot()));
        return;
    }
    const std::string reason = parseError ? "malformed JSON: " + parseError.message()
                                          : "expected {\"type\": \"snapshot\"}";
    logDashboard("WebSocket message from " + peer + ": " + reason);
    send(std::make_shared<const std::string>(json::serialize(json::object{
        {"type",  "error"},
        {"error", reason }
    })));
}
