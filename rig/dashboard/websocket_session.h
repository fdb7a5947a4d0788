// One WebSocket of the page: a snapshot on connect, then whatever the dashboard sends, each
// message in turn. A backlog too large is replaced by a fresh snapshot.
#ifndef TESMORA_DASHBOARD_WEBSOCKET_SESSION_H
#define TESMORA_DASHBOARD_WEBSOCKET_SESSION_H

#include "dashboard/server_context.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <string>

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession>
{
public:
    WebSocketSession(boost::beast::tcp_stream stream, std::shared_ptr<ServerContext> context,
                     std::string peer);
    ~WebSocketSession();

    // Completes the upgrade that `request` asked for (already checked).
    void accept(const boost::beast::http::request<boost::beast::http::string_body> &request);
    // Queues one text message; past the backlog limit, drops what waits for a new snapshot.
    void send(std::shared_ptr<const std::string> message);

private:
    void read();
    void onMessage();
    void writeNext();

    boost::beast::websocket::stream<boost::beast::tcp_stream> socket;
    boost::beast::flat_buffer buffer;
    std::shared_ptr<ServerContext> context;
    std::string peer;
    std::deque<std::shared_ptr<const std::string>> queue; // front: being written
    std::size_t queuedBytes = 0;
    bool open = false;
    bool writing = false;
};

#endif
