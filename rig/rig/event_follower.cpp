#include "rig/event_follower.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace {

// Backlog events handed over in one turn of the loop: a few milliseconds of serializing.
const std::uint64_t eventsPerSlice = 1024;

} // namespace

EventFollower::EventFollower(EventHub &eventHub, EventSink &eventSink,
                             boost::asio::any_io_executor executor, LostReport report)
    : hub(eventHub), sink(eventSink), loop(std::move(executor)), lost(std::move(report))
{}

void EventFollower::follow(std::uint64_t since)
{
    stop();
    next = since;
    catching = std::make_shared<char>();
    catchUp();
}

void EventFollower::stop()
{
    feed.reset();
    catching.reset();
}

void EventFollower::catchUp()
{
    if (next < hub.oldestKept()) {
        lost(hub.oldestKept() - next);
        next = hub.oldestKept();
    }
    const std::uint64_t sliceEnd = next + eventsPerSlice;
    while (next <= hub.lastSeq() && next < sliceEnd)
        sink.publish(hub.keptEvent(next++));
    if (next <= hub.lastSeq()) {
        std::weak_ptr<char> queued = catching;
        boost::asio::post(loop, [this, queued]() {
            if (!queued.expired())
                catchUp();
        });
        return;
    }
    // Caught up, within this turn of the loop: the next event published is the next one due.
    catching.reset();
    feed = hub.subscribe(sink);
}
