// The plotted history: the ring of ticks, the buckets that keep every peak, their bounds, and
// the sample taken from a register image.
#include "rig/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

const double tick = 0.1;

HistorySample sampleAt(long ticks, std::int32_t flow = 120)
{
    HistorySample sample;
    sample.seconds = static_cast<double>(ticks) * tick;
    sample.tenths[quantity::Flow] = flow;
    sample.tenths[quantity::Internal] = -400 + static_cast<std::int32_t>(ticks % 7);
    sample.states = HistorySample::Online | HistorySample::Plugged;
    return sample;
}

// Fills `history` with `ticks` ticks of sampleAt, `special` deciding the odd ones out.
template <typename Special> void fill(History &history, long ticks, Special special)
{
    for (long t = 0; t < ticks; ++t) {
        HistorySample sample = sampleAt(t);
        special(t, sample);
        history.add(sample);
    }
}
void fill(History &history, long ticks)
{
    fill(history, ticks, [](long, HistorySample &) {});
}

double nowAfter(long ticks)
{
    return static_cast<double>(ticks - 1) * tick;
}

} // namespace

TEST(History, AWindowWithinTheKeptTicksHasEveryTickInIt)
{
    History history(tick);
    fill(history, 1200);
    const HistoryRows rows = history.window(nowAfter(1200), 60.0, -1e300);
    EXPECT_EQ(rows.bucketSeconds, 0.0);
    ASSERT_EQ(rows.seconds.size(), 600u); // (59.9, 119.9]
    for (std::size_t i = 0; i < rows.seconds.size(); ++i) {
        EXPECT_NEAR(rows.seconds[i], static_cast<double>(600 + i) * tick, 1e-9);
        EXPECT_EQ(rows.tenths[quantity::Internal][i], -400 + static_cast<int>((600 + i) % 7));
    }
    // Only what came after `since`, for a page that has the rest.
    const HistoryRows later = history.window(nowAfter(1200), 60.0, 119.45);
    ASSERT_EQ(later.seconds.size(), 5u);
    EXPECT_NEAR(later.seconds.front(), 119.5, 1e-9);
    // A window longer than the history so far: all of it, from the first tick.
    EXPECT_EQ(history.window(nowAfter(1200), 3600.0, -1e300).seconds.size(), 1200u);
}

TEST(History, ATickJustAboveItsInstantIsInTheWindowEndingAtThatInstant)
{
    History history(tick);
    fill(history, 4);
    ASSERT_GT(3 * tick, 0.3); // the plant's tick time, against the clock's 300000 us
    EXPECT_EQ(history.window(0.3, 60.0, -1e300).seconds.size(), 4u);
    EXPECT_EQ(history.window(0.3, 0.2, -1e300).seconds.size(), 2u);
}

TEST(History, AnEarlierOrEqualTimeIsIgnored)
{
    History history(tick);
    fill(history, 10);
    history.add(sampleAt(9, 999));
    history.add(sampleAt(3, 999));
    const HistoryRows rows = history.window(10.0, 60.0, -1e300);
    ASSERT_EQ(rows.seconds.size(), 10u);
    EXPECT_EQ(
        std::count(rows.tenths[quantity::Flow].begin(), rows.tenths[quantity::Flow].end(), 999), 0);
}

TEST(History, ALongWindowIsDecimatedWithoutLosingAPeakAnAlarmOrAnOfflineMoment)
{
    History history(tick);
    const long ticks = 36000; // an hour
    fill(history, ticks, [](long t, HistorySample &sample) {
        if (t == 12345)
            sample.tenths[quantity::Flow] = 300; // one tick's spike
        if (t == 23456)
            sample.tenths[quantity::Flow] = 5; // one tick's dip
        if (t == 30000)
            sample.alarms = 1 << 3;
        if (t == 31000)
            sample.states = HistorySample::Plugged;
    });
    const HistoryRows rows = history.window(nowAfter(ticks), 3600.0, -1e300);
    EXPECT_GT(rows.bucketSeconds, 0.0);
    EXPECT_LE(rows.seconds.size(), static_cast<std::size_t>(History::MaxRows));
    EXPECT_GE(rows.seconds.size(), static_cast<std::size_t>(History::MaxRows) / 2);
    EXPECT_TRUE(std::is_sorted(rows.seconds.begin(), rows.seconds.end()));
    const auto &flow = rows.tenths[quantity::Flow];
    const auto peak = std::max_element(flow.begin(), flow.end());
    const auto dip = std::min_element(flow.begin(), flow.end());
    EXPECT_EQ(*peak, 300);
    EXPECT_EQ(*dip, 5);
    // Each extreme at a time within its bucket.
    EXPECT_NEAR(rows.seconds[static_cast<std::size_t>(peak - flow.begin())], 1234.5,
                rows.bucketSeconds);
    EXPECT_NEAR(rows.seconds[static_cast<std::size_t>(dip - flow.begin())], 2345.6,
                rows.bucketSeconds);
    std::size_t alarmRows = 0, offlineRows = 0;
    for (std::size_t i = 0; i < rows.seconds.size(); ++i) {
        if (rows.alarms[i]) {
            ++alarmRows;
            EXPECT_EQ(rows.alarms[i], 1 << 3);
            EXPECT_NEAR(rows.seconds[i], 3000.0, rows.bucketSeconds);
        }
        if (!(rows.states[i] & HistorySample::Online)) {
            ++offlineRows;
            EXPECT_NEAR(rows.seconds[i], 3100.0, rows.bucketSeconds);
        }
    }
    EXPECT_GE(alarmRows, 1u);
    EXPECT_GE(offlineRows, 1u);
    // The window reaches back an hour.
    EXPECT_LT(rows.seconds.front(), nowAfter(ticks) - 3600.0 + rows.bucketSeconds + tick);
}

TEST(History, ABucketShowsItsExtremesInTheOrderTheyCame)
{
    struct Case {
        const char *name;
        int direction;
    };
    for (const Case c : {
             Case{"rising",  1 },
             Case{"falling", -1}
    }) {
        SCOPED_TRACE(c.name);
        History history(tick);
        fill(history, 36000, [&c](long t, HistorySample &sample) {
            sample.tenths[quantity::Flow] =
                static_cast<std::int32_t>(1000 + c.direction * (t % 1000));
        });
        const HistoryRows rows = history.window(nowAfter(36000), 3600.0, -1e300);
        const auto &flow = rows.tenths[quantity::Flow];
        // Within a run of the saw, every bucket's first row is below (rising) its second.
        ASSERT_GT(flow.size(), 10u);
        EXPECT_LT(c.direction * flow[2], c.direction * flow[3]);
        EXPECT_LT(rows.seconds[2], rows.seconds[3]);
    }
}

TEST(History, ItsSizeIsBoundedAndTheLongestWindowStillCovered)
{
    History history(tick);
    const long ticks = 10 * 36000; // ten hours
    fill(history, ticks);
    EXPECT_EQ(history.sampleCount(), static_cast<std::size_t>(History::SampleCapacity));
    EXPECT_LE(history.bucketCount(), static_cast<std::size_t>(History::BucketCapacity));
    EXPECT_GE(history.bucketSeconds() * (History::BucketCapacity - 1),
              History::LongestWindowSeconds);
    const double now = nowAfter(ticks);
    // A window the kept ticks cover is answered tick by tick; a longer one in buckets.
    EXPECT_EQ(history.window(now, 300.0, -1e300).bucketSeconds, 0.0);
    for (double window : {900.0, 3600.0}) {
        const HistoryRows rows = history.window(now, window, -1e300);
        EXPECT_GT(rows.bucketSeconds, 0.0);
        EXPECT_LT(rows.seconds.front(), now - window + rows.bucketSeconds + tick);
        EXPECT_NEAR(rows.seconds.back(), now, 1e-6);
    }
}

TEST(History, BucketRowsKeepTheirPlaceAsTheWindowMoves)
{
    History history(tick);
    fill(history, 36000);
    const HistoryRows before = history.window(nowAfter(36000), 3600.0, -1e300);
    for (long t = 36000; t < 36100; ++t)
        history.add(sampleAt(t));
    const HistoryRows after = history.window(nowAfter(36100), 3600.0, -1e300);
    // Rows of buckets complete in both answers are the same rows.
    const auto at = std::find(after.seconds.begin(), after.seconds.end(), before.seconds[10]);
    ASSERT_NE(at, after.seconds.end());
    const std::size_t shift = static_cast<std::size_t>(at - after.seconds.begin()) - 10;
    for (std::size_t i = 10; i + 4 < before.seconds.size(); ++i) {
        EXPECT_EQ(after.seconds[i + shift], before.seconds[i]);
        EXPECT_EQ(after.tenths[quantity::Internal][i + shift],
                  before.tenths[quantity::Internal][i]);
    }
}

TEST(History, ASampleReadsTheRoleWordsAlarmInputsAndSwitch)
{
    InstrumentImage image = InstrumentImage::blank();
    image.apply({ImageChange::Word, 0, 65495}); // -4.1 C
    image.apply({ImageChange::Word, 6, 40000}); // 4000.0 L/min: unsigned
    image.apply({ImageChange::Word, 21, 600});  // 60.0 C
    image.apply({ImageChange::Flag, 3, 1});
    image.apply({ImageChange::Flag, 8, 7});
    image.apply({ImageChange::Flag, 5, 1}); // not an alarm input
    image.setOnline(false);
    RegisterRoles roles;
    roles.pressure = -1;
    const HistorySample sample = historySample(image, roles, 12.5, true, true);
    EXPECT_EQ(sample.seconds, 12.5);
    EXPECT_EQ(sample.tenths[quantity::Internal], -41);
    EXPECT_EQ(sample.tenths[quantity::Flow], 40000);
    EXPECT_EQ(sample.tenths[quantity::SetPoint], 600);
    EXPECT_EQ(sample.alarms, (1 << 3) | (1 << 8));
    EXPECT_EQ(sample.states, HistorySample::Plugged | HistorySample::Running);
    EXPECT_EQ(shownSeries(roles), 0x0F);
}

// Kept compactly, yet each row gives back the very time and value it was given: a plant's
// tick times (products of floats), a still image's microseconds, and every word a register can
// show, at the register's scale.
TEST(History, ItGivesBackEveryTimeAndWordExactly)
{
    struct Case {
        const char *name;
        History::Times times;
        double (*secondsOf)(long i);
    };
    for (const Case c : {
             Case{"at ticks",        History::AtTicks,
                  [](long i) { return static_cast<double>(i) * tick; }              },
             Case{"at microseconds", History::AtMicroseconds,
                  [](long i) { return static_cast<double>(i * i * 7919 + 3) / 1e6; }},
    }) {
        SCOPED_TRACE(c.name);
        History history(tick, c.times);
        const std::int32_t extremes[][quantity::Count] = {
            {-32768, 32767,  -1, 65535, 0    },
            {32767,  -32768, 0,  0,     65535},
        };
        const long count = 2000;
        for (long i = 0; i < count; ++i) {
            HistorySample sample = sampleAt(i);
            sample.seconds = c.secondsOf(i);
            std::copy(std::begin(extremes[i % 2]), std::end(extremes[i % 2]), sample.tenths);
            sample.alarms = static_cast<std::uint16_t>(i % 2 ? 1 << 8 | 1 << 1 : 0);
            sample.states = static_cast<std::uint8_t>(i % 8);
            history.add(sample);
        }
        const double now = c.secondsOf(count - 1);
        const HistoryRows rows = history.window(now, now + 1.0, -1e300);
        ASSERT_EQ(rows.bucketSeconds, 0.0);
        ASSERT_EQ(rows.seconds.size(), static_cast<std::size_t>(count));
        for (long i = 0; i < count; ++i) {
            const std::size_t row = static_cast<std::size_t>(i);
            ASSERT_EQ(rows.seconds[row], c.secondsOf(i)) << "row " << i;
            for (int q = 0; q < quantity::Count; ++q)
                ASSERT_EQ(rows.tenths[q][row], extremes[i % 2][q]) << "row " << i << " q " << q;
            ASSERT_EQ(rows.alarms[row], i % 2 ? 1 << 8 | 1 << 1 : 0);
            ASSERT_EQ(rows.states[row], i % 8);
        }
        // The buckets keep the same extremes at the same times.
        const HistoryRows buckets = history.window(now, 3600.0, -1e300);
        for (std::size_t row = 0; row < buckets.seconds.size(); ++row) {
            const auto at =
                std::find(rows.seconds.begin(), rows.seconds.end(), buckets.seconds[row]);
            ASSERT_NE(at, rows.seconds.end()) << "a bucket row at a time no sample had";
        }
    }
}

// A plant that leaps over more ticks than are kept (a long advance) leaves a gap: the ticks
// after it are answered tick by tick, and a window reaching back past it in buckets.
TEST(History, TicksAfterALeapAreKeptAsTheyCame)
{
    History history(tick);
    fill(history, 1000);
    const long leapt = 100000;
    for (long t = leapt; t < leapt + 2500; ++t)
        history.add(sampleAt(t));
    const double now = nowAfter(leapt + 2500);
    const HistoryRows recent = history.window(now, 60.0, -1e300);
    ASSERT_EQ(recent.bucketSeconds, 0.0);
    ASSERT_EQ(recent.seconds.size(), 600u);
    EXPECT_EQ(recent.seconds.front(), static_cast<double>(leapt + 1900) * tick);
    EXPECT_EQ(recent.tenths[quantity::Internal].front(),
              sampleAt(leapt + 1900).tenths[quantity::Internal]);
    // 300 s reach back past the gap: no tick is kept there, so buckets.
    EXPECT_GT(history.window(now, 300.0, -1e300).bucketSeconds, 0.0);
    EXPECT_EQ(history.window(now, 240.0, -1e300).seconds.size(), 2400u);
}

// Whatever plant time it covers, a plant's history keeps at most 64 KiB, a still image's (each
// sample with its own time) at most 104 KiB.
TEST(History, ItsStorageIsBounded)
{
    EXPECT_LE(History::boundBytes(History::AtTicks), 64u * 1024);
    EXPECT_LE(History::boundBytes(History::AtMicroseconds), 104u * 1024);
}
