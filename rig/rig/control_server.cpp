#include "rig/control_server.h"

#include "record/event_json.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <deque>
#include <istream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using boost::asio::local::stream_protocol;

// The answer to one line: JSON to a JSON request, else the text form; nothing for a blank line.
std::string answerTo(const ControlServer::Runner &run, const JsonLines &json,
                     const std::string &line, JsonLines::Client *client)
{
    if (line.find_first_not_of(" \t") == std::string::npos)
        return std::string();
    if (JsonLines::isRequest(line))
        return json.answer(line, client);
    return run(line).text();
}

// What a client may leave unread before it is dropped: a client that subscribes to the events
// and never reads them must not grow the rig without bound.
const std::size_t maxUnsent = 16u << 20;

// A connected client: each line it sends is run and answered in turn; the events follow once
// it subscribes.
class ControlClient : public std::enable_shared_from_this<ControlClient>, public EventSink
{
public:
    ControlClient(stream_protocol::socket connected, ControlServer::Runner runner,
                  const JsonLines &lines)
        : socket(std::move(connected)), run(runner), json(lines)
    {}

    void readLine()
    {
        std::shared_ptr<ControlClient> self = shared_from_this();
        boost::asio::async_read_until(
            socket, buffer, '\n', [self](const boost::system::error_code &failed, std::size_t) {
                if (failed) {
                    self->feed.reset();
                    return; // gone: the last reference goes with the handlers
                }
                std::istream lines(&self->buffer);
                std::string line;
                std::getline(lines, line);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                JsonLines::Client client{*self, self->feed};
                self->send(answerTo(self->run, self->json, line, &client));
                self->readLine();
            });
    }

    void publish(const RigEvent &event) override { send(eventToJson(event) + "\n"); }

private:
    void send(std::string text)
    {
        if (text.empty() || !socket.is_open())
            return;
        unsent += text.size();
        if (unsent > maxUnsent) {
            std::fprintf(stderr, "tesmora-host: control client dropped: it reads nothing\n");
            // Not here: this may run inside the hub's publish, which the subscription is in.
            std::shared_ptr<ControlClient> self = shared_from_this();
            boost::asio::post(socket.get_executor(), [self]() { self->drop(); });
            return;
        }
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
        feed.reset();
        outgoing.clear();
        boost::system::error_code ignored;
        socket.close(ignored);
    }

    stream_protocol::socket socket;
    ControlServer::Runner run;
    const JsonLines &json;
    boost::asio::streambuf buffer;
    std::deque<std::string> outgoing; // the front one is being written
    std::size_t unsent = 0;
    EventHub::Subscription feed;
};

} // namespace

ControlServer::ControlServer(boost::asio::io_context &context, Runner runner,
                             const JsonLines &lines)
    : run(runner), json(lines), acceptor(context), input(context)
{}

ControlServer::~ControlServer()
{
    if (acceptor.is_open()) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        unlink(socketPath.c_str());
    }
}

bool ControlServer::listen(const std::string &path, std::string &error)
{
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode))
        unlink(path.c_str());
    boost::system::error_code failed;
    acceptor.open(stream_protocol(), failed);
    // Whoever can connect can rewrite the register image: only the owner may.
    const mode_t previousMask = umask(0077);
    if (!failed)
        acceptor.bind(stream_protocol::endpoint(path), failed);
    umask(previousMask);
    if (!failed)
        acceptor.listen(8, failed);
    if (failed) {
        error = "cannot listen on " + path + ": " + failed.message();
        return false;
    }
    socketPath = path;
    accept();
    return true;
}

void ControlServer::accept()
{
    acceptor.async_accept(
        [this](const boost::system::error_code &failed, stream_protocol::socket client) {
            if (failed == boost::asio::error::operation_aborted)
                return;
            if (!failed)
                std::make_shared<ControlClient>(std::move(client), run, json)->readLine();
            accept();
        });
}

void ControlServer::takeStdin()
{
    // A copy of the descriptor, so that closing it leaves stdin itself alone.
    const int fd = dup(STDIN_FILENO);
    boost::system::error_code failed;
    if (fd < 0)
        return;
    input.assign(fd, failed);
    if (failed)
        close(fd);
    else
        readStdin();
}

void ControlServer::readStdin()
{
    boost::asio::async_read_until(input, inputBuffer, '\n',
                                  [this](const boost::system::error_code &failed, std::size_t) {
                                      if (failed) {
                                          // The end of stdin, or a file the loop cannot wait on:
                                          // serve without a console.
                                          boost::system::error_code ignored;
                                          input.close(ignored);
                                          return;
                                      }
                                      std::istream lines(&inputBuffer);
                                      std::string line;
                                      std::getline(lines, line);
                                      if (!line.empty() && line.back() == '\r')
                                          line.pop_back();
                                      const std::string answer = answerTo(run, json, line, nullptr);
                                      std::fwrite(answer.data(), 1, answer.size(), stdout);
                                      std::fflush(stdout);
                                      readStdin();
                                  });
}
