// Hands every rig event to each subscriber in turn. A subscription ends with its owner: the
// `Subscription` object that `subscribe` returns unsubscribes when destroyed, so no sink is
// called after it has gone. The hub must outlive its subscriptions. A sink may subscribe or
// unsubscribe sinks, itself included, while it is handed an event: one that unsubscribes is
// handed nothing more, not even the rest of that event's round; one that subscribes is handed
// the events published after that round.
#ifndef TESMORA_EVENT_HUB_H
#define TESMORA_EVENT_HUB_H

#include "events/rig_event.h"

#include <vector>

class EventHub : public EventSink
{
public:
    class Subscription
    {
    public:
        Subscription() = default;
        Subscription(EventHub &hub, EventSink &sink);
        Subscription(Subscription &&other) noexcept;
        Subscription &operator=(Subscription &&other) noexcept;
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;
        ~Subscription() { reset(); }

        void reset() noexcept;

    private:
        EventHub *hub = nullptr;
        EventSink *sink = nullptr;
    };

    EventHub() = default;
    EventHub(const EventHub &) = delete;
    EventHub &operator=(const EventHub &) = delete;

    // `sink` receives every event published from now until the subscription ends.
    Subscription subscribe(EventSink &sink) { return Subscription(*this, sink); }
    void publish(const RigEvent &event) override;
    bool hasSubscribers() const;
    bool listening() const override { return hasSubscribers(); }

private:
    void unsubscribe(EventSink *sink) noexcept;

    std::vector<EventSink *> sinks; // null where a sink unsubscribed during a round
    unsigned publishing = 0;        // rounds under way (a sink may publish in turn)
    bool vacated = false;           // a round left null places to take out
};

#endif
