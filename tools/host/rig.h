// The rig: one or several instruments served from one event loop, each on its own port, with
// one control path for stdin, the control socket and the scenarios, and one stream of events
// for the traffic logs and the recorder.
#ifndef TESMORA_RIG_H
#define TESMORA_RIG_H

#include "control_server.h"
#include "instrument.h"
#include "line/channel.h"
#include "options.h"
#include "rig_clock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// Hands every event to each sink in turn.
class EventHub : public EventSink
{
public:
    void add(EventSink *sink) { sinks.push_back(sink); }
    void remove(EventSink *sink)
    {
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }
    void publish(const RigEvent &event) override
    {
        for (EventSink *sink : sinks)
            sink->publish(event);
    }

private:
    std::vector<EventSink *> sinks;
};

class Rig
{
public:
    Rig(const HostOptions &options, RigClock &clock, EventHub &events);

    // Loads and starts every instrument; false with the reason.
    bool add(const InstrumentSetup &setup, std::string &error);

    // Console mode: each stdin line, CR LF appended, is one chunk of the only instrument.
    int serveConsole();
    // Serves every instrument on its port until a stop signal (0) or a port that has gone (1).
    int servePorts();

    // Runs one control command line and returns its answer.
    std::string control(const std::string &line);

    std::size_t instrumentCount() const { return instruments.size(); }
    const Instrument &instrument(std::size_t index) const { return *instruments[index].instrument; }
    const RigClock &rigClock() const { return clock; }

private:
    // The port goes first, before the instrument unloads its plug-in.
    struct Served {
        std::unique_ptr<Instrument> instrument;
        std::unique_ptr<Channel> channel;
    };

    Instrument *find(const std::string &name, std::string &error);
    void onChunk(Served &served, const std::string &chunk, WireTime lastByte);
    void print(const Instrument &instrument, const Exchange &exchange);
    void tick();
    void catchUp();

    const HostOptions &options;
    RigClock &clock;
    EventHub &events;
    boost::asio::io_context io;
    std::vector<Served> instruments;
    boost::asio::steady_timer ticker;
    std::int64_t tickMicros = 0;
    int status = 0;
};

#endif
