#include "events/event_hub.h"

#include <algorithm>
#include <utility>

EventHub::Subscription::Subscription(EventHub &eventHub, EventSink &eventSink)
    : hub(&eventHub), sink(&eventSink)
{
    hub->sinks.push_back(sink);
}

EventHub::Subscription::Subscription(Subscription &&other) noexcept
    : hub(other.hub), sink(other.sink)
{
    other.hub = nullptr;
    other.sink = nullptr;
}

EventHub::Subscription &EventHub::Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        reset();
        std::swap(hub, other.hub);
        std::swap(sink, other.sink);
    }
    return *this;
}

void EventHub::Subscription::reset() noexcept
{
    if (!hub)
        return;
    std::vector<EventSink *> &subscribed = hub->sinks;
    subscribed.erase(std::remove(subscribed.begin(), subscribed.end(), sink), subscribed.end());
    hub = nullptr;
    sink = nullptr;
}

void EventHub::publish(const RigEvent &event)
{
    event.seq = ++last;
    if (bound > 0) {
        // A full ring's slot is assigned in place, keeping the storage of the event it held.
        if (kept.size() < bound)
            kept.push_back(event);
        else
            kept[(event.seq - 1) % bound] = event;
    }
    for (EventSink *subscriber : sinks)
        subscriber->publish(event);
}
