// The channel's side of a network line: a master's socket is the port while it is connected.
#include "line/channel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool Channel::openNetwork(std::string &error)
{
    if (networkLine) {
        networkLine->plugIn(); // back from an unplug: the same address and port
        return true;
    }
    ComPortSettings line;
    line.baud = settings.baud;
    networkLine.reset(new NetworkLine(
        sendTimer.get_executor(), settings.network, line, [this](int fd) { takeMaster(fd); },
        [this](const std::string &text) {
            if (onNote)
                onNote(text);
        }));
    if (!networkLine->listen(error)) {
        networkLine.reset();
        return false;
    }
    servedPath = networkLine->url();
    return true;
}

void Channel::takeMaster(int fd)
{
    // Read until a read comes up short, as the edge-triggered readiness needs.
    const int flags = fcntl(fd, F_GETFL);
    watchToken =
        flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ? -1 : readiness.watch(fd, *this);
    if (watchToken < 0) {
        std::fprintf(stderr, "tesmora-host: master refused: cannot watch its socket: %s\n",
                     std::strerror(errno));
        ::close(fd);
        networkLine->masterGone();
        return;
    }
    port = fd;
}

void Channel::masterClosed()
{
    closePort();
    networkLine->masterGone();
}

void Channel::receiveNetwork(std::size_t size)
{
    std::string answer;
    networkLine->receive(buffer, size, chunk, answer);
    // Telnet answers are a few bytes, written whole between the pieces of a reply.
    if (!answer.empty() &&
        ::write(port, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        std::fprintf(stderr, "tesmora-host: telnet answer lost: the master does not read\n");
}

std::string Channel::onWire(const std::string &bytes) const
{
    return networkLine ? networkLine->toWire(bytes) : bytes;
}
