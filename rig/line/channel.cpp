#include "line/channel.h"

#include "core/control_limits.h"
#include "core/diagnostics.h"

#include <algorithm>
#include <cstring>

namespace {

using control_limits::maxChunkBytes;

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
    : gaps(boost::asio::use_service<IdleGaps>(context)), port(context, *this),
      onChunk(chunkHandler), settings(channelSettings), onFailure(failureHandler),
      sendTimer(context), unplugTimer(context)
{}

Channel::~Channel()
{
    closePort();
    port.removeLink(settings.link);
}

bool Channel::open(std::string &error)
{
    if (settings.network.protocol != NetworkEndpoint::None)
        return openNetwork(error);
    if (!port.open(settings.link, settings.device, settings.baud, error))
        return false;
    servedPath = port.path();
    return true;
}

void Channel::received(const char *bytes, std::size_t size)
{
    const std::size_t before = chunk.size();
    if (networkLine)
        receiveNetwork(bytes, size);
    else
        chunk.append(bytes, size);
    if (onBytes && chunk.size() > before)
        onBytes(chunk.data() + before, chunk.size() - before);
}

void Channel::gone(const std::string &reason)
{
    if (networkLine)
        return masterClosed();
    onFailure("the serial channel has gone (" + reason + ")");
}

void Channel::opensChanged(std::size_t open, bool opening)
{
    if (!onNote)
        return;
    const std::string left =
        ": " + std::to_string(open) + (open == 1 ? " has" : " have") + " it open";
    if (opening)
        onNote(open == 1 ? "a master opened the port" : "another master opened the port" + left);
    else
        onNote(open == 0 ? "the master closed the port" : "a master closed the port" + left);
    // What a terminal (GNU screen) leaves behind would refuse the next master's open.
    if (open == 0 && port.releaseExclusive())
        onNote("warning: the master left the port exclusive (TIOCEXCL, as GNU screen does), "
               "which refuses every later open but root's: the rig has cleared it");
}

void Channel::arrived()
{
    lastByte = std::chrono::steady_clock::now();
    if (settings.framing == Framing::Line)
        return frameLines();
    const unsigned current = generation;
    while (chunk.size() >= maxChunkBytes) {
        const std::string full = chunk.substr(0, maxChunkBytes);
        chunk.erase(0, maxChunkBytes);
        onChunk(full, lastByte, lastByte);
        if (current != generation)
            return;
    }
    gaps.set(*this, lastByte + settings.gap);
}

void Channel::frameLines()
{
    // Held bytes have no LF: a line that comes whole in one read, the usual case, is handed in
    // as it is, and no timer is armed for it. A chunk is 4096 bytes at most, as by gap.
    const unsigned current = generation;
    std::size_t start = 0;
    for (;;) {
        const std::size_t window = std::min(chunk.size() - start, maxChunkBytes);
        const void *found = std::memchr(chunk.data() + start, '\n', window);
        if (!found && window < maxChunkBytes)
            break;
        const std::size_t end =
            found ? static_cast<std::size_t>(static_cast<const char *>(found) - chunk.data()) + 1
                  : start + maxChunkBytes;
        if (start == 0 && end == chunk.size()) {
            handed.swap(chunk);
            onChunk(handed, lastByte, lastByte);
            handed.clear();
            return;
        }
        handed.assign(chunk, start, end - start);
        onChunk(handed, lastByte, lastByte);
        handed.clear();
        if (current != generation)
            return;
        start = end;
    }
    chunk.erase(0, start);
    // A line ended by CR alone, as a terminal's Enter sends it, is told once the line is idle;
    // anything else waits for its LF.
    if (!chunk.empty() && chunk.back() == '\r')
        gaps.set(*this, lastByte + settings.gap);
}

void Channel::elapsed()
{
    if (settings.framing == Framing::Line && (chunk.empty() || chunk.back() != '\r'))
        return;
    handOver(lastByte + settings.gap);
}

void Channel::handIn()
{
    gaps.cancel(*this);
    handOver(std::chrono::steady_clock::now());
}

void Channel::handOver(WireTime complete)
{
    if (chunk.empty())
        return;
    // Swapped, not moved: both strings keep their storage for the next chunk.
    handed.swap(chunk);
    onChunk(handed, lastByte, complete);
    handed.clear();
}

void Channel::send(const ReplyPlan &plan, std::function<void()> onSent)
{
    if (plan.pieces.empty() || !port.isOpen())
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
    if (bytes.empty() || !port.isOpen())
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
    const std::size_t taken = port.write(bytes);
    if (taken == bytes.size())
        return true;
    // A master that never reads has filled the channel; a part that went out cannot be taken
    // back, so the master has a cut reply, and is told so rather than of a dropped one.
    if (taken == 0)
        diagnose("reply dropped: the channel does not take data");
    else
        diagnose("reply cut after " + std::to_string(taken) + " of " +
                 std::to_string(bytes.size()) + " bytes: the channel takes no more");
    return false;
}

void Channel::sendNext()
{
    // Deadlines follow from the previous piece's deadline, not from when it was written, so
    // pacing never runs ahead of the line rate and timer latency does not add up.
    if (!sending)
        base = std::chrono::steady_clock::now();
    setSending(true);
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
    setSending(false);
    if (masterLeaving)
        endMaster();
}

void Channel::setSending(bool on) noexcept
{
    // Sending stays on only while the next piece waits for its time.
    if (on != sending)
        gaps.sendsTimed(on);
    sending = on;
}

void Channel::unplug(std::chrono::microseconds duration,
                     std::function<void(bool back, const std::string &error)> onBack)
{
    if (isOpen()) {
        // What is queued is dropped, but a telnet master hears its modem lines drop first.
        if (networkLine)
            port.write(networkLine->modemLinesDropped());
        closePort();
        if (networkLine)
            networkLine->unplug();
        port.removeLink(settings.link);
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
    setSending(false);
    masterLeaving = false;
    port.close();
}
