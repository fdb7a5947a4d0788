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
    hub->unsubscribe(sink);
    hub = nullptr;
    sink = nullptr;
}

void EventHub::unsubscribe(EventSink *sink) noexcept
{
    // During a round the vector is being walked: the place is emptied, and taken out after.
    if (publishing > 0) {
        std::replace(sinks.begin(), sinks.end(), sink, static_cast<EventSink *>(nullptr));
        vacated = true;
        return;
    }
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

bool EventHub::hasSubscribers() const
{
    return std::any_of(sinks.begin(), sinks.end(), [](const EventSink *s) { return s != nullptr; });
}

void EventHub::publish(const RigEvent &event)
{
    // By index and up to the round's first size: a sink subscribed meanwhile may have moved
    // the vector, and waits for the next round.
    ++publishing;
    const std::size_t count = sinks.size();
    for (std::size_t i = 0; i < count; ++i)
        if (EventSink *subscriber = sinks[i])
            subscriber->publish(event);
    if (--publishing == 0 && vacated) {
        sinks.erase(std::remove(sinks.begin(), sinks.end(), nullptr), sinks.end());
        vacated = false;
    }
}
