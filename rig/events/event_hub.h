// Hands every rig event to each subscriber in turn, stamping it with its `seq`. A subscription
// ends with its owner: the `Subscription` object that `subscribe` returns unsubscribes when
// destroyed, so no sink is called after it has gone. The hub must outlive its subscriptions. A
// sink may subscribe or unsubscribe sinks, itself included, while it is handed an event: one
// that unsubscribes is handed nothing more, not even the rest of that event's round; one that
// subscribes is handed the events published after that round.
//
// With a backlog, the hub keeps copies of its newest events, as they were published (nothing
// is serialized), so that a subscriber that comes late can be given what it missed: up to a
// number of events, and of them up to a number of bytes of what they carry (a master's chunks
// of noise are as long as it likes), the oldest going first.
#ifndef TESMORA_EVENT_HUB_H
#define TESMORA_EVENT_HUB_H

#include "events/rig_event.h"

#include <cstddef>
#include <cstdint>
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

    // Keeps the newest `backlogEvents` events (0: none), holding at most `backlogBytes` bytes
    // of what they carry. A hub with a backlog always listens.
    explicit EventHub(std::size_t backlogEvents = 0, std::size_t backlogBytes = 0);
    EventHub(const EventHub &) = delete;
    EventHub &operator=(const EventHub &) = delete;

    // `sink` receives every event published from now until the subscription ends.
    Subscription subscribe(EventSink &sink) { return Subscription(*this, sink); }
    void publish(const RigEvent &event) override;
    bool hasSubscribers() const;
    bool listening() const override { return bound > 0 || hasSubscribers(); }

    // The seq of the last event published (0 before any).
    std::uint64_t lastSeq() const { return last; }
    // The seq of the oldest event the backlog still has (lastSeq() + 1 when it has none).
    std::uint64_t oldestKept() const { return bound ? firstKept : last + 1; }
    // The event `seq`, from oldestKept() to lastSeq().
    const RigEvent &keptEvent(std::uint64_t seq) const { return kept[slotOf(seq)]; }

private:
    void unsubscribe(EventSink *sink) noexcept;
    // Event `seq`'s place in the ring: below `bound`, so within size_t on every platform.
    std::size_t slotOf(std::uint64_t seq) const
    {
        return static_cast<std::size_t>((seq - 1) % bound);
    }

    std::vector<EventSink *> sinks; // null where a sink unsubscribed during a round
    unsigned publishing = 0;        // rounds under way (a sink may publish in turn)
    bool vacated = false;           // a round left null places to take out
    std::size_t bound;
    std::size_t byteBound;
    std::vector<RigEvent> kept; // a ring once full: event `seq` at (seq - 1) % bound
    std::size_t keptBytes = 0;  // what the kept events carry; a slot let go holds none
    std::uint64_t firstKept = 1;
    std::uint64_t last = 0;
};

#endif
