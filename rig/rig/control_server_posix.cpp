// POSIX: a Unix socket that only the owner may connect to; stdin waited on by the loop.
#include "rig/control_server.h"

#include "rig/control_lines.h"

#include <boost/asio/read_until.hpp>

#include <istream>
#include <sys/stat.h>
#include <unistd.h>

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
    acceptor.open(ControlProtocol(), failed);
    // Whoever can connect can rewrite the register image: only the owner may.
    const mode_t previousMask = umask(0077);
    if (!failed)
        acceptor.bind(ControlProtocol::endpoint(path), failed);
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
                                      printAnswer(answerTo(run, line));
                                      readStdin();
                                  });
}
