#include "rig/control_server.h"

#include "core/control_limits.h"
#include "core/descriptors.h"
#include "core/diagnostics.h"
#include "record/event_json.h"
#include "rig/bounded_line.h"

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

// Room for the longest command line and its CR LF.
const std::size_t lineBufferBytes = control_limits::maxLineBytes + 2;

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

std::string overlongAnswer()
{
    return ControlResult::failure("control line over " +
                                  std::to_string(control_limits::maxLineBytes) +
                                  " bytes: ignored up to its line end")
        .text();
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
                  const JsonLines &lines, std::shared_ptr<std::size_t> clients)
        : socket(std::move(connected)), run(runner), json(lines), count(std::move(clients)),
          buffer(lineBufferBytes)
    {
        ++*count;
    }
    ~ControlClient() { --*count; }

    void readLine()
    {
        std::shared_ptr<ControlClient> self = shared_from_this();
        readBoundedLine(socket, buffer, skipping,
                        [self](const boost::system::error_code &failed, const std::string *line) {
                            if (failed) {
                                self->feed.reset();
                                return; // gone: the last reference goes with the handlers
                            }
                            JsonLines::Client client{*self, self->feed};
                            self->send(line ? answerTo(self->run, self->json, *line, &client)
                                            : overlongAnswer());
                            self->readLine();
                        });
    }

    // Tells the client why it is not served, and goes once that is written.
    void refuse(const std::string &why) { send(ControlResult::failure(why).text()); }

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
    std::shared_ptr<std::size_t> count;
    boost::asio::streambuf buffer;
    bool skipping = false;
    std::deque<std::string> outgoing; // the front one is being written
    std::size_t unsent = 0;
    EventHub::Subscription feed;
};

} // namespace

ControlServer::ControlServer(boost::asio::io_context &context, Runner runner,
                             const JsonLines &lines)
    : run(runner), json(lines), acceptor(context), retry(context),
      clients(std::make_shared<std::size_t>(0)), input(context), inputBuffer(lineBufferBytes)
{}

ControlServer::~ControlServer()
{
    if (!acceptor.is_open())
        return;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // Only the socket this rig made: another may have taken the path since.
    struct stat now;
    if (lstat(socketPath.c_str(), &now) == 0 && now.st_dev == socketDevice &&
        now.st_ino == socketInode)
        unlink(socketPath.c_str());
}

bool ControlServer::listen(const std::string &path, std::string &error)
{
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) {
        // A socket that still takes connections belongs to a rig that is running.
        stream_protocol::socket probe(acceptor.get_executor());
        boost::system::error_code refused;
        probe.open(stream_protocol(), refused);
        if (!refused)
            probe.non_blocking(true, refused);
        if (!refused)
            probe.connect(stream_protocol::endpoint(path), refused);
        if (refused != boost::asio::error::connection_refused) {
            error = "cannot listen on " + path + ": " +
                    (refused ? refused.message() + " (a rig may still be serving there)"
                             : std::string("another rig is taking control commands there"));
            return false;
        }
        unlink(path.c_str()); // left by a rig that has gone
    }
    boost::system::error_code failed;
    acceptor.open(stream_protocol(), failed);
    // Whoever can connect can rewrite the register image: only the owner may.
    const mode_t previousMask = umask(0077);
    if (!failed)
        acceptor.bind(stream_protocol::endpoint(path), failed);
    umask(previousMask);
    if (!failed)
        acceptor.listen(8, failed);
    struct stat made;
    if (!failed && lstat(path.c_str(), &made) != 0)
        failed.assign(errno, boost::system::system_category());
    if (failed) {
        error = "cannot listen on " + path + ": " + failed.message();
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    socketPath = path;
    socketDevice = made.st_dev;
    socketInode = made.st_ino;
    accept();
    return true;
}

void ControlServer::accept()
{
    acceptor.async_accept([this](const boost::system::error_code &failed,
                                 stream_protocol::socket client) {
        if (failed == boost::asio::error::operation_aborted)
            return;
        if (backOff(failed, "control socket", retry, [this]() { accept(); }))
            return;
        if (!failed) {
            auto connected = std::make_shared<ControlClient>(std::move(client), run, json, clients);
            if (*clients > control_limits::maxControlClients)
                connected->refuse(std::to_string(control_limits::maxControlClients) +
                                  " control clients are connected already");
            else
                connected->readLine();
        }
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
    readBoundedLine(input, inputBuffer, skippingInput,
                    [this](const boost::system::error_code &failed, const std::string *line) {
                        if (failed) {
                            // The end of stdin, or a file the loop cannot wait on: serve
                            // without a console.
                            boost::system::error_code ignored;
                            input.close(ignored);
                            return;
                        }
                        const std::string answer =
                            line ? answerTo(run, json, *line, nullptr) : overlongAnswer();
                        std::fwrite(answer.data(), 1, answer.size(), stdout);
                        std::fflush(stdout);
                        readStdin();
                    });
}
