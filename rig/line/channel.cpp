#include "line/channel.h"

#include "line/serial_port.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// A chunk longer than this is handed in without waiting for a gap, so that a flood without
// pauses cannot grow the receive buffer without bound.
const std::size_t maxChunkSize = 4096;

bool linkPointsAt(const std::string &link, const std::string &target)
{
    char current[PATH_MAX];
    const ssize_t n = link.empty() ? -1 : readlink(link.c_str(), current, sizeof current);
    return n > 0 && std::string(current, static_cast<std::size_t>(n)) == target;
}

// Points `link` at `target`, replacing a link of ours atomically (a master polling the path
// never sees it missing), but never any other file.
bool pointLink(const std::string &link, const std::string &target, bool replace, std::string &error)
{
    const std::string fresh = link + ".tesmora-new";
    unlink(fresh.c_str());
    if (symlink(target.c_str(), (replace ? fresh : link).c_str()) != 0 ||
        (replace && rename(fresh.c_str(), link.c_str()) != 0)) {
        error = "cannot make the link " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Cancels what `timer` waits for; a timer that cannot cancel has nothing left to call, so the
// failure is of no consequence, and a destructor must not throw.
void cancelQuietly(boost::asio::steady_timer &timer) noexcept
{
    try {
        timer.cancel();
    } catch (const boost::system::system_error &) {
    }
}

} // namespace

Channel::Channel(boost::asio::io_context &context, const ChannelSettings &channelSettings,
                 ChunkHandler chunkHandler, FailureHandler failureHandler)
    : settings(channelSettings), onChunk(chunkHandler), onFailure(failureHandler),
      readiness(boost::asio::use_service<Readiness>(context)),
      gaps(boost::asio::use_service<IdleGaps>(context)), sendTimer(context), unplugTimer(context)
{}

Channel::~Channel()
{
    closePort();
    if (linkPointsAt(settings.link, servedPath))
        unlink(settings.link.c_str());
}

bool Channel::open(std::string &error)
{
    if (settings.network.protocol != NetworkEndpoint::None)
        return openNetwork(error);
    int fd = -1;
    if (settings.device.empty()) {
        PseudoTerminal pty;
        if (!openPseudoTerminal(pty, error))
            return false;
        const bool reopening = !servedPath.empty();
        if (!settings.link.empty() && !pointLink(settings.link, pty.slavePath, reopening, error)) {
            close(pty.slaveFd);
            close(pty.masterFd);
            return false;
        }
        fd = pty.masterFd;
        keptSlave = pty.slaveFd;
        servedPath = pty.slavePath;
    } else {
        fd = openSerialPort(settings.device, settings.baud, error);
        if (fd < 0)
            return false;
        servedPath = settings.device;
    }
    watchToken = readiness.watch(fd, *this);
    if (watchToken < 0) {
        error = std::string("cannot watch the port: ") + std::strerror(errno);
        ::close(fd);
        if (keptSlave >= 0)
            ::close(keptSlave);
        keptSlave = -1;
        return false;
    }
    port = fd;
    return true;
}

void Channel::readable()
{
    const unsigned current = generation;
    std::size_t total = 0;
    ssize_t size;
    // A read that does not fill the buffer has taken all there is: one read per chunk.
    for (;;) {
        size = ::read(port, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR)
            continue;
        if (size > 0) {
            if (networkLine)
                receiveNetwork(static_cast<std::size_t>(size));
            else
                chunk.append(buffer, static_cast<std::size_t>(size));
            total += static_cast<std::size_t>(size);
        }
        if (size != static_cast<ssize_t>(sizeof buffer))
            break;
    }
    if (size == 0 || (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        if (networkLine)
            return masterClosed();
        const std::string reason = size == 0 ? "end of file" : std::strerror(errno);
        readiness.forget(watchToken);
        watchToken = -1;
        onFailure("the serial channel has gone (" + reason + ")");
        return;
    }
    if (total == 0)
        return;
    lastByte = std::chrono::steady_clock::now();
    while (chunk.size() >= maxChunkSize) {
        const std::string full = chunk.substr(0, maxChunkSize);
        chunk.erase(0, maxChunkSize);
        onChunk(full, lastByte, lastByte);
        if (current != generation)
            return;
    }
    gaps.set(*this, lastByte + settings.gap);
}

void Channel::elapsed()
{
    if (chunk.empty())
        return;
    // Swapped, not moved: both strings keep their storage for the next chunk.
    handed.swap(chunk);
    onChunk(handed, lastByte, lastByte + settings.gap);
    handed.clear();
}

void Channel::send(const ReplyPlan &plan, std::function<void()> onSent)
{
    if (plan.pieces.empty() || port < 0)
        return;
    const std::chrono::microseconds character = wireTime(1, settings.baud);
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        const WirePiece &piece = plan.pieces[i];
        if (!settings.pace) {
            queue.push_back(Piece{piece.wait, onWire(piece.bytes), nullptr});
            continue;
        }
        // A character arrives ten bit-times after the previous one.
        for (std::size_t k = 0; k < piece.bytes.size(); ++k)
            queue.push_back(Piece{(k == 0 ? piece.wait : std::chrono::microseconds(0)) + character,
                                  onWire(piece.bytes.substr(k, 1)), nullptr});
    }
    queue.back().onSent = onSent;
    if (!sending)
        sendNext();
}

void Channel::send(const std::string &bytes, std::function<void()> onSent)
{
    if (bytes.empty() || port < 0)
        return;
    if (sending || !queue.empty() || settings.pace) {
        ReplyPlan plan;
        plan.pieces.push_back(WirePiece{std::chrono::microseconds(0), bytes});
        send(plan, std::move(onSent));
        return;
    }
    // Nothing ahead of it and nothing to wait for: out at once, without queueing.
    if (write(onWire(bytes)) && onSent)
        onSent();
}

bool Channel::write(const std::string &bytes)
{
    if (::write(port, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))
        return true;
    // A master that never reads has filled the channel.
    std::fprintf(stderr, "tesmora-host: reply dropped: the channel does not take data\n");
    return false;
}

void Channel::sendNext()
{
    // Deadlines follow from the previous piece's deadline, not from when it was written, so
    // pacing never runs ahead of the line rate and timer latency does not add up.
    if (!sending)
        base = std::chrono::steady_clock::now();
    sending = true;
    while (!queue.empty()) {
        Piece &piece = queue.front();
        const WireTime deadline = base + piece.wait;
        if (deadline > std::chrono::steady_clock::now()) {
            const unsigned current = generation;
            piece.wait = std::chrono::microseconds(0);
            base = deadline;
            sendTimer.expires_at(deadline);
            sendTimer.async_wait([this, current](const boost::system::error_code &cancelled) {
                if (!cancelled && current == generation)
                    sendNext();
            });
            return;
        }
        base = deadline;
        if (!write(piece.bytes)) {
            queue.clear(); // what is queued is lost with it
            break;
        }
        const std::function<void()> done = piece.onSent;
        queue.pop_front();
        if (done)
            done();
    }
    sending = false;
}

void Channel::unplug(std::chrono::microseconds duration,
                     std::function<void(bool back, const std::string &error)> onBack)
{
    if (isOpen()) {
        closePort();
        if (networkLine)
            networkLine->unplug();
        if (linkPointsAt(settings.link, servedPath))
            unlink(settings.link.c_str());
    }
    // Unplugged already: the new duration replaces what was left.
    unplugTimer.expires_after(duration);
    unplugTimer.async_wait([this, onBack](const boost::system::error_code &cancelled) {
        if (cancelled)
            return;
        std::string error;
        const bool back = open(error);
        onBack(back, error);
    });
}

void Channel::closePort() noexcept
{
    ++generation;
    gaps.cancel(*this);
    cancelQuietly(sendTimer);
    queue.clear();
    chunk.clear();
    sending = false;
    readiness.forget(watchToken);
    watchToken = -1;
    if (port >= 0)
        ::close(port);
    port = -1;
    if (keptSlave >= 0)
        ::close(keptSlave);
    keptSlave = -1;
}
