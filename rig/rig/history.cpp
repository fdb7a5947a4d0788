#include "rig/history.h"

#include <algorithm>
#include <cmath>

namespace {

// Over a run, running counts when it held at any moment; online and plugged only throughout.
std::uint8_t mergedStates(std::uint8_t before, std::uint8_t now)
{
    const std::uint8_t throughout = HistorySample::Online | HistorySample::Plugged;
    return static_cast<std::uint8_t>(((before | now) & HistorySample::Running) |
                                     (before & now & throughout));
}

void appendRow(HistoryRows &rows, double seconds, const std::int32_t (&tenths)[quantity::Count],
               std::uint16_t alarms, std::uint8_t states)
{
    rows.seconds.push_back(seconds);
    for (int s = 0; s < quantity::Count; ++s)
        rows.tenths[s].push_back(tenths[s]);
    rows.alarms.push_back(alarms);
    rows.states.push_back(states);
}

// A sample's alarm bits and its states above them, in one word.
const int stateShift = 12;
constexpr bool alarmsBelow(int bit)
{
    for (int input : registers::alarmInputs)
        if (input >= bit)
            return false;
    return true;
}
static_assert(alarmsBelow(stateShift), "an alarm input's bit must stay below the states");

std::uint16_t marksOf(std::uint16_t alarms, std::uint8_t states)
{
    return static_cast<std::uint16_t>(alarms | states << stateShift);
}
std::uint16_t alarmsOf(std::uint16_t marks)
{
    return static_cast<std::uint16_t>(marks & ((1 << stateShift) - 1));
}
std::uint8_t statesOf(std::uint16_t marks)
{
    return static_cast<std::uint8_t>(marks >> stateShift);
}

bool shows(const RegisterRoles &roles, int series)
{
    const int word = roles.*roleWords[series];
    return word >= 0 && word < InstrumentImage::WordCount;
}

} // namespace

std::uint8_t shownSeries(const RegisterRoles &roles)
{
    std::uint8_t shown = 0;
    for (int s = 0; s < quantity::Count; ++s)
        if (shows(roles, s))
            shown = static_cast<std::uint8_t>(shown | 1 << s);
    return shown;
}

HistorySample historySample(const InstrumentImage &image, const RegisterRoles &roles,
                            double seconds, bool running, bool plugged)
{
    HistorySample sample;
    sample.seconds = seconds;
    for (int s = 0; s < quantity::Count; ++s) {
        if (!shows(roles, s))
            continue;
        sample.tenths[s] = countOf(quantities[s], image.word(roles.*roleWords[s]));
    }
    for (int input : registers::alarmInputs)
        if (image.flag(input) != 0)
            sample.alarms = static_cast<std::uint16_t>(sample.alarms | 1 << input);
    sample.states = static_cast<std::uint8_t>((image.online() ? HistorySample::Online : 0) |
                                              (plugged ? HistorySample::Plugged : 0) |
                                              (running ? HistorySample::Running : 0));
    return sample;
}

template <typename T> void History::Ring<T>::push(const T &item)
{
    if (items.size() < capacity) {
        items.push_back(item);
        return;
    }
    items[start] = item;
    start = (start + 1) % items.size();
}

void History::Gatherer::take(double seconds, const std::int32_t (&tenths)[quantity::Count])
{
    if (count == 0)
        firstSeconds = seconds;
    lastSeconds = seconds;
    for (int s = 0; s < quantity::Count; ++s) {
        if (count == 0 || tenths[s] < low[s]) {
            low[s] = tenths[s];
            lowAt[s] = count;
        }
        if (count == 0 || tenths[s] > high[s]) {
            high[s] = tenths[s];
            highAt[s] = count;
        }
    }
    ++count;
}

void History::Gatherer::flags(std::uint16_t raised, std::uint8_t held)
{
    const bool firstFlags = count == 0;
    alarms = firstFlags ? raised : static_cast<std::uint16_t>(alarms | raised);
    states = firstFlags ? held : mergedStates(states, held);
}

void History::Gatherer::add(const HistorySample &sample)
{
    flags(sample.alarms, sample.states);
    take(sample.seconds, sample.tenths);
}

void History::Gatherer::add(const HistoryBucket &bucket)
{
    flags(bucket.alarms, bucket.states);
    take(bucket.firstSeconds, bucket.first);
    take(bucket.lastSeconds, bucket.second);
}

HistoryBucket History::Gatherer::bucket() const
{
    HistoryBucket b;
    b.firstSeconds = firstSeconds;
    b.lastSeconds = lastSeconds;
    for (int s = 0; s < quantity::Count; ++s) {
        const bool lowFirst = lowAt[s] <= highAt[s];
        b.first[s] = lowFirst ? low[s] : high[s];
        b.second[s] = lowFirst ? high[s] : low[s];
    }
    b.alarms = alarms;
    b.states = states;
    return b;
}

constexpr double History::LongestWindowSeconds;

History::History(double tickSeconds, Times sampleTimes)
    : times(sampleTimes), tick(tickSeconds > 0.0 && std::isfinite(tickSeconds) ? tickSeconds : 0.1),
      samples(SampleCapacity), sampleCodes(sampleTimes == AtMicroseconds ? samples.capacity : 0),
      buckets(BucketCapacity - 1), bucketSpans(sampleTimes == AtMicroseconds ? buckets.capacity : 0)
{
    // Whole ticks a bucket, as few as cover the longest window with the buckets kept.
    const double ticks = std::ceil(LongestWindowSeconds / tick / (BucketCapacity - 1) - 1e-9);
    bucketTicks = static_cast<std::int64_t>(std::max(1.0, ticks));
    bucketWidth = tick * static_cast<double>(bucketTicks);
    tickSlack = tick * 1e-6;
}

std::size_t History::boundBytes(Times times)
{
    const bool each = times == AtMicroseconds;
    return SampleCapacity * (sizeof(Packed) + (each ? sizeof(std::int64_t) : 0)) +
           (BucketCapacity - 1) * (sizeof(PackedBucket) + (each ? sizeof(Span) : 0)) +
           sizeof(History);
}

std::int64_t History::codeOf(double seconds) const
{
    return std::llround(times == AtTicks ? seconds / tick : seconds * 1e6);
}

double History::secondsOf(std::int64_t code) const
{
    return times == AtTicks ? static_cast<double>(code) * tick : static_cast<double>(code) / 1e6;
}

std::int64_t History::bucketIndex(std::int64_t code) const
{
    if (times == AtTicks)
        return code >= 0 ? code / bucketTicks : -((-code + bucketTicks - 1) / bucketTicks);
    return static_cast<std::int64_t>(std::floor(secondsOf(code) / bucketWidth + 1e-6));
}

double History::sampleSeconds(std::size_t i) const
{
    return secondsOf(times == AtTicks
                         ? newestCode - static_cast<std::int64_t>(samples.size() - 1 - i)
                         : sampleCodes.at(i));
}

HistorySample History::sampleAt(std::size_t i) const
{
    const Packed &packed = samples.at(i);
    HistorySample sample;
    sample.seconds = sampleSeconds(i);
    for (int s = 0; s < quantity::Count; ++s)
        sample.tenths[s] = countOf(quantities[s], packed.words[s]);
    sample.alarms = alarmsOf(packed.marks);
    sample.states = statesOf(packed.marks);
    return sample;
}

HistoryBucket History::bucketAt(std::size_t i) const
{
    const PackedBucket &packed = buckets.at(i);
    HistoryBucket bucket;
    if (times == AtTicks) {
        const std::int64_t start =
            (newestBucket - static_cast<std::int64_t>(buckets.size() - 1 - i)) * bucketTicks;
        bucket.firstSeconds = secondsOf(start + packed.firstTick);
        bucket.lastSeconds = secondsOf(start + packed.lastTick);
    } else {
        bucket.firstSeconds = secondsOf(bucketSpans.at(i).first);
        bucket.lastSeconds = secondsOf(bucketSpans.at(i).last);
    }
    for (int s = 0; s < quantity::Count; ++s) {
        bucket.first[s] = countOf(quantities[s], packed.first[s]);
        bucket.second[s] = countOf(quantities[s], packed.second[s]);
    }
    bucket.alarms = alarmsOf(packed.marks);
    bucket.states = statesOf(packed.marks);
    return bucket;
}

void History::close(const HistoryBucket &bucket, std::int64_t index)
{
    PackedBucket packed;
    for (int s = 0; s < quantity::Count; ++s) {
        packed.first[s] = static_cast<std::uint16_t>(bucket.first[s]);
        packed.second[s] = static_cast<std::uint16_t>(bucket.second[s]);
    }
    packed.marks = marksOf(bucket.alarms, bucket.states);
    const std::int64_t first = codeOf(bucket.firstSeconds), last = codeOf(bucket.lastSeconds);
    if (times == AtTicks) {
        // A bucket with none of its ticks seen lies after a leap beyond every window.
        if (buckets.size() > 0 && index != newestBucket + 1)
            buckets.clear();
        packed.firstTick = static_cast<std::uint16_t>(first - index * bucketTicks);
        packed.lastTick = static_cast<std::uint16_t>(last - index * bucketTicks);
    } else {
        packed.firstTick = packed.lastTick = 0;
        bucketSpans.push(Span{first, last});
    }
    buckets.push(packed);
    newestBucket = index;
}

void History::add(const HistorySample &sample)
{
    const std::int64_t code = codeOf(sample.seconds);
    if (samples.size() > 0 && code <= newestCode)
        return;
    // At ticks a tick after a gap begins the run anew: the gap was a leap over more ticks than
    // are kept, so the ones before it would have left the ring anyway.
    if (times == AtTicks && samples.size() > 0 && code != newestCode + 1) {
        samples.clear();
        samplesDropped = true;
    }
    if (samples.size() == SampleCapacity)
        samplesDropped = true;
    Packed packed;
    for (int s = 0; s < quantity::Count; ++s)
        packed.words[s] = static_cast<std::uint16_t>(sample.tenths[s]);
    packed.marks = marksOf(sample.alarms, sample.states);
    samples.push(packed);
    if (times == AtMicroseconds)
        sampleCodes.push(code);
    newestCode = code;
    // Its time as the ring gives it back, so that the buckets hold what the samples do.
    HistorySample kept = sample;
    kept.seconds = secondsOf(code);
    const std::int64_t index = bucketIndex(code);
    if (hasOpen && index != openIndex) {
        close(open.bucket(), openIndex);
        open = Gatherer();
    }
    open.add(kept);
    openIndex = index;
    hasOpen = true;
}

bool History::samplesReach(double from) const
{
    return !samplesDropped || (samples.size() > 0 && sampleSeconds(0) <= from);
}

HistoryRows History::window(double plantNow, double windowSeconds, double since) const
{
    const double now = plantNow + tickSlack;
    const double from = now - windowSeconds;
    std::size_t inWindow = 0;
    for (std::size_t i = samples.size(); i-- > 0 && sampleSeconds(i) > from;)
        inWindow += sampleSeconds(i) <= now ? 1 : 0;
    if (samplesReach(from) && inWindow <= MaxRows)
        return sampleRows(std::max(from, since), now);
    return bucketRows(from, now, since);
}

HistoryRows History::sampleRows(double after, double now) const
{
    HistoryRows rows;
    std::size_t i = samples.size();
    while (i > 0 && sampleSeconds(i - 1) > after)
        --i;
    for (; i < samples.size() && sampleSeconds(i) <= now; ++i) {
        const HistorySample s = sampleAt(i);
        appendRow(rows, s.seconds, s.tenths, s.alarms, s.states);
    }
    return rows;
}

HistoryRows History::bucketRows(double from, double now, double since) const
{
    std::vector<HistoryBucket> kept;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        const HistoryBucket bucket = bucketAt(i);
        if (bucket.lastSeconds > from && bucket.firstSeconds <= now)
            kept.push_back(bucket);
    }
    if (hasOpen && open.bucket().lastSeconds > from)
        kept.push_back(open.bucket());
    // Merged in groups of whole buckets on the grid, so that a row keeps its place as the
    // window moves.
    const long group = static_cast<long>((kept.size() + MaxRows / 2 - 1) / (MaxRows / 2));
    const auto cellOf = [&](const HistoryBucket &bucket) {
        return bucketIndex(codeOf(bucket.firstSeconds)) / std::max(1L, group);
    };
    HistoryRows rows;
    rows.bucketSeconds = bucketWidth * static_cast<double>(std::max(1L, group));
    for (std::size_t i = 0; i < kept.size();) {
        const std::int64_t cell = cellOf(kept[i]);
        Gatherer merged;
        for (; i < kept.size() && cellOf(kept[i]) == cell; ++i)
            merged.add(kept[i]);
        const HistoryBucket b = merged.bucket();
        if (b.firstSeconds > since)
            appendRow(rows, b.firstSeconds, b.first, b.alarms, b.states);
        if (b.lastSeconds > b.firstSeconds && b.lastSeconds > since)
            appendRow(rows, b.lastSeconds, b.second, b.alarms, b.states);
    }
    return rows;
}
