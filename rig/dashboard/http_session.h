// One HTTP connection to the dashboard: the page's files, the rig's snapshot, its plotted
// history, the session's recording and the control path, each request checked first; an upgrade to
// /ws becomes a WebSocketSession.
#ifndef TESMORA_DASHBOARD_HTTP_SESSION_H
#define TESMORA_DASHBOARD_HTTP_SESSION_H

#include "dashboard/server_context.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

#include <memory>
#include <string>

class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerContext> context);
    ~HttpSession();

    void run()
    {
        context->admit(shared_from_this());
        read();
    }
    // Whether a request on it has shown the token.
    bool authenticated() const { return tokenShown; }
    // Closes it, to make room for a newer connection.
    void evict();

private:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    void read();
    void onRead(const boost::beast::error_code &error);
    void handle(Request &request);
    // The refusal `status` {"error": reason}, logged.
    Response refuse(const Request &request, boost::beast::http::status status,
                    const std::string &reason);
    Response api(const Request &request);
    // Sends the command's answer once it is done, or a refusal.
    void control(const Request &request, bool close);
    Response history(const Request &request);
    // Sends the recording, or a refusal.
    void recording(const Request &request, bool close);
    template <typename Body>
    void write(boost::beast::http::response<Body> response, bool close,
               std::shared_ptr<const std::string> body = nullptr);

    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    boost::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
    std::shared_ptr<ServerContext> context;
    std::string peer;
    bool tokenShown = false;
};

#endif
