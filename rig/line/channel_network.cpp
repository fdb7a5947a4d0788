// The channel's side of a network line: a master's socket is the port while it is connected.
#include "line/channel.h"

#include "core/diagnostics.h"

bool Channel::openNetwork(std::string &error)
{
    if (networkLine)
        return networkLine->plugIn(error); // back from an unplug: the same address and port
    ComPortSettings line;
    line.baud = settings.baud;
    networkLine.reset(new NetworkLine(
        sendTimer.get_executor(), settings.network, line,
        [this](boost::asio::ip::tcp::socket &socket) { takeMaster(socket); },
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

void Channel::takeMaster(boost::asio::ip::tcp::socket &socket)
{
    std::string error;
    if (!port.adopt(socket, error)) {
        diagnose("master refused: " + error);
        networkLine->masterGone();
    }
}

void Channel::masterClosed()
{
    // The master's last bytes are a whole chunk: nothing can follow them. A master that has
    // only shut its writing side still reads the reply, paced or delayed as any other.
    const unsigned current = generation;
    lastByte = std::chrono::steady_clock::now();
    handOver(lastByte + settings.gap);
    if (current != generation)
        return;
    if (sending)
        masterLeaving = true;
    else
        endMaster();
}

void Channel::endMaster()
{
    closePort();
    networkLine->masterGone();
}

void Channel::receiveNetwork(const char *bytes, std::size_t size)
{
    std::string answer;
    networkLine->receive(bytes, size, chunk, answer);
    // Telnet answers are a few bytes, written whole between the pieces of a reply.
    if (!answer.empty() && port.write(answer) != answer.size())
        diagnose("telnet answer lost: the master does not read");
}

std::string Channel::onWire(const std::string &bytes) const
{
    return networkLine ? networkLine->toWire(bytes) : bytes;
}
