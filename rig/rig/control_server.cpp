#include "rig/control_server.h"

#include "core/control_command.h"
#include "core/control_limits.h"
#include "core/descriptors.h"
#include "core/diagnostics.h"
#include "record/event_json.h"
#include "rig/bounded_line.h"
#include "rig/event_follower.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "core/access_token.h"
#include "rig/control_lines.h"

#include <chrono>
#include <deque>
#include <istream>

void answerTo(const ControlServer::Runner &run, const JsonLines &json, const std::string &line,
              JsonLines::Client *client, const std::function<void(const std::string &)> &reply)
{
    if (line.find_first_not_of(" \t") == std::string::npos)
        return reply(std::string());
    if (JsonLines::isRequest(line))
        return json.answer(line, client, reply);
    run(line, [reply](const ControlResult &result) { reply(result.text()); });
}

std::string overlongAnswer()
{
    return ControlResult::failure(overlongLineError()).text();
}

namespace {

// What a client may leave unread before it is dropped: a client that subscribes to the events
// and never reads them must not grow the rig without bound.
const std::size_t maxUnsent = 16u << 20;

// A connected client: each line it sends is run and answered in turn; the events follow once
// it subscribes.
class ControlClient : public std::enable_shared_from_this<ControlClient>, public EventSink
{
public:
    ControlClient(ControlProtocol::socket connected, ControlServer::Runner runner,
                  const JsonLines &lines, std::shared_ptr<std::size_t> clients,
                  const std::string &awaitedToken)
        : socket(std::move(connected)), run(runner), json(lines), count(std::move(clients)),
          buffer(controlLineBufferBytes),
          follower(lines.eventHub(), *this, socket.get_executor(),
                   [this](std::uint64_t missed) {
                       send("{\"kind\":\"lost\",\"count\":" + std::to_string(missed) + "}\n");
                   }),
          token(awaitedToken), tokenTimer(socket.get_executor())
    {
        ++*count;
    }
    ~ControlClient() { --*count; }

    // Reads its lines, the token first when one is awaited: a client that does not show it in
    // time is closed, so that it holds no place among the clients.
    void start()
    {
        if (!token.empty()) {
            std::weak_ptr<ControlClient> held = shared_from_this();
            tokenTimer.expires_after(std::chrono::seconds(control_limits::tokenSeconds));
            tokenTimer.async_wait([held](const boost::system::error_code &cancelled) {
                std::shared_ptr<ControlClient> self = held.lock();
                if (cancelled || !self)
                    return;
                diagnose("control client closed: no token within " +
                         std::to_string(control_limits::tokenSeconds) + " s");
                self->drop();
            });
        }
        readLine();
    }

    void readLine()
    {
        std::shared_ptr<ControlClient> self = shared_from_this();
        readBoundedLine(socket, buffer, skipping,
                        [self](const boost::system::error_code &failed, const std::string *line) {
                            if (failed) {
                                self->follower.stop();
                                self->tokenTimer.cancel();
                                return; // gone: the last reference goes with the handlers
                            }
                            if (!self->token.empty()) {
                                self->tokenTimer.cancel();
                                // Not the token: the connection ends with this handler.
                                if (line && sameToken(*line, self->token)) {
                                    self->token.clear();
                                    self->readLine();
                                } else {
                                    diagnose("control client closed: wrong token");
                                }
                                return;
                            }
                            const auto answered = [self](const std::string &answer) {
                                self->send(answer);
                                self->readLine();
                            };
                            JsonLines::Client client{self->follower};
                            if (line)
                                answerTo(self->run, self->json, *line, &client, answered);
                            else
                                answered(overlongAnswer());
                        });
    }

    // Tells the client why it is not served, and goes once that is written.
    void refuse(const std::string &why) { send(ControlResult::failure(why).text()); }

    void publish(const RigEvent &event) override { send(eventToJson(event) + "\n"); }

private:
    void send(std::string text)
    {
        if (text.empty() || !socket.is_open() || dropping)
            return;
        if (unsent + text.size() > maxUnsent) {
            // Once: every event until the drop runs would otherwise post one more.
            dropping = true;
            diagnose("control client dropped: it reads nothing");
            // Not here: this may run inside the hub's publish, which the subscription is in.
            std::shared_ptr<ControlClient> self = shared_from_this();
            boost::asio::post(socket.get_executor(), [self]() { self->drop(); });
            return;
        }
        unsent += text.size();
        outgoing.push_back(std::move(text));
        if (outgoing.size() == 1)
            writeNext();
    }

    void writeNext()
    {
        std::shared_ptr<ControlClient> self = shared_from_this();
        boost::asio::async_write(socket, boost::asio::buffer(outgoing.front()),
                                 [self](const boost::system::error_code &lost, std::size_t) {
                                     if (lost)
                                         return self->drop();
                                     self->unsent -= self->outgoing.front().size();
                                     self->outgoing.pop_front();
                                     if (!self->outgoing.empty())
                                         self->writeNext();
                                 });
    }

    void drop()
    {
        follower.stop();
        outgoing.clear();
        boost::system::error_code ignored;
        socket.close(ignored);
    }

    ControlProtocol::socket socket;
    ControlServer::Runner run;
    const JsonLines &json;
    std::shared_ptr<std::size_t> count;
    boost::asio::streambuf buffer;
    bool skipping = false;
    std::deque<std::string> outgoing; // the front one is being written
    std::size_t unsent = 0;
    bool dropping = false; // over maxUnsent: the drop is posted
    EventFollower follower;
    std::string token; // still to come as the first line
    boost::asio::steady_timer tokenTimer;
};

} // namespace

void ControlServer::accept()
{
    acceptor.async_accept(
        [this](const boost::system::error_code &failed, ControlProtocol::socket client) {
            if (failed == boost::asio::error::operation_aborted)
                return;
            if (backOff(failed, "control socket", retry, [this]() { accept(); }))
                return;
            if (!failed) {
                auto connected =
                    std::make_shared<ControlClient>(std::move(client), run, json, clients, token);
                if (*clients > control_limits::maxControlClients)
                    connected->refuse(std::to_string(control_limits::maxControlClients) +
                                      " control clients are connected already");
                else
                    connected->start();
            }
            accept();
        });
}
