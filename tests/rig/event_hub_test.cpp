// The hub's rule for sinks that change the subscriptions while they are handed an event: one
// that goes is handed nothing more, not even the rest of that round; one that comes is handed
// the events after it.
#include "events/event_hub.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

struct Sink : EventSink {
    void publish(const RigEvent &event) override
    {
        texts.push_back(event.text);
        if (onEvent)
            onEvent();
    }
    std::vector<std::string> texts;
    std::function<void()> onEvent;
};

RigEvent event(const std::string &text)
{
    RigEvent made;
    made.kind = RigEvent::Control;
    made.text = text;
    return made;
}

TEST(EventHub, ASinkMayUnsubscribeItselfAndTheNextDuringARound)
{
    EventHub hub;
    Sink first, second, third;
    EventHub::Subscription one = hub.subscribe(first);
    EventHub::Subscription two = hub.subscribe(second);
    EventHub::Subscription three = hub.subscribe(third);
    first.onEvent = [&]() {
        one.reset();
        two.reset();
    };
    hub.publish(event("a"));
    hub.publish(event("b"));
    EXPECT_EQ(first.texts, std::vector<std::string>{"a"});
    EXPECT_TRUE(second.texts.empty());
    EXPECT_EQ(third.texts, (std::vector<std::string>{"a", "b"}));
    three.reset();
    EXPECT_FALSE(hub.hasSubscribers());
}

TEST(EventHub, ASinkSubscribedDuringARoundIsHandedTheEventsAfterIt)
{
    EventHub hub;
    Sink first;
    std::vector<std::unique_ptr<Sink>> late;
    std::vector<EventHub::Subscription> lateSubscriptions;
    EventHub::Subscription one = hub.subscribe(first);
    // Enough new subscribers to move the hub's storage under the round.
    first.onEvent = [&]() {
        for (int i = 0; i < 64; ++i) {
            late.emplace_back(new Sink);
            lateSubscriptions.push_back(hub.subscribe(*late.back()));
        }
        first.onEvent = nullptr;
    };
    hub.publish(event("a"));
    hub.publish(event("b"));
    EXPECT_EQ(first.texts, (std::vector<std::string>{"a", "b"}));
    for (const std::unique_ptr<Sink> &sink : late)
        EXPECT_EQ(sink->texts, std::vector<std::string>{"b"});
}

} // namespace
