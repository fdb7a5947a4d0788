// The one grammar of numbers and durations that every reader of the rig takes: the command
// line, control commands, scenario files, the dashboard's query strings, network ports.
// docs/numbers.md is its table. Each parser takes the whole text or nothing; bounds are the
// caller's.
#ifndef TESMORA_NUMBER_GRAMMAR_H
#define TESMORA_NUMBER_GRAMMAR_H

#include <cstdint>
#include <string>

// A whole number: an optional sign and decimal digits ("42", "-7", "+3"), within 64 bits.
bool parseWholeNumber(const std::string &text, std::int64_t &value);

// A decimal number: an optional sign, digits with an optional fraction, an optional exponent
// ("20", "-5.5", ".5", "2.5e-1"); finite.
bool parseDecimalNumber(const std::string &text, double &value);

// A non-negative duration in microseconds: one or more parts, each a decimal number without a
// sign or exponent and a unit (h, m, s, ms, us), the units in that order, each at most once:
// "250ms", "30s", "1.5s", "1h30m", "2m15.5s". Rounded to the microsecond.
bool parseDuration(const std::string &text, std::int64_t &micros);

#endif
