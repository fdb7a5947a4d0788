// Windows: a TCP port on loopback, whose number and token go into the file named, so that a
// client needs to read that file (the owner's) to connect; stdin read by a thread of its own,
// as the loop cannot wait on a console or an anonymous pipe.
#include "rig/control_server.h"

#include "core/access_token.h"
#include "loader/native_path.h"
#include "rig/control_lines.h"

#include <boost/asio/post.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

const char loopback[] = "127.0.0.1";

// What a rig's file says: the address, the port and the token. False for a file that is not
// a rig's.
struct PortFile {
    std::string address;
    unsigned port = 0;
    std::string token;
};

bool readPortFile(const std::string &path, PortFile &file)
{
    std::ifstream existing(nativePath(path).c_str());
    return existing && existing >> file.address >> file.port >> file.token &&
           file.address == loopback && file.port > 0 && file.port < 65536;
}

// Whether a rig still takes connections on the port its file names.
bool answered(const boost::asio::any_io_executor &executor, const PortFile &file)
{
    ControlProtocol::socket probe(executor);
    boost::system::error_code refused;
    probe.connect(ControlProtocol::endpoint(boost::asio::ip::make_address_v4(loopback),
                                            static_cast<unsigned short>(file.port)),
                  refused);
    return !refused;
}

// A reading thread's way to the loop, cut as the server goes.
struct StdinLink {
    std::mutex mutex;
    boost::asio::io_context *io; // null once the server has gone
};

} // namespace

struct ControlServer::Platform {
    std::shared_ptr<StdinLink> stdinLink = std::make_shared<StdinLink>();
};

ControlServer::ControlServer(boost::asio::io_context &context, Runner runner,
                             const JsonLines &lines)
    : run(runner), json(lines), acceptor(context), retry(context),
      clients(std::make_shared<std::size_t>(0)), platform(new Platform)
{
    platform->stdinLink->io = &context;
}

ControlServer::~ControlServer()
{
    {
        std::lock_guard<std::mutex> lock(platform->stdinLink->mutex);
        platform->stdinLink->io = nullptr;
    }
    if (acceptor.is_open()) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        // Only the file this rig wrote: another may have taken the path since.
        PortFile now;
        if (readPortFile(socketPath, now) && now.token == token)
            removeFile(socketPath);
    }
}

bool ControlServer::listen(const std::string &path, std::string &error)
{
    PortFile existing;
    const bool there = std::ifstream(nativePath(path).c_str()).good();
    if (there && !readPortFile(path, existing)) {
        error = "cannot listen on " + path + ": the file is there and is not a rig's";
        return false;
    }
    if (there && answered(acceptor.get_executor(), existing)) {
        error = "cannot listen on " + path + ": another rig is taking control commands there";
        return false;
    }
    boost::system::error_code failed;
    const ControlProtocol::endpoint endpoint(boost::asio::ip::make_address_v4(loopback), 0);
    acceptor.open(endpoint.protocol(), failed);
    if (!failed)
        acceptor.bind(endpoint, failed);
    if (!failed)
        acceptor.listen(8, failed);
    if (failed) {
        error = "cannot listen on " + std::string(loopback) + ": " + failed.message();
        return false;
    }
    token = randomToken();
    errno = 0;
    std::ofstream file(nativePath(path).c_str(), std::ios::binary | std::ios::trunc);
    const int opening = errno;
    file << loopback << ' ' << acceptor.local_endpoint().port() << ' ' << token << '\n';
    if (!file.flush()) {
        error =
            "cannot write " + path + (opening ? std::string(": ") + std::strerror(opening) : "");
        return false;
    }
    socketPath = path;
    accept();
    return true;
}

void ControlServer::takeStdin()
{
    std::shared_ptr<StdinLink> link = platform->stdinLink;
    // The thread ends with stdin, or with the process while it waits for a line. Lines are
    // answered on the loop, which runs only while the server is there (the link says when).
    std::thread([this, link]() {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const bool overlong = line.size() > control_limits::maxLineBytes;
            std::lock_guard<std::mutex> lock(link->mutex);
            if (!link->io)
                return;
            boost::asio::post(*link->io, [this, line, overlong]() {
                const auto answered = [](const std::string &answer) {
                    std::fwrite(answer.data(), 1, answer.size(), stdout);
                    std::fflush(stdout);
                };
                if (overlong)
                    answered(overlongAnswer());
                else
                    answerTo(run, json, line, nullptr, answered);
            });
        }
    }).detach();
}
