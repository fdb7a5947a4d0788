// A proxied instrument's two lines: the master's bytes go to the real unit as they are read,
// the unit's replies come back to the master through the instrument's line faults, and the
// plug-in shadows each exchange on an image that follows the unit's replies. A reply of the
// unit is its bytes from the first after a chunk until its line has been idle for the gap or
// the master's next chunk begins; bytes with no chunk before them are a reply of their own.
#ifndef TESMORA_UNIT_PROXY_H
#define TESMORA_UNIT_PROXY_H

#include "core/fidelity.h"
#include "events/rig_event.h"
#include "line/channel.h"
#include "line/upstream_line.h"
#include "rig/instrument.h"
#include "rig/rig_clock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <string>

class UnitProxy final : private UpstreamLine::Listener
{
public:
    UnitProxy(boost::asio::io_context &io, Instrument &instrument, Channel &master, long baud,
              EventSink &events, const RigClock &clock);
    UnitProxy(const UnitProxy &) = delete;
    UnitProxy &operator=(const UnitProxy &) = delete;

    // Opens the unit's line; false with the reason.
    bool open(std::string &error);
    // The master's bytes as they are read: to the unit at once.
    void masterBytes(const char *bytes, std::size_t size);
    // The master's chunk, framed as for any instrument.
    void chunk(const std::string &bytes, WireTime lastByte);
    // Forgets what it counted and which words the unit has fed (the instrument's reset).
    void reset();

    const UpstreamLine &line() const { return upstream; }
    // The unit's turnaround, from the master's last byte to the unit's first, at `fraction`
    // (0.5, 0.99) of the exchanges kept; -1 before any.
    std::int64_t turnaroundMicros(double fraction) const;
    // Exchanges compared with the shadow, and the differences of each aspect.
    std::uint64_t compared() const { return exchanges; }
    const std::array<std::uint64_t, fidelity::AspectCount> &differences() const { return differ; }

private:
    void unitBytes(const char *bytes, std::size_t size) override;
    void unitArrived() override;
    void unitLine(const std::string &text) override;
    // The unit's line has been idle for the gap.
    void unitIdle();
    // The exchange is complete: the reply goes to the master, the shadow is fed and compared.
    void finish();
    // Sends `reply` to the master through the line faults (those aimed at `chunk`'s command
    // too; none for bytes the unit sent unasked), unless offline.
    void toMaster(const std::string &reply, WireTime after, const std::string &chunk);
    void shadow(const fidelity::Answer &unit);
    bool streams(WireTime now) const;
    RigEvent event(RigEvent::Kind kind) const;

    Instrument &instrument;
    Channel &master;
    EventSink &events;
    const RigClock &clock;
    UpstreamLine upstream;
    boost::asio::steady_timer idleTimer;
    boost::asio::steady_timer silenceTimer;
    const std::chrono::microseconds gap;
    const std::chrono::microseconds timeout;

    // The exchange under way.
    bool forming = false; // master bytes since the last chunk was handed in
    bool chunkIn = false; // its chunk was handed in
    std::string chunkBytes;
    WireTime chunkLastByte;
    bool replying = false; // the unit's reply has begun
    bool replyDone = false;
    bool streamed = false; // its bytes went to the master as they came
    std::string reply;
    WireTime lastMasterByte;
    WireTime firstUnitByte;
    WireTime lastUnitByte;
    std::string unsolicited;

    fidelity::Judge judge;
    std::uint64_t exchanges = 0;
    std::array<std::uint64_t, fidelity::AspectCount> differ{};
    std::deque<std::int64_t> turnarounds; // the latest, for the percentiles
};

#endif
