// POSIX: a Unix socket that only the owner may connect to; stdin waited on by the loop.
#include "rig/control_server.h"

#include "rig/bounded_line.h"
#include "rig/control_lines.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/streambuf.hpp>

using boost::asio::local::stream_protocol;

struct ControlServer::Platform {
    explicit Platform(boost::asio::io_context &io) : input(io), inputBuffer(controlLineBufferBytes)
    {}

    void readStdin(const Runner &runner, const JsonLines &lines);

    dev_t socketDevice = 0; // the socket made, told apart from another at its path
    ino_t socketInode = 0;
    boost::asio::posix::stream_descriptor input;
    boost::asio::streambuf inputBuffer;
    bool skippingInput = false;
};

ControlServer::ControlServer(boost::asio::io_context &context, Runner runner,
                             const JsonLines &lines)
    : run(runner), json(lines), acceptor(context), retry(context),
      clients(std::make_shared<std::size_t>(0)), platform(new Platform(context))
{}

ControlServer::~ControlServer()
{
    if (!acceptor.is_open())
        return;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // Only the socket this rig made: another may have taken the path since.
    struct stat now;
    if (lstat(socketPath.c_str(), &now) == 0 && now.st_dev == platform->socketDevice &&
        now.st_ino == platform->socketInode)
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
    platform->socketDevice = made.st_dev;
    platform->socketInode = made.st_ino;
    accept();
    return true;
}

void ControlServer::takeStdin()
{
    // A copy of the descriptor, so that closing it leaves stdin itself alone.
    const int fd = dup(STDIN_FILENO);
    boost::system::error_code failed;
    if (fd < 0)
        return;
    platform->input.assign(fd, failed);
    if (failed)
        close(fd);
    else
        platform->readStdin(run, json);
}

void ControlServer::Platform::readStdin(const Runner &runner, const JsonLines &lines)
{
    readBoundedLine(
        input, inputBuffer, skippingInput,
        [this, &runner, &lines](const boost::system::error_code &failed, const std::string *line) {
            if (failed) {
                // The end of stdin, or a file the loop cannot wait on: serve
                // without a console.
                boost::system::error_code ignored;
                input.close(ignored);
                return;
            }
            const auto answered = [this, &runner, &lines](const std::string &answer) {
                std::fwrite(answer.data(), 1, answer.size(), stdout);
                std::fflush(stdout);
                readStdin(runner, lines);
            };
            if (line)
                answerTo(runner, lines, *line, nullptr, answered);
            else
                answered(overlongAnswer());
        });
}
