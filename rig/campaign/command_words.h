// A master's command line, as a campaign gives it: split into words as a POSIX shell splits them
// (quotes and backslashes, no expansion, no shell run), with `{port}` and `{port:NAME}` standing
// for the port a master opens.
#ifndef TESMORA_COMMAND_WORDS_H
#define TESMORA_COMMAND_WORDS_H

#include <map>
#include <string>
#include <vector>

// The words of `line`; false with the reason (an unclosed quote, a trailing backslash, none).
bool splitCommandWords(const std::string &line, std::vector<std::string> &words,
                       std::string &error);

// Each word with `{port}` replaced by the port of the only instrument (or of the first) and
// `{port:NAME}` by instrument NAME's; false with the reason for a name that is not there.
bool substitutePorts(std::vector<std::string> &words,
                     const std::vector<std::pair<std::string, std::string>> &ports,
                     std::string &error);

#endif
