#include "record/json_number.h"

#include "core/diagnostics.h"
#include "core/exact_json.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace {

bool writable(double number, boost::json::string_view what)
{
    if (std::isfinite(number))
        return true;
    diagnose(std::string(what) + " is " + (std::isnan(number) ? "NaN" : "infinite") +
             ": written as null");
    return false;
}

} // namespace

// Readable plant figures (Boost.JSON writes 25.0 as 2.5E1), in any locale. The general format
// turns to an exponent once the integer part has more digits than the precision: start there.
std::string jsonNumber(double number, boost::json::string_view what)
{
    if (!writable(number, what))
        return "null";
    // "-0" would read back as the integer 0.
    if (number == 0.0 && std::signbit(number))
        return "-0.0";
    const double magnitude = std::fabs(number);
    const int integerDigits = magnitude < 1 ? 1 : static_cast<int>(std::log10(magnitude)) + 1;
    for (int digits = std::min(integerDigits, 17);; ++digits) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << std::setprecision(digits) << number;
        double back = 0;
        if (digits >= 17 || (exact_json::toDouble(text.str(), back) && back == number))
            return text.str();
    }
}

boost::json::value jsonValue(double number, boost::json::string_view what)
{
    if (!writable(number, what))
        return nullptr;
    return number;
}
