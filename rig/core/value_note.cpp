/*
 * Explains a SET1 line whose value was written in an undocumented form, by comparing its text with
 * the tenths the plug-in stored. A documented form ends the work at once. Otherwise the text is
 * parsed as a number to tell a harmless spelling from a value taken differently, and the set point
 * in effect is added when it differs.
 */
#include "core/value_note.h"

#include "core/number_grammar.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

const char command[] = "SET1 ";
const std::size_t valueAt = 5;      // after "SET1" and its separator
const std::size_t twelveBytes = 12; // the size the plug-in reads four digits at

bool isDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// `-`, one to three digits, `.` and one digit: "25.0", "-5.0", "125.0".
bool documented(const std::string &value)
{
    std::size_t at = value.size() > 0 && value[0] == '-' ? 1 : 0;
    const std::size_t first = at;
    while (at < value.size() && isDigit(value[at]))
        ++at;
    // For "25.0" `at` stops at 2 and the size is 4; the size test also keeps the read of the last
    // digit inside the text.
    const std::size_t digits = at - first;
    return digits >= 1 && digits <= 3 && value.size() == at + 2 && value[at] == '.' &&
           isDigit(value[at + 1]);
}

std::string celsius(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f C", value);
    return text;
}

} // namespace

bool carriesValue(const std::string &chunk)
{
    // Compares the four letters without the separator, so a line with another byte after SET1
    // counts too.
    return chunk.compare(0, valueAt - 1, command, valueAt - 1) == 0;
}

std::string valueNote(const std::string &chunk, std::int16_t takenTenths, const double *inEffect)
{
    // The size test keeps the subtraction below from wrapping on a short chunk.
    const bool crLf =
        chunk.size() >= valueAt + 2 && chunk.compare(chunk.size() - 2, 2, "\r\n") == 0;
    const std::string value = crLf ? chunk.substr(valueAt, chunk.size() - valueAt - 2) : "";
    if (crLf && chunk[valueAt - 1] == ' ' && documented(value))
        return std::string();
    const double taken = takenTenths / 10.0;
    double meant = 0;
    // "25" stored as 250 tenths ends here. Without CR LF the value is empty, fails to parse and
    // falls through.
    if (parseDecimalNumber(value, meant) && std::lround(meant * 10) == takenTenths)
        return "taken as " + celsius(taken) + ", as meant, though not a documented form";
    std::string note = "taken as " + celsius(taken);
    if (chunk.size() == twelveBytes && chunk[valueAt] != '-')
        note += ": the plug-in reads a 12-byte SET1 as four digits";
    // Compared as tenths, so a difference that rounding hides is not reported.
    if (inEffect && std::lround(*inEffect * 10) != takenTenths)
        note += "; the set point in effect is " + celsius(*inEffect);
    return note;
}
