/*
 * Finds the first byte that breaks UTF-8, words the refusal for it, and escapes such bytes where
 * text must be written anyway. Everything rests on one helper that measures the sequence at a
 * position. The scans step by the length it returns, so they look for a lead byte only where a
 * sequence may start.
 */
#include "core/utf8.h"

#include "core/escape.h"

namespace {

// The length of the well-formed sequence at `text[i]`, 0 when there is none (RFC 3629's table).
std::size_t sequenceAt(const std::string &text, std::size_t i)
{
    struct Lead {
        unsigned char from, to;             // the lead byte's range
        unsigned char secondFrom, secondTo; // the range of the byte after it
        std::size_t length;
    };
    // The narrowed second-byte ranges shut out overlong forms (after E0 and F0), surrogates (after
    // ED) and code points above U+10FFFF (after F4).
    static const Lead leads[] = {
        {0x00, 0x7F, 0x00, 0x00, 1},
        {0xC2, 0xDF, 0x80, 0xBF, 2},
        {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3},
        {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4},
        {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    for (const Lead &l : leads) {
        if (lead < l.from || lead > l.to)
            continue;
        if (l.length == 1)
            return 1;
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + l.length > text.size())
            return 0;
        const unsigned char second = static_cast<unsigned char>(text[i + 1]);
        if (second < l.secondFrom || second > l.secondTo)
            return 0;
        // Bytes after the second need only the continuation pattern, 10 in the top two bits.
        for (std::size_t k = 2; k < l.length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return 0;
        return l.length;
    }
    // No row holds this lead byte: a stray continuation byte, C0, C1, or F5 and above.
    return 0;
}

} // namespace

std::size_t invalidUtf8At(const std::string &text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceAt(text, i);
        if (length == 0)
            return i;
        i += length;
    }
    return std::string::npos;
}

std::string utf8Refusal(const std::string &text)
{
    const std::size_t at = invalidUtf8At(text);
    return at == std::string::npos ? std::string() : "not UTF-8 at byte " + std::to_string(at);
}

std::string escapedToUtf8(const std::string &text)
{
    if (invalidUtf8At(text) == std::string::npos)
        return text;
    std::string escaped;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceAt(text, i);
        if (length == 0) {
            // Only one byte is escaped before trying again, so a good character after a broken
            // lead survives: in E2 41 the E2 is escaped and the "A" stays.
            escaped += escapeBytes(&text[i], 1);
            ++i;
        } else {
            escaped.append(text, i, length);
            i += length;
        }
    }
    return escaped;
}
