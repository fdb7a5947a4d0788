// The hub's backlog: each event stamped with its seq, the newest kept by count and by the bytes
// they carry, the oldest let go first and the newest always kept.
#include "events/event_hub.h"

#include <gtest/gtest.h>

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

} // namespace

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
