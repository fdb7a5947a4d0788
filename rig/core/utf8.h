// UTF-8, as every text the rig takes in and writes out must be: checked once where the text
// comes in, with one message; anything that still is not (bytes a network peer sent, say)
// written escaped.
#ifndef TESMORA_UTF8_H
#define TESMORA_UTF8_H

#include <cstddef>
#include <string>

// Where the first byte that is no part of well-formed UTF-8 stands (an overlong form, a
// surrogate or a code point above U+10FFFF included); npos when there is none.
std::size_t invalidUtf8At(const std::string &text);
// "" for UTF-8, else "not UTF-8 at byte N" (from 0), the one message for it.
std::string utf8Refusal(const std::string &text);
// `text` with each byte that is not part of UTF-8 written as \xHH, the rest as it is.
std::string escapedToUtf8(const std::string &text);

#endif
