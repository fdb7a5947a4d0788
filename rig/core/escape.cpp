/*
 * Turns raw bytes into readable backslash escapes and back. One table of letter and byte pairs
 * serves both directions, so an entry added there is written and read alike. The one-line form
 * passes just its control bytes through the same escaping.
 */
#include "core/escape.h"

#include <cctype>

namespace {

const char hex[] = "0123456789ABCDEF";

// The bytes written as a backslash and a letter; every other unprintable byte is \xHH.
struct SimpleEscape {
    char letter;
    char byte;
};
const SimpleEscape simpleEscapes[] = {
    {'r',  '\r'},
    {'n',  '\n'},
    {'t',  '\t'},
    {'\\', '\\'},
    {'"',  '"' },
};

int hexValue(char c)
{
    // Upper-casing lets one digit table match either case; the inner cast keeps a negative char
    // out of toupper, where it would be undefined.
    const unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < 16; ++i)
        if (hex[i] == static_cast<char>(u))
            return i;
    return -1;
}

} // namespace

std::string escapeBytes(const char *bytes, std::size_t size)
{
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned, so a byte such as 0xE9 gives the digit indexes 14 and 9, not a negative one.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const SimpleEscape *simple = nullptr;
        for (const SimpleEscape &escape : simpleEscapes)
            if (escape.byte == bytes[i])
                simple = &escape;
        if (simple) {
            text += '\\';
            text += simple->letter;
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 0xF];
        }
    }
    return text;
}

bool unescapeBytes(const std::string &text, std::string &bytes, std::string &error)
{
    // Cleared before `text` is read, so the two must be different strings; after a failure it
    // holds what was decoded before the bad escape.
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i == text.size()) {
            error = "a backslash ends \"" + text + "\"";
            return false;
        }
        bool known = false;
        for (const SimpleEscape &escape : simpleEscapes)
            if (escape.letter == text[i]) {
                bytes += escape.byte;
                known = true;
            }
        if (known)
            continue;
        // Both digits must exist: "\x4" at the end falls through to the error, while "\x4F" gives
        // 4 * 16 + 15 = 79.
        if (text[i] == 'x' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
            continue;
        }
        error = "\\" + text.substr(i, text[i] == 'x' ? 3 : 1) +
                " is no escape: \\r, \\n, \\t, \\\\, \\\" or \\x and two hex digits";
        return false;
    }
    return true;
}

std::string oneLine(const std::string &text)
{
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Backslashes stay single, so the result can't be reliably unescaped.
        if (byte < 0x20 || byte == 0x7F)
            line += escapeBytes(&c, 1);
        else
            line += c;
    }
    return line;
}
