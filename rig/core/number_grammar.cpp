#include "core/number_grammar.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits from `at`: how many.
std::size_t digitsAt(const std::string &text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    return end - at;
}

// The length of the decimal number that starts at `at` (0: none): digits with an optional
// fraction, or a fraction alone, then with `exponent` an optional e[+-]digits.
std::size_t decimalAt(const std::string &text, std::size_t at, bool exponent)
{
    std::size_t end = at;
    const std::size_t whole = digitsAt(text, end);
    end += whole;
    std::size_t fraction = 0;
    if (end < text.size() && text[end] == '.') {
        fraction = digitsAt(text, end + 1);
        if (whole == 0 && fraction == 0)
            return 0;
        end += 1 + fraction;
    }
    if (whole == 0 && fraction == 0)
        return 0;
    if (exponent && end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t mark = end + 1;
        if (mark < text.size() && (text[mark] == '+' || text[mark] == '-'))
            ++mark;
        const std::size_t power = digitsAt(text, mark);
        if (power > 0)
            end = mark + power;
    }
    return end - at;
}

// The text of a number already checked against the grammar, read in the C locale; false when
// it is beyond a double's range.
bool decimalValue(const std::string &text, double &value)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> value;
    return !in.fail() && std::isfinite(value);
}

bool hasSign(const std::string &text)
{
    return !text.empty() && (text[0] == '+' || text[0] == '-');
}

struct DurationUnit {
    const char *suffix;
    double micros;
};

// In the order a compound duration writes them.
const DurationUnit durationUnits[] = {
    {"h",  3600e6},
    {"m",  60e6  },
    {"s",  1e6   },
    {"ms", 1e3   },
    {"us", 1.0   },
};

// The unit at `at`, longest first ("ms" is not "m" then "s"): its index, or -1.
int unitAt(const std::string &text, std::size_t at)
{
    int found = -1;
    std::size_t longest = 0;
    int index = 0;
    for (const DurationUnit &unit : durationUnits) {
        const std::string suffix = unit.suffix;
        if (suffix.size() > longest && text.compare(at, suffix.size(), suffix) == 0) {
            found = index;
            longest = suffix.size();
        }
        ++index;
    }
    return found;
}

// Under 2^63 microseconds, with room for rounding.
const double maxMicros = 9.2e18;

} // namespace

bool parseWholeNumber(const std::string &text, std::int64_t &value)
{
    const std::size_t start = hasSign(text) ? 1 : 0;
    const std::size_t digits = digitsAt(text, start);
    if (digits == 0 || start + digits != text.size())
        return false;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0)
        return false;
    value = parsed;
    return true;
}

bool parseDecimalNumber(const std::string &text, double &value)
{
    const std::size_t start = hasSign(text) ? 1 : 0;
    const std::size_t length = decimalAt(text, start, true);
    if (length == 0 || start + length != text.size())
        return false;
    double parsed = 0;
    if (!decimalValue(text, parsed))
        return false;
    value = parsed;
    return true;
}

bool parseDuration(const std::string &text, std::int64_t &micros)
{
    double total = 0;
    int lastUnit = -1;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = decimalAt(text, at, false);
        if (length == 0)
            return false;
        double number = 0;
        if (!decimalValue(text.substr(at, length), number))
            return false;
        at += length;
        const int unit = at < text.size() ? unitAt(text, at) : -1;
        if (unit <= lastUnit)
            return false; // no unit, or a unit out of order or repeated: "30s2m", "1s1s"
        lastUnit = unit;
        at += std::string(durationUnits[unit].suffix).size();
        total += number * durationUnits[unit].micros;
    }
    const double rounded = std::round(total);
    if (lastUnit < 0 || !std::isfinite(rounded) || rounded > maxMicros)
        return false;
    micros = static_cast<std::int64_t>(rounded);
    return true;
}
