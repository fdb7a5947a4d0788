// What an instrument showed, kept by the rig for its plots: per plant tick, the temperatures,
// the set point in effect, the flow and the pressure as its role words show them, its alarm
// inputs, its online switch, its port and whether the unit runs. The last ticks are kept as
// they were; older ones, back to the longest window, as buckets that keep each quantity's
// lowest and highest value, so that a peak survives the decimation.
#ifndef TESMORA_HISTORY_H
#define TESMORA_HISTORY_H

#include "core/instrument_image.h"
#include "plant/plant_model.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The plotted quantities, in the order of every table of them.
struct HistorySample {
    enum State : std::uint8_t { Online = 1, Plugged = 2, Running = 4 };
    double seconds = 0.0;                      // plant time
    std::int32_t tenths[quantity::Count] = {}; // as the words show them (see quantities)
    std::uint16_t alarms = 0;                  // bit n: alarm input n raised (flag byte n non-zero)
    std::uint8_t states = 0;                   // State bits
};

// Which quantities a word shows, by role (a role of -1 shows none).
std::uint8_t shownSeries(const RegisterRoles &roles);
// What `image` shows at plant second `seconds`; a quantity no word shows is 0.
HistorySample historySample(const InstrumentImage &image, const RegisterRoles &roles,
                            double seconds, bool running, bool plugged);

// A run of samples as two rows: per quantity the extreme that came first, then the other one.
// Over the run an alarm raised at any moment counts as raised, running likewise, and online
// and plugged count only when they held throughout.
struct HistoryBucket {
    double firstSeconds = 0.0, lastSeconds = 0.0;
    std::int32_t first[quantity::Count] = {};
    std::int32_t second[quantity::Count] = {};
    std::uint16_t alarms = 0;
    std::uint8_t states = 0;
};

// Rows for a window, oldest first; one per tick, or two per bucket.
struct HistoryRows {
    double bucketSeconds = 0.0; // 0: one row per sample
    std::vector<double> seconds;
    std::vector<std::int32_t> tenths[quantity::Count];
    std::vector<std::uint16_t> alarms;
    std::vector<std::uint8_t> states;
};

class History
{
public:
    enum : std::size_t {
        MaxRows = 3000,        // a window of more samples is answered in buckets
        SampleCapacity = 3072, // the last ticks as they were: a window of MaxRows and one before
        BucketCapacity = 1001  // with the open one: enough for the longest window
    };
    static constexpr double LongestWindowSeconds = 3600.0;
    // When samples come: at a plant's ticks (each at ticks × tickSeconds, as the plant counts
    // its time), or at any microsecond of plant time (each at micros / 1e6, as a still image's
    // changes come).
    enum Times { AtTicks, AtMicroseconds };

    // `tickSeconds`: the plant's tick, which sets the buckets' width.
    explicit History(double tickSeconds, Times times = AtTicks);

    // A sample later than the last one (an earlier or equal time is ignored).
    void add(const HistorySample &sample);

    // The rows of (now - windowSeconds, now] after plant second `since`: every sample when the
    // kept ones reach back far enough and there are at most MaxRows of them, else buckets
    // (merged so that at most MaxRows / 2 remain, on a grid fixed in plant time).
    HistoryRows window(double now, double windowSeconds, double since) const;

    double bucketSeconds() const { return bucketWidth; }
    std::size_t sampleCount() const { return samples.size(); }
    std::size_t bucketCount() const { return buckets.size() + (hasOpen ? 1 : 0); }
    // What the history keeps at most, in bytes, however long it runs.
    static std::size_t boundBytes(Times times);

private:
    static_assert(SampleCapacity > MaxRows, "a window of MaxRows ticks needs the tick before it");

    // A ring of at most `capacity`, oldest at `start`, its storage whole from the start, so
    // that a tick never allocates (pages become resident as filled).
    template <typename T> struct Ring {
        explicit Ring(std::size_t ringCapacity) : capacity(ringCapacity)
        {
            items.reserve(capacity);
        }
        std::vector<T> items;
        std::size_t capacity;
        std::size_t start = 0;
        std::size_t size() const { return items.size(); }
        const T &at(std::size_t i) const { return items[(start + i) % items.size()]; }
        void push(const T &item);
        void clear()
        {
            items.clear();
            start = 0;
        }
    };
    // A sample's values as its words showed them, its alarm and state bits packed in one word.
    struct Packed {
        std::uint16_t words[quantity::Count];
        std::uint16_t marks;
    };
    // A closed bucket: the words of its two rows and, at ticks, where in the bucket its first
    // and last tick lie (its place in the grid is its place in the ring).
    struct PackedBucket {
        std::uint16_t first[quantity::Count], second[quantity::Count];
        std::uint16_t marks;
        std::uint16_t firstTick, lastTick;
    };
    // Gathers samples or buckets into one bucket.
    class Gatherer
    {
    public:
        void add(const HistorySample &sample);
        void add(const HistoryBucket &bucket);
        bool empty() const { return count == 0; }
        HistoryBucket bucket() const;

    private:
        // One moment's values, in time order.
        void take(double seconds, const std::int32_t (&tenths)[quantity::Count]);
        void flags(std::uint16_t alarms, std::uint8_t states);

        std::size_t count = 0; // values taken
        double firstSeconds = 0.0, lastSeconds = 0.0;
        std::int32_t low[quantity::Count] = {}, high[quantity::Count] = {};
        std::size_t lowAt[quantity::Count] = {}, highAt[quantity::Count] = {};
        std::uint16_t alarms = 0;
        std::uint8_t states = 0;
    };

    // A sample's time as a whole count of ticks or microseconds, and back, exactly.
    std::int64_t codeOf(double seconds) const;
    double secondsOf(std::int64_t code) const;
    std::int64_t bucketIndex(std::int64_t code) const;
    double sampleSeconds(std::size_t i) const;
    HistorySample sampleAt(std::size_t i) const;
    HistoryBucket bucketAt(std::size_t i) const;
    void close(const HistoryBucket &bucket, std::int64_t index);

    bool samplesReach(double from) const;
    HistoryRows sampleRows(double after, double now) const;
    HistoryRows bucketRows(double from, double now, double since) const;

    Times times;
    double tick;
    std::int64_t bucketTicks;
    double bucketWidth;
    double tickSlack; // a tick's time is a product of floats: 3 × 0.1 s lands above 0.3 s
    // At ticks, a sample's time is the newest's less its distance from it: a run of consecutive
    // ticks, begun anew after a gap (a gap is a leap over more ticks than are kept); at
    // microseconds each has its own.
    Ring<Packed> samples;
    Ring<std::int64_t> sampleCodes;
    std::int64_t newestCode = 0;
    bool samplesDropped = false;
    // Likewise a closed bucket's place in the grid, after the newest's; at microseconds each
    // keeps its first and last sample's time.
    struct Span {
        std::int64_t first, last;
    };
    Ring<PackedBucket> buckets;
    Ring<Span> bucketSpans;
    std::int64_t newestBucket = 0;
    Gatherer open; // the bucket of the latest samples
    std::int64_t openIndex = 0;
    bool hasOpen = false;
};

#endif
