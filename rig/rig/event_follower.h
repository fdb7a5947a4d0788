// One subscriber's way onto the rig's events from a seq of its choosing: what the hub's backlog
// still has from there, handed over a slice at a time between turns of the loop (so that a
// long backlog holds the lines up no longer than a slice), then every event as it happens.
// Events the backlog no longer has are counted, not passed over in silence.
#ifndef TESMORA_EVENT_FOLLOWER_H
#define TESMORA_EVENT_FOLLOWER_H

#include "events/event_hub.h"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>

class EventFollower
{
public:
    // Told how many events the backlog had let go before they could be handed over.
    typedef std::function<void(std::uint64_t count)> LostReport;

    EventFollower(EventHub &hub, EventSink &sink, boost::asio::any_io_executor loop,
                  LostReport lost);
    EventFollower(const EventFollower &) = delete;
    EventFollower &operator=(const EventFollower &) = delete;

    // From event `since` on (up to lastSeq() + 1: from now), ending whatever it followed before.
    void follow(std::uint64_t since);
    // No more events.
    void stop();

private:
    void catchUp();

    EventHub &hub;
    EventSink &sink;
    boost::asio::any_io_executor loop;
    LostReport lost;
    EventHub::Subscription feed;
    std::uint64_t next = 0; // while catching up, the next event to hand over
    // A catch-up queued on the loop goes on only while this is the one it was queued with.
    std::shared_ptr<char> catching;
};

#endif
