// Parsing JSON with every number read exactly. Boost.JSON 1.81 converts a number of 16 or 17
// significant digits to the double next to the nearest one now and then; a recording's plant
// figures must read back as they were written, so doubles here are converted from their text
// afresh. Everything else is built as Boost.JSON's own parser builds it, except that a key
// given twice in one object is refused rather than the last one kept silently.
#ifndef TESMORA_EXACT_JSON_H
#define TESMORA_EXACT_JSON_H

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace exact_json {

namespace json = boost::json;

// The double nearest to the decimal `text`, in any locale (strtod reads "2.5" as 2 in some);
// false for a number beyond the doubles' range ("1e400"), which no double stands for.
inline bool toDouble(const std::string &text, double &number)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> number;
    return !in.fail() && std::isfinite(number);
}

// Why a parse stopped at a key its object has already.
class DuplicateKeyCategory : public boost::system::error_category
{
public:
    const char *name() const noexcept override { return "exact_json"; }
    std::string message(int) const override { return "a key given twice in one object"; }
};

inline json::error_code duplicateKey()
{
    static const DuplicateKeyCategory category;
    return json::error_code(1, category);
}

// The handler of json::basic_parser: builds the value on a value_stack.
class Builder
{
public:
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    json::value release() { return stack.release(); }

    bool on_document_begin(json::error_code &)
    {
        stack.reset();
        keys.clear();
        key.clear();
        return true;
    }
    bool on_document_end(json::error_code &) { return true; }
    bool on_object_begin(json::error_code &)
    {
        keys.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t n, json::error_code &)
    {
        keys.pop_back();
        stack.push_object(n);
        return true;
    }
    bool on_array_begin(json::error_code &) { return true; }
    bool on_array_end(std::size_t n, json::error_code &)
    {
        stack.push_array(n);
        return true;
    }
    bool on_key_part(json::string_view part, std::size_t, json::error_code &)
    {
        key.append(part.data(), part.size());
        stack.push_chars(part);
        return true;
    }
    bool on_key(json::string_view last, std::size_t, json::error_code &code)
    {
        key.append(last.data(), last.size());
        std::vector<std::string> &seen = keys.back();
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            code = duplicateKey();
            return false;
        }
        seen.push_back(key);
        key.clear();
        stack.push_key(last);
        return true;
    }
    bool on_string_part(json::string_view part, std::size_t, json::error_code &)
    {
        stack.push_chars(part);
        return true;
    }
    bool on_string(json::string_view last, std::size_t, json::error_code &)
    {
        stack.push_string(last);
        return true;
    }
    bool on_number_part(json::string_view part, json::error_code &)
    {
        number.append(part.data(), part.size());
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view, json::error_code &)
    {
        number.clear();
        stack.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code &)
    {
        number.clear();
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double, json::string_view last, json::error_code &code)
    {
        number.append(last.data(), last.size());
        double value = 0;
        const bool representable = toDouble(number, value);
        number.clear();
        if (!representable) {
            code = json::error::exponent_overflow;
            return false;
        }
        stack.push_double(value);
        return true;
    }
    bool on_bool(bool b, json::error_code &)
    {
        stack.push_bool(b);
        return true;
    }
    bool on_null(json::error_code &)
    {
        stack.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code &) { return true; }
    bool on_comment(json::string_view, json::error_code &) { return true; }

private:
    json::value_stack stack;
    std::string number;                         // the text of the number being read
    std::string key;                            // the text of the key being read
    std::vector<std::vector<std::string>> keys; // of each object open, the keys read so far
};

// Parses all of `text` as one JSON value. On failure `code` says why and `used` is where.
inline bool parse(const std::string &text, json::value &value, json::error_code &code,
                  std::size_t &used)
{
    json::basic_parser<Builder> parser{json::parse_options()};
    used = parser.write_some(false, text.data(), text.size(), code);
    if (!code && used < text.size())
        code = json::error::extra_data;
    if (code)
        return false;
    value = parser.handler().release();
    return true;
}

} // namespace exact_json

#endif
