// The session kept in memory as a recording, for the dashboard's export: every rig event as a
// line of JSON, as --record writes it. Bounded: each instrument's start is always kept, and of
// the other events the newest, up to a size; the oldest go first, counted.
#ifndef TESMORA_JOURNAL_H
#define TESMORA_JOURNAL_H

#include "events/rig_event.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class Journal : public EventSink
{
public:
    enum : std::size_t { DefaultLimit = 16u << 20 }; // bytes of lines beyond the starts

    explicit Journal(std::size_t limitBytes = DefaultLimit) : limit(limitBytes) {}

    void publish(const RigEvent &event) override;
    // The recording: the starts, then the events kept, one line each. The same text, shared,
    // until the next event.
    std::shared_ptr<const std::string> text() const;
    // Events left out to stay within the limit.
    std::size_t leftOut() const { return dropped; }

private:
    std::size_t limit;
    std::vector<std::string> starts;
    std::deque<std::string> lines;
    std::size_t bytes = 0;
    std::size_t dropped = 0;
    mutable std::shared_ptr<const std::string> made; // the text, while no event has come since
};

#endif
