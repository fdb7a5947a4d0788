#include "rig/control_server.h"

#include "core/access_token.h"
#include "rig/control_lines.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <istream>

namespace {

// A connected client: each line it sends is run and answered in turn.
class ControlClient : public std::enable_shared_from_this<ControlClient>
{
public:
    ControlClient(ControlProtocol::socket connected, ControlServer::Runner runner,
                  const std::string &awaitedToken)
        : socket(std::move(connected)), run(runner), token(awaitedToken)
    {}

    void readLine()
    {
        std::shared_ptr<ControlClient> self = shared_from_this();
        boost::asio::async_read_until(
            socket, buffer, '\n', [self](const boost::system::error_code &failed, std::size_t) {
                if (failed)
                    return; // gone: the last reference goes with this handler
                std::istream lines(&self->buffer);
                std::string line;
                std::getline(lines, line);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!self->token.empty()) {
                    // Not the token: the connection ends with this handler.
                    if (sameToken(line, self->token)) {
                        self->token.clear();
                        self->readLine();
                    }
                    return;
                }
                self->answer = answerTo(self->run, line);
                boost::asio::async_write(
                    self->socket, boost::asio::buffer(self->answer),
                    [self](const boost::system::error_code &lost, std::size_t) {
                        if (!lost)
                            self->readLine();
                    });
            });
    }

private:
    ControlProtocol::socket socket;
    ControlServer::Runner run;
    std::string token; // still to come as the first line
    boost::asio::streambuf buffer;
    std::string answer;
};

} // namespace

void ControlServer::accept()
{
    acceptor.async_accept(
        [this](const boost::system::error_code &failed, ControlProtocol::socket client) {
            if (failed == boost::asio::error::operation_aborted)
                return;
            if (!failed)
                std::make_shared<ControlClient>(std::move(client), run, token)->readLine();
            accept();
        });
}
