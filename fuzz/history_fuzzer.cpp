// The dashboard's history query, answered by the rig's own history of a plant under the virtual
// clock, driven by the input: advances of up to 2000 ticks, words written by hand, start and
// stop, and queries of any window, with or without a `since` taken from an earlier row. Every
// answer is JSON whose rows come in time order, after `since` and not after now; a poll from a
// row's time gives exactly the rows after it; and each quantity's lowest and highest value over
// the rows' span are the ones the plant showed tick by tick (no extreme is lost to the buckets).
#include "one_instrument_rig.h"

#include "core/exact_json.h"
#include "core/quantities.h"
#include "rig/history_json.h"

#include <boost/json.hpp>

#include <algorithm>
#include <map>

namespace json = boost::json;

namespace {

const int shownWords[] = {0, 2, 4, 6, 21}; // the default roles' words

struct Rows {
    std::vector<double> seconds;
    std::map<std::string, std::vector<double>> values; // by series
};

Rows query(const Rig &rig, double window, double since)
{
    HistoryRequest request;
    request.windowSeconds = window;
    request.sinceSeconds = since;
    std::string body, error;
    if (!historyAnswer(rig, request, body, error))
        finding("a window within its bounds refused: " + error);
    json::value value;
    json::error_code failed;
    std::size_t used = 0;
    if (!exact_json::parse(body, value, failed, used) || !value.is_object())
        finding("an answer that is not JSON: " + body);
    const json::object &answer = value.get_object();
    Rows rows;
    for (const json::value &t : answer.at("seconds").as_array())
        rows.seconds.push_back(t.to_number<double>());
    for (const QuantityRow &row : quantities) {
        const char *name = row.key;
        std::vector<double> &column = rows.values[name];
        for (const json::value &v : answer.at(name).as_array())
            column.push_back(v.to_number<double>());
        if (column.size() != rows.seconds.size())
            finding(std::string("a column of another length: ") + name);
    }
    // A tick's time is its count times the tick, a rounding or so off the plant clock's.
    const double now = answer.at("plantSeconds").to_number<double>() * (1 + 1e-12);
    for (std::size_t i = 0; i < rows.seconds.size(); ++i) {
        if ((i > 0 && !(rows.seconds[i] > rows.seconds[i - 1])) || !(rows.seconds[i] > since) ||
            rows.seconds[i] > now)
            finding("rows out of order, before since or after now: " + body);
    }
    return rows;
}

// Each tick's row as the plant showed it, gathered after each advance.
struct Ticks {
    Rows seen;

    void gather(const Rig &rig, double span)
    {
        const double last = seen.seconds.empty() ? -1e300 : seen.seconds.back();
        const Rows recent = query(rig, std::min(span + 0.05, 3600.0), last);
        seen.seconds.insert(seen.seconds.end(), recent.seconds.begin(), recent.seconds.end());
        for (const QuantityRow &row : quantities) {
            const char *name = row.key;
            const std::vector<double> &from = recent.values.at(name);
            seen.values[name].insert(seen.values[name].end(), from.begin(), from.end());
        }
    }

    void checkExtremes(const Rows &rows) const
    {
        if (rows.seconds.empty())
            return;
        const auto first =
            std::lower_bound(seen.seconds.begin(), seen.seconds.end(), rows.seconds.front());
        const auto last =
            std::upper_bound(seen.seconds.begin(), seen.seconds.end(), rows.seconds.back());
        if (first == last)
            finding("rows of ticks that never were");
        for (const QuantityRow &row : quantities) {
            const char *name = row.key;
            const std::vector<double> &all = seen.values.at(name);
            const auto from = all.begin() + (first - seen.seconds.begin());
            const auto to = all.begin() + (last - seen.seconds.begin());
            const std::vector<double> &shown = rows.values.at(name);
            if (*std::min_element(from, to) != *std::min_element(shown.begin(), shown.end()) ||
                *std::max_element(from, to) != *std::max_element(shown.begin(), shown.end()))
                finding(std::string("an extreme lost or made up: ") + name + " ref [" +
                        std::to_string(*std::min_element(from, to)) + ", " +
                        std::to_string(*std::max_element(from, to)) + "] shown [" +
                        std::to_string(*std::min_element(shown.begin(), shown.end())) + ", " +
                        std::to_string(*std::max_element(shown.begin(), shown.end())) + "] rows " +
                        std::to_string(rows.seconds.size()) + " from " +
                        std::to_string(rows.seconds.front()) + " to " +
                        std::to_string(rows.seconds.back()) + " ticks " +
                        std::to_string(last - first));
        }
    }
};

void checkPoll(const Rig &rig, double window, const Rows &rows)
{
    if (rows.seconds.size() < 2)
        return;
    const std::size_t from = rows.seconds.size() / 2;
    const Rows polled = query(rig, window, rows.seconds[from - 1]);
    if (polled.seconds != std::vector<double>(rows.seconds.begin() + from, rows.seconds.end()))
        finding("a poll from a row's time gives other rows than those after it");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    OneInstrumentRig unit;
    Rig &rig = unit.rig;
    Ticks ticks;
    ticks.gather(rig, 0.0);
    for (std::size_t at = 0; at + 3 <= size && at < 3 * 24; at += 3) {
        const unsigned a = data[at + 1], b = data[at + 2], number = a << 8 | b;
        std::string command;
        switch (data[at] % 4) {
        case 0: {
            const unsigned count = number % 2000 + 1; // answered tick by tick
            if (!rig.control("advance " + std::to_string(count * 100) + "ms").ok)
                finding("an advance within its bounds refused");
            ticks.gather(rig, count * 0.1);
            break;
        }
        case 1:
            rig.control("word " + std::to_string(shownWords[a % 5]) + "=" + std::to_string(b * 97));
            break;
        case 2:
            rig.control(a % 2 ? "start" : "stop");
            break;
        default: {
            const double window = 1 + number % 3600;
            const Rows rows = query(rig, window, -1e300);
            ticks.checkExtremes(rows);
            checkPoll(rig, window, rows);
        }
        }
    }
    return 0;
}
