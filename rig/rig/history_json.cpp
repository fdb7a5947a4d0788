/*
 * Turns an instrument's kept history into the text of an answer, as JSON columns or CSV rows.
 * historyAnswer picks the instrument, checks the window, asks the history for the rows that end at
 * the instrument's plant time and hands them to one of the two writers. Both writers walk the same
 * quantity and state tables, so the columns come in the same order in either form. A refused
 * request leaves `body` as it was and puts the reason in `error`.
 */
#include "rig/history_json.h"

#include "record/json_number.h"
#include "rig/rig.h"

#include <boost/json.hpp>

#include <cmath>

namespace {

struct StateColumn {
    const char *name;
    HistorySample::State bit;
};
const StateColumn stateColumns[] = {
    {"online",  HistorySample::Online },
    {"plugged", HistorySample::Plugged},
    {"running", HistorySample::Running},
};

// Exact, so that a poll's `since` taken from the last row never falls before it.
void appendSeconds(std::string &out, double seconds)
{
    out += jsonNumber(seconds, "a history time");
}

// `each` appends element i to `out` itself, so it has to hold the same string by reference; this
// function adds only the brackets and commas. A count of 0 gives [].
template <typename Each> void appendArray(std::string &out, std::size_t count, Each each)
{
    out += '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out += ',';
        each(i);
    }
    out += ']';
}

std::string jsonOf(const Instrument &instrument, const HistoryRequest &request,
                   const HistoryRows &rows, double now)
{
    const std::uint8_t shown = shownSeries(instrument.roles());
    const std::size_t n = rows.seconds.size();
    std::string out = "{\"type\":\"history\",\"instrument\":";
    out += boost::json::serialize(boost::json::string(instrument.name()));
    out += ",\"plantSeconds\":";
    appendSeconds(out, now);
    out += ",\"windowSeconds\":";
    appendSeconds(out, request.windowSeconds);
    out += ",\"bucketSeconds\":";
    appendSeconds(out, rows.bucketSeconds);
    out += ",\"seconds\":";
    appendArray(out, n, [&](std::size_t i) { appendSeconds(out, rows.seconds[i]); });
    for (int s = 0; s < quantity::Count; ++s) {
        out += std::string(",\"") + quantities[s].key + "\":";
        // The shift binds before the &, so for s = 2 this tests bit value 4. A quantity no word
        // shows is kept as 0, and null stops it from being read as a measured 0.
        if (shown & 1 << s)
            appendArray(out, n,
                        [&](std::size_t i) { out += countText(quantities[s], rows.tenths[s][i]); });
        else
            out += "null";
    }
    out += ",\"alarms\":";
    appendArray(out, n, [&](std::size_t i) { out += std::to_string(rows.alarms[i]); });
    for (const StateColumn &column : stateColumns) {
        out += std::string(",\"") + column.name + "\":";
        // A row whose states are 5 (Online 1 + Running 4) gives 1 for online, 0 for plugged and 1
        // for running.
        appendArray(out, n, [&](std::size_t i) { out += rows.states[i] & column.bit ? '1' : '0'; });
    }
    out += '}';
    return out;
}

std::string csvOf(const Instrument &instrument, const HistoryRows &rows)
{
    const std::uint8_t shown = shownSeries(instrument.roles());
    std::string out = "plant_seconds";
    for (const QuantityRow &quantity : quantities)
        out += "," + csvColumn(quantity);
    for (int input : registers::alarmInputs)
        out += ",alarm_" + std::to_string(input);
    for (const StateColumn &column : stateColumns)
        out += std::string(",") + column.name;
    out += "\r\n";
    for (std::size_t i = 0; i < rows.seconds.size(); ++i) {
        appendSeconds(out, rows.seconds[i]);
        for (int s = 0; s < quantity::Count; ++s) {
            // The comma is written before the test, so a quantity that is not shown leaves an
            // empty cell and the later columns stay under their headings.
            out += ',';
            if (shown & 1 << s)
                out += countText(quantities[s], rows.tenths[s][i]);
        }
        // The bit is numbered by the flag byte, not by the input's place in alarmInputs.
        for (int input : registers::alarmInputs)
            out += rows.alarms[i] & 1 << input ? ",1" : ",0";
        for (const StateColumn &column : stateColumns)
            out += rows.states[i] & column.bit ? ",1" : ",0";
        out += "\r\n";
    }
    return out;
}

const Instrument *findInstrument(const Rig &rig, const std::string &name, std::string &error)
{
    if (name.empty() && rig.instrumentCount() == 1)
        return &rig.instrument(0);
    std::string names;
    for (std::size_t i = 0; i < rig.instrumentCount(); ++i) {
        // A match returns at once; the names gathered on the way serve only the error message.
        if (rig.instrument(i).name() == name)
            return &rig.instrument(i);
        names += (names.empty() ? "" : ", ") + rig.instrument(i).name();
    }
    error = name.empty() ? "several instruments: name one with instrument=NAME, one of " + names
                         : "no instrument \"" + name + "\" (there are " + names + ")";
    return nullptr;
}

} // namespace

bool historyAnswer(const Rig &rig, const HistoryRequest &request, std::string &body,
                   std::string &error)
{
    const Instrument *instrument = findInstrument(rig, request.instrument, error);
    if (!instrument)
        return false;
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(request.windowSeconds > 0.0 && request.windowSeconds <= History::LongestWindowSeconds)) {
        error = "window must be above 0 and at most 3600 seconds";
        return false;
    }
    if (std::isnan(request.sinceSeconds)) {
        error = "since must be a number of plant seconds";
        return false;
    }
    // One reading of the clock serves as both the window's end and the JSON's plantSeconds, so the
    // two agree.
    const double now = static_cast<double>(instrument->plantMicros()) / 1e6;
    const HistoryRows rows =
        instrument->history().window(now, request.windowSeconds, request.sinceSeconds);
    body = request.csv ? csvOf(*instrument, rows) : jsonOf(*instrument, request, rows, now);
    return true;
}
