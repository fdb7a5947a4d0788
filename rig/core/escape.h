// Readable forms of the bytes on the line.
#ifndef TESMORA_ESCAPE_H
#define TESMORA_ESCAPE_H

#include <cstddef>
#include <string>

// Printable ASCII as it is; CR, LF, tab, backslash and double quote as \r \n \t \\ \";
// every other byte as \xHH.
std::string escapeBytes(const char *bytes, std::size_t size);
// The reverse: those escapes (\xHH in either case) read back into bytes; false with the reason
// at a backslash that starts none of them.
bool unescapeBytes(const std::string &text, std::string &bytes, std::string &error);
// `text` as one line of a message: control bytes escaped as above, everything else as it is
// (UTF-8 included).
std::string oneLine(const std::string &text);

#endif
