#include "rig/control_server.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <istream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using boost::asio::local::stream_protocol;

// The answer to one line as text: nothing for a blank line.
std::string answerTo(const ControlServer::Runner &run, const std::string &line)
{
    if (line.find_first_not_of(" \t") == std::string::npos)
        return std::string();
    return run(line).text();
}

// A connected client: each line it sends is run and answered in turn.
class ControlClient : public std::enable_shared_from_this<ControlClient>
{
public:
    ControlClient(stream_protocol::socket connected, ControlServer::Runner runner)
        : socket(std::move(connected)), run(runner)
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
    stream_protocol::socket socket;
    ControlServer::Runner run;
    boost::asio::streambuf buffer;
    std::string answer;
};

} // namespace

ControlServer::ControlServer(boost::asio::io_context &context, Runner runner)
    : run(runner), acceptor(context), input(context)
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
                std::make_shared<ControlClient>(std::move(client), run)->readLine();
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
                                      const std::string answer = answerTo(run, line);
                                      std::fwrite(answer.data(), 1, answer.size(), stdout);
                                      std::fflush(stdout);
                                      readStdin();
                                  });
}
