/*
 * Converts plant values between units, 16-bit register words and decimal text, driven by one table
 * row per quantity. wordOf turns a value into a word, countOf turns a word back into a count with
 * its sign, and countText prints a count. The row's decimals set the scale in both directions.
 */
#include "core/quantities.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// clang-format off
const QuantityRow quantities[quantity::Count] = {
    {"internal",  "internal temperature", "C",     1, true },
    {"process",   "process temperature",  "C",     1, true },
    {"set_point", "set point in effect",  "C",     1, true },
    {"flow",      "flow",                 "L/min", 1, false},
    {"pressure",  "pressure",             "bar",   1, false},
};
// clang-format on

int scaleOf(const QuantityRow &row)
{
    int scale = 1;
    for (int i = 0; i < row.decimals; ++i)
        scale *= 10;
    return scale;
}

std::int32_t countOf(const QuantityRow &row, std::uint16_t word)
{
    // The word 0xFFFF is -1 in a signed row and 65535 in an unsigned one.
    return row.isSigned ? static_cast<std::int16_t>(word) : word;
}

std::uint16_t wordOf(const QuantityRow &row, double value)
{
    const double lowest = row.isSigned ? -32768.0 : 0.0;
    const double highest = row.isSigned ? 32767.0 : 65535.0;
    // Clamped before rounding: 4000.0 in a signed row with one decimal scales to 40000 and is held
    // at 32767 instead of wrapping negative.
    const long count = std::lround(std::min(std::max(value * scaleOf(row), lowest), highest));
    return static_cast<std::uint16_t>(count); // a negative one as its two's complement
}

std::string csvColumn(const QuantityRow &row)
{
    std::string column = std::string(row.key) + "_";
    for (const char c : std::string(row.unit))
        column += std::isalnum(static_cast<unsigned char>(c))
                      ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                      : '_';
    return column;
}

std::string countText(const QuantityRow &row, std::int32_t count)
{
    const long scale = scaleOf(row);
    const long magnitude = std::labs(static_cast<long>(count));
    char text[32];
    if (row.decimals == 0)
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(count));
    else
        std::snprintf(text, sizeof text, "%s%ld.%0*ld", count < 0 ? "-" : "", magnitude / scale,
                      row.decimals, magnitude % scale);
    return text;
}
