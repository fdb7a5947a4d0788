// One instrument's serial channel on the rig's event loop: a pseudo-terminal (with an optional
// symbolic link) or a serial port. It frames what arrives into chunks by idle gap (or by line,
// framing.h), sends reply
// plans piece by piece (at the line rate with pacing), and can be unplugged for a while. A TCP
// line (line/network_line.h) shares all of that; a connected master's socket is its port.
#ifndef TESMORA_CHANNEL_H
#define TESMORA_CHANNEL_H

#include "line/framing.h"
#include "line/idle_gaps.h"
#include "line/line_faults.h"
#include "line/line_port.h"
#include "line/network_line.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

struct ChannelSettings {
    // Read by every chunk, so first: beside the rest of what a chunk uses in its channel.
    std::chrono::microseconds gap{1000}; // idle time that ends a chunk
    bool pace = false;                   // send at the line rate
    Framing framing = Framing::Gap;      // a chunk ends at an idle gap, or at each LF
    long baud = defaultBaud;
    std::string link;        // pseudo-terminal: a symbolic link to it, kept pointing at it
    std::string device;      // a serial port instead of a pseudo-terminal
    NetworkEndpoint network; // a TCP line instead
};

class Channel final : private LinePort::Listener, private IdleGaps::Gap
{
public:
    // A chunk, with the time its last byte arrived and the time it was complete (that byte's
    // when the chunk is full, else the end of the idle gap after it). The clock is read once
    // per chunk, when its bytes arrive: `complete` stands for now.
    typedef std::function<void(const std::string &chunk, WireTime lastByte, WireTime complete)>
        ChunkHandler;
    // The channel has gone for good (a serial device that vanished), with the reason.
    typedef std::function<void(const std::string &reason)> FailureHandler;
    // What the line has to tell (masters coming and going, their serial settings).
    typedef NetworkLine::NoteHandler NoteHandler;

    Channel(boost::asio::io_context &io, const ChannelSettings &settings, ChunkHandler onChunk,
            FailureHandler onFailure);
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    // Opens the port (a new pseudo-terminal, the link pointed at it) and starts reading.
    bool open(std::string &error);
    // What the channel serves on: the pseudo-terminal's path or the device.
    const std::string &path() const { return servedPath; }
    // Plugged in (a network line: taking a master, whether one is connected or not).
    bool isOpen() const { return networkLine ? networkLine->plugged() : port.isOpen(); }
    // The line settings the master has set on the channel's pseudo-terminal, and the cooked
    // modes it left on; false on any other line (a network line's are its own: network()).
    bool masterSettings(ComPortSettings &set, std::string &cooked) const
    {
        return !networkLine && port.masterSettings(set, cooked);
    }
    // The network line, when the channel is one.
    const NetworkLine *network() const { return networkLine.get(); }
    // Before open(): where the line's notes go (a network line's, a pseudo-terminal's
    // master opening and closing it).
    void reportTo(NoteHandler handler) { onNote = handler; }
    // Before open(): every byte of the master's as it is read, before any framing (a proxied
    // instrument forwards them to the unit behind it at once).
    typedef std::function<void(const char *bytes, std::size_t size)> BytesHandler;
    void forwardTo(BytesHandler handler) { onBytes = handler; }

    // Queues `plan`'s pieces behind whatever is still being sent; `onSent` runs once the
    // last piece is out (not when the plan sends nothing).
    void send(const ReplyPlan &plan, std::function<void()> onSent);
    // Sends `bytes` as one piece with no wait: at once when nothing is queued and the line is
    // not paced, without queueing.
    void send(const std::string &bytes, std::function<void()> onSent);

    // Hands in what has arrived as a chunk now, without waiting for its gap: the unit behind a
    // proxied instrument has begun to answer it.
    void handIn();

    // Closes the port for `duration`, dropping what is queued, then opens it again on the same
    // link path or device; `onBack` runs with the outcome. While unplugged, `duration` replaces
    // the time left (0: back now).
    void unplug(std::chrono::microseconds duration,
                std::function<void(bool back, const std::string &error)> onBack);

private:
    struct Piece {
        std::chrono::microseconds wait;
        std::string bytes;
        std::function<void()> onSent; // on a plan's last piece
    };

    // What the port reads: a network line's bytes pass through its protocol first.
    void received(const char *bytes, std::size_t size) override;
    void arrived() override; // frames what has arrived
    // Under line framing: hands in each line that has come whole, and holds the rest.
    void frameLines();
    void gone(const std::string &reason) override;
    void opensChanged(std::size_t open, bool opening) override;
    void elapsed() override; // the idle gap has ended: under line framing, a line ended by CR
    void handOver(WireTime complete); // hands in what has arrived as a chunk
    void sendNext();
    // Writes `bytes` whole; false, saying what was lost, when the channel takes not all of them.
    bool write(const std::string &bytes);
    void closePort() noexcept;
    // The network line's side (channel_network.cpp).
    bool openNetwork(std::string &error);
    void takeMaster(boost::asio::ip::tcp::socket &socket);
    void masterClosed();
    void endMaster();
    void receiveNetwork(const char *bytes, std::size_t size);
    std::string onWire(const std::string &bytes) const;
    void setSending(bool on) noexcept;

    // What each chunk uses comes first and together (its idle gap's place in the queue is the
    // base class's): with a thousand lines a channel is cold in the cache by its next chunk,
    // and every further line of the cache that a chunk touches costs a miss.
    IdleGaps &gaps; // the loop's, shared by every port
    LinePort port;
    std::unique_ptr<NetworkLine> networkLine;
    std::string chunk;
    std::string handed; // the chunk being handed in
    WireTime lastByte;
    unsigned generation = 0; // bumped on every close, so late handlers of an old port stop
    bool sending = false;
    bool masterLeaving = false; // a network master has ended: its port closes once sent to
    ChunkHandler onChunk;
    ChannelSettings settings;
    std::deque<Piece> queue;
    WireTime base; // the deadline of the piece last sent
    FailureHandler onFailure;
    std::string servedPath;
    boost::asio::steady_timer sendTimer;
    boost::asio::steady_timer unplugTimer;
    NoteHandler onNote;
    BytesHandler onBytes;
};

#endif
