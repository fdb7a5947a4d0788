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

template <typename T> void History::Ring<T>::push(const T &item, std::size_t capacity)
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

History::History(double tickSeconds)
{
    // Whole ticks a bucket, as few as cover the longest window with the buckets kept.
    const double tick = tickSeconds > 0.0 && std::isfinite(tickSeconds) ? tickSeconds : 0.1;
    const double ticks = std::ceil(LongestWindowSeconds / tick / (BucketCapacity - 1) - 1e-9);
    bucketWidth = tick * std::max(1.0, ticks);
    tickSlack = tick * 1e-6;
    // Whole from the start, so that a tick never allocates (pages become resident as filled).
    samples.items.reserve(SampleCapacity);
    buckets.items.reserve(BucketCapacity - 1);
}

long History::bucketIndex(double seconds) const
{
    return static_cast<long>(std::floor(seconds / bucketWidth + 1e-6));
}

void History::add(const HistorySample &sample)
{
    if (samples.size() > 0 && !(sample.seconds > samples.at(samples.size() - 1).seconds))
        return;
    if (samples.size() == SampleCapacity)
        samplesDropped = true;
    samples.push(sample, SampleCapacity);
    const long index = bucketIndex(sample.seconds);
    if (hasOpen && index != openIndex) {
        buckets.push(open.bucket(), BucketCapacity - 1); // and the open one
        open = Gatherer();
    }
    open.add(sample);
    openIndex = index;
    hasOpen = true;
}

bool History::samplesReach(double from) const
{
    return !samplesDropped || (samples.size() > 0 && samples.at(0).seconds <= from);
}

HistoryRows History::window(double plantNow, double windowSeconds, double since) const
{
    const double now = plantNow + tickSlack;
    const double from = now - windowSeconds;
    std::size_t inWindow = 0;
    for (std::size_t i = samples.size(); i-- > 0 && samples.at(i).seconds > from;)
        inWindow += samples.at(i).seconds <= now ? 1 : 0;
    if (samplesReach(from) && inWindow <= MaxRows)
        return sampleRows(std::max(from, since), now);
    return bucketRows(from, now, since);
}

HistoryRows History::sampleRows(double after, double now) const
{
    HistoryRows rows;
    std::size_t i = samples.size();
    while (i > 0 && samples.at(i - 1).seconds > after)
        --i;
    for (; i < samples.size() && samples.at(i).seconds <= now; ++i) {
        const HistorySample &s = samples.at(i);
        appendRow(rows, s.seconds, s.tenths, s.alarms, s.states);
    }
    return rows;
}

HistoryRows History::bucketRows(double from, double now, double since) const
{
    std::vector<HistoryBucket> kept;
    for (std::size_t i = 0; i < buckets.size(); ++i)
        if (buckets.at(i).lastSeconds > from && buckets.at(i).firstSeconds <= now)
            kept.push_back(buckets.at(i));
    if (hasOpen && open.bucket().lastSeconds > from)
        kept.push_back(open.bucket());
    // Merged in groups of whole buckets on the grid, so that a row keeps its place as the
    // window moves.
    const long group = static_cast<long>((kept.size() + MaxRows / 2 - 1) / (MaxRows / 2));
    HistoryRows rows;
    rows.bucketSeconds = bucketWidth * static_cast<double>(std::max(1L, group));
    for (std::size_t i = 0; i < kept.size();) {
        const long cell = bucketIndex(kept[i].firstSeconds) / std::max(1L, group);
        Gatherer merged;
        for (; i < kept.size() && bucketIndex(kept[i].firstSeconds) / std::max(1L, group) == cell;
             ++i)
            merged.add(kept[i]);
        const HistoryBucket b = merged.bucket();
        if (b.firstSeconds > since)
            appendRow(rows, b.firstSeconds, b.first, b.alarms, b.states);
        if (b.lastSeconds > b.firstSeconds && b.lastSeconds > since)
            appendRow(rows, b.lastSeconds, b.second, b.alarms, b.states);
    }
    return rows;
}
