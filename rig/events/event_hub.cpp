#include "events/event_hub.h"

#include <algorithm>
#include <utility>

namespace {

// The bytes an event carries beyond its fixed size, as the backlog counts them.
std::size_t carriedBytes(const RigEvent &event)
{
    return event.instrument.size() + event.bytes.size() + event.reason.size() + event.text.size() +
           event.answer.size() + event.changes.size() * sizeof(ImageChange) + event.flags.size() +
           event.words.size() * sizeof(std::uint16_t);
}

// A slot that once held a long text keeps its storage when a short one is assigned: given
// back, so that the backlog holds what it counts.
void fitStorage(std::string &text)
{
    if (text.capacity() > 2 * text.size() + 64)
        text.shrink_to_fit();
}

// Lets go of what a slot holds: assigning it an empty event would keep its texts' storage.
void release(RigEvent &event)
{
    RigEvent empty;
    std::swap(event, empty);
}

} // namespace

EventHub::EventHub(std::size_t backlogEvents, std::size_t backlogBytes)
    : bound(backlogEvents), byteBound(backlogBytes)
{
    // Room for every slot at once, which the system gives as the slots fill.
    kept.reserve(bound);
}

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
    event.seq = ++last;
    if (bound > 0) {
        // A full ring's slot is assigned in place, keeping the storage of the event it held.
        if (kept.size() < bound) {
            kept.push_back(event);
        } else {
            RigEvent &slot = kept[slotOf(event.seq)];
            keptBytes -= carriedBytes(slot);
            slot = event;
            fitStorage(slot.bytes);
            fitStorage(slot.text);
        }
        keptBytes += carriedBytes(event);
        firstKept = std::max(firstKept, last + 1 - kept.size());
        // The newest is always kept.
        while (keptBytes > byteBound && firstKept < last) {
            RigEvent &oldest = kept[slotOf(firstKept++)];
            keptBytes -= carriedBytes(oldest);
            release(oldest);
        }
    }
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
