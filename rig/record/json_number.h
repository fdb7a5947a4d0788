// Numbers as the rig writes them in JSON: the shortest decimal that reads back as the same
// double, and never Infinity or NaN, which no JSON reader takes. A number that is not finite
// is written as null, and said on stderr.
#ifndef TESMORA_JSON_NUMBER_H
#define TESMORA_JSON_NUMBER_H

#include <boost/json/string_view.hpp>
#include <boost/json/value.hpp>

#include <string>

// The number as JSON text; `what` names it in the diagnostic for one that is not finite.
std::string jsonNumber(double number, boost::json::string_view what);
// The number as a JSON value: a double, or null for one that is not finite.
boost::json::value jsonValue(double number, boost::json::string_view what);

#endif
