/*
 * Turns the query part of a request target into a map of decoded names and values, and reads
 * numbers from such values. parseQuery splits at '&' and '=' before decode resolves the escapes,
 * so an escaped "%26" stays part of its value. It is strict: a bad escape, an unexpected name or a
 * repeated one fails with a reason.
 */
#include "dashboard/query_string.h"

#include "core/number_grammar.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

int hexDigit(char c)
{
    const std::string digits = "0123456789abcdef";
    const std::size_t at =
        digits.find(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

bool decode(const std::string &text, std::string &decoded)
{
    decoded.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] != '%') {
            decoded += text[i];
        } else {
            // Two more characters must follow the '%': "%41" gives 4 * 16 + 1 = 65, 'A', while
            // "%4" at the end fails.
            const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
            const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
            if (low < 0)
                return false;
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return true;
}

} // namespace

bool parseQuery(const std::string &target, const std::vector<std::string> &expected,
                std::map<std::string, std::string> &parameters, std::string &error)
{
    parameters.clear();
    const std::size_t mark = target.find('?');
    if (mark == std::string::npos)
        return true;
    std::istringstream pairs(target.substr(mark + 1));
    for (std::string pair; std::getline(pairs, pair, '&');) {
        if (pair.empty())
            continue;
        const std::size_t equals = pair.find('=');
        std::string name, value;
        // A pair without '=' is a name with an empty value. Only the first '=' splits, so "a=b=c"
        // gives "b=c".
        if (!decode(pair.substr(0, equals), name) ||
            !decode(equals == std::string::npos ? "" : pair.substr(equals + 1), value)) {
            error = "bad percent escape in \"" + pair + "\"";
            return false;
        }
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
            std::string known;
            for (const std::string &e : expected)
                known += (known.empty() ? "" : ", ") + e;
            error = "unknown parameter \"" + name + "\" (" +
                    (known.empty() ? "it takes none" : "expected " + known) + ")";
            return false;
        }
        if (!parameters.emplace(name, value).second) {
            error = "parameter \"" + name + "\" given twice";
            return false;
        }
    }
    return true;
}

// On failure `number` is left untouched, so a caller can set its default beforehand.
bool parseQueryNumber(const std::string &name, const std::string &text, double &number,
                      std::string &error)
{
    double value = 0;
    if (!parseDecimalNumber(text, value)) {
        error = name + " must be a number, not \"" + text + "\"";
        return false;
    }
    number = value;
    return true;
}
