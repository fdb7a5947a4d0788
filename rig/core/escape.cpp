#include "core/escape.h"

std::string escapeBytes(const char *bytes, std::size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\r':
            text += "\\r";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '"':
            text += "\\\"";
            break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                text += static_cast<char>(c);
            } else {
                text += "\\x";
                text += hex[c >> 4];
                text += hex[c & 0xF];
            }
        }
    }
    return text;
}

std::string oneLine(const std::string &text)
{
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            line += escapeBytes(&c, 1);
        else
            line += c;
    }
    return line;
}
