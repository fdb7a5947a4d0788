// The hub: each event stamped with its seq, the newest kept by count and by the bytes they
// carry, the oldest let go first and the newest always kept; and its rule for sinks that change
// the subscriptions while they are handed an event: one that goes is handed nothing more, not
// even the rest of that round; one that comes is handed the events after it.
#include "events/event_hub.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

struct Case {
    const char *what;
    std::size_t events, bytes; // the backlog's bounds
    std::size_t published;     // events of `carrying` bytes each
    std::size_t carrying;
    std::uint64_t oldestExpected; // the oldest kept seq once all are published
};

const Case cases[] = {
    {"within both bounds",             16, 1000, 10,   10,  1  },
    {"past the count",                 16, 1000, 40,   10,  25 },
    {"past the bytes",                 16, 100,  10,   40,  9  },
    {"one event past the bytes alone", 16, 100,  5,    500, 5  },
    {"a long run past both",           16, 1000, 1000, 70,  987},
    {"no backlog",                     0,  0,    5,    10,  6  },
};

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

TEST(EventHub, KeepsTheNewestByCountAndByBytesEachStampedWithItsSeq)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EventHub hub(c.events, c.bytes);
        EXPECT_EQ(hub.listening(), c.events > 0);
        for (std::size_t i = 0; i < c.published; ++i) {
            RigEvent event;
            event.bytes.assign(c.carrying, static_cast<char>('a' + i % 26));
            hub.publish(event);
            EXPECT_EQ(event.seq, i + 1);
        }
        EXPECT_EQ(hub.lastSeq(), c.published);
        EXPECT_EQ(hub.oldestKept(), c.oldestExpected);
        for (std::uint64_t seq = hub.oldestKept(); seq <= hub.lastSeq(); ++seq) {
            const RigEvent &kept = hub.keptEvent(seq);
            EXPECT_EQ(kept.seq, seq);
            EXPECT_EQ(kept.bytes, std::string(c.carrying, static_cast<char>('a' + (seq - 1) % 26)));
        }
    }
}

} // namespace
