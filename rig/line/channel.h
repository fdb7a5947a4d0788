// One instrument's serial channel on the rig's event loop: a pseudo-terminal (with an optional
// symbolic link) or a serial port. It frames what arrives into chunks by idle gap, sends reply
// plans piece by piece (at the line rate with pacing), and can be unplugged for a while.
#ifndef TESMORA_CHANNEL_H
#define TESMORA_CHANNEL_H

#include "line/line_faults.h"
#include "line/line_port.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

struct ChannelSettings {
    std::string link;   // pseudo-terminal: a symbolic link to it, kept pointing at it
    std::string device; // a serial port instead of a pseudo-terminal
    long baud = 9600;
    std::chrono::microseconds gap{1000}; // idle time that ends a chunk
    bool pace = false;                   // send at the line rate
};

class Channel
{
public:
    // A chunk, with the time its last byte arrived.
    typedef std::function<void(const std::string &chunk, WireTime lastByte)> ChunkHandler;
    // The channel has gone for good (a serial device that vanished), with the reason.
    typedef std::function<void(const std::string &reason)> FailureHandler;

    Channel(boost::asio::io_context &io, const ChannelSettings &settings, ChunkHandler onChunk,
            FailureHandler onFailure);
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    // Opens the port (a new pseudo-terminal, the link pointed at it) and starts reading.
    bool open(std::string &error);
    // What the channel serves on: the pseudo-terminal's path or the device.
    const std::string &path() const { return port.path; }
    bool isOpen() const { return port.stream.is_open(); }

    // Queues `plan`'s pieces behind whatever is still being sent; `onSent` runs once the
    // last piece is out (not when the plan sends nothing).
    void send(const ReplyPlan &plan, std::function<void()> onSent);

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

    void read();
    void sendNext();
    void closePort() noexcept;

    ChannelSettings settings;
    ChunkHandler onChunk;
    FailureHandler onFailure;
    LinePort port;
    boost::asio::steady_timer gapTimer;
    boost::asio::steady_timer sendTimer;
    boost::asio::steady_timer unplugTimer;
    char buffer[4096];
    std::string chunk;
    WireTime lastByte;
    std::deque<Piece> queue;
    WireTime base; // the deadline of the piece last sent
    bool sending = false;
    unsigned generation = 0; // bumped on every close, so late handlers of an old port stop
};

#endif
