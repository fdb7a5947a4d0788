#include "core/no_reply.h"

#include "core/escape.h"
#include "core/register_map.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace no_reply {

// clang-format off
const CauseName causeNames[Count] = {
    {"offline",  "offline"   },
    {"split",    "split line"},
    {"lineEnd",  "line end"  },
    {"lines",    "lines"     },
    {"case",     "case"      },
    {"spaces",   "spaces"    },
    {"unknown",  "unknown"   },
    {"argument", "argument"  },
    {"plugin",   "plug-in"   },
    {"unit",     "unit"      },
};
// clang-format on

namespace {

// The instrument's commands (registers::commands): a command without a value is a whole line of
// its four characters; SET1 with its value is 10, 11 or 12 bytes with CR LF ("SET1 5.0",
// "SET1 25.0", "SET1 -25.0").
using registers::Command;
using registers::commands;

const std::size_t wordSize = 4;
const std::size_t shortestValueLine = 8; // "SET1 5.0" without CR LF
const std::size_t longestValueLine = 10; // "SET1 -25.0"
// How far a name may be from a command's for the command to be offered.
const std::size_t nearEnough = 2;

const Command *commandNamed(const std::string &word)
{
    for (const Command &command : commands)
        if (word == command.word)
            return &command;
    return nullptr;
}

// Whether the instrument answers `text`, a line without its CR LF.
bool answers(const std::string &text)
{
    const Command *command = commandNamed(text.substr(0, wordSize));
    if (!command)
        return false;
    return command->takesValue ? text.size() >= shortestValueLine && text.size() <= longestValueLine
                               : text.size() == wordSize;
}

std::string upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string trimmed(const std::string &text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::string shown(const std::string &bytes)
{
    return escapeBytes(bytes.data(), bytes.size());
}

// "12.3 ms", "3.646 ms": milliseconds to the microsecond, trailing zeros dropped.
std::string millis(std::chrono::microseconds duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(duration.count()) / 1000.0);
    std::string figure = text;
    figure.erase(figure.find_last_not_of('0') + 1);
    if (figure.back() == '.')
        figure.pop_back();
    return figure + " ms";
}

std::string count(std::size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The Levenshtein distance, for names of four or so characters.
std::size_t distance(const std::string &a, const std::string &b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// What one check reads.
struct Chunk {
    const std::string &bytes;
    const InstrumentImage &image;
    const EarlierChunk *earlier;
    std::chrono::microseconds gap;
    std::string text; // without the line end it has, of whatever form
    std::string word; // the text up to its first space
};

bool offline(const Chunk &chunk, std::string &words)
{
    const int online = chunk.image.flag(registers::OnlineSwitch);
    if (online == 1)
        return false;
    words = "the instrument is offline: its online switch (flag " +
            std::to_string(registers::OnlineSwitch) + ") is " + std::to_string(online) +
            ", and it answers only while that is 1";
    return true;
}

bool split(const Chunk &chunk, std::string &words)
{
    if (!chunk.earlier || !isCommandLine(chunk.earlier->bytes + chunk.bytes))
        return false;
    words = "a line split by a pause: " + count(chunk.earlier->bytes.size(), "byte", "bytes") +
            ", then " + count(chunk.bytes.size(), "byte", "bytes") + " " +
            millis(chunk.earlier->before) + " later; a pause of " + millis(chunk.gap) +
            " ends a chunk";
    return true;
}

bool lineEnd(const Chunk &chunk, std::string &words)
{
    const std::string &bytes = chunk.bytes;
    const std::size_t n = bytes.size();
    const char last = n > 0 ? bytes[n - 1] : '\0';
    const char before = n > 1 ? bytes[n - 2] : '\0';
    const char *form = nullptr;
    if (last == '\n' && before == '\r')
        return false;
    if (last == '\r' && before == '\n')
        form = "ends in LF CR";
    else if (last == '\n')
        form = "ends in LF only";
    else if (last == '\r')
        form = "ends in CR only";
    else
        form = "has no line end";
    words = std::string(form) + "; the instrument takes CR LF";
    return true;
}

bool lines(const Chunk &chunk, std::string &words)
{
    if (chunk.text.find_first_of("\r\n") == std::string::npos)
        return false;
    const std::size_t ends =
        static_cast<std::size_t>(std::count(chunk.bytes.begin(), chunk.bytes.end(), '\n'));
    words = count(ends, "line", "lines") +
            " in one chunk; the instrument takes one line at a time (wait for each reply)";
    return true;
}

bool wrongCase(const Chunk &chunk, std::string &words)
{
    const std::string wanted = upper(trimmed(chunk.text));
    if (wanted == trimmed(chunk.text) || !answers(wanted))
        return false;
    words = "commands are upper case: " + wanted.substr(0, wordSize);
    return true;
}

bool spaces(const Chunk &chunk, std::string &words)
{
    const std::string inner = trimmed(chunk.text);
    if (inner == chunk.text || !answers(inner))
        return false;
    const std::size_t leading = chunk.text.find(inner);
    const std::size_t trailing = chunk.text.size() - leading - inner.size();
    const std::string command = shown(inner);
    words = leading > 0 && trailing > 0 ? "spaces around " + command
            : leading > 0
                ? count(leading, "leading space", "leading spaces") + " before " + command
                : count(trailing, "trailing space", "trailing spaces") + " after " + command;
    words += "; the instrument takes the line exactly";
    return true;
}

bool unknown(const Chunk &chunk, std::string &words)
{
    if (commandNamed(upper(chunk.word)))
        return false;
    if (chunk.word.empty()) {
        words = "an empty line";
        return true;
    }
    words = "no command " + shown(chunk.word);
    const Command *nearest = nullptr;
    std::size_t best = nearEnough + 1;
    for (const Command &command : commands) {
        const std::size_t d = distance(upper(chunk.word), command.word);
        if (d < best) {
            best = d;
            nearest = &command;
        }
    }
    if (nearest)
        words += std::string("; the nearest is ") + nearest->word;
    return true;
}

bool argument(const Chunk &chunk, std::string &words)
{
    const Command *command = commandNamed(upper(chunk.word));
    if (!command || answers(chunk.text))
        return false;
    const std::string name = command->word;
    if (!command->takesValue)
        words = name + " takes no value: the line is " + name + " alone";
    else if (trimmed(chunk.text).size() <= wordSize)
        words = name + " takes a value: SET1 25.0, SET1 -5.0, SET1 5.0";
    else
        words = name + "'s value has one decimal and at most three digits: SET1 25.0, SET1 "
                       "-5.0, SET1 5.0";
    return true;
}

typedef bool (*Check)(const Chunk &, std::string &);

// By Cause, up to Plugin, which is what is left.
const Check checks[] = {offline, split, lineEnd, lines, wrongCase, spaces, unknown, argument};
static_assert(sizeof checks / sizeof checks[0] == Plugin, "a check for every cause but the last");

} // namespace

Reading unitSilent(std::chrono::microseconds timeout)
{
    Reading reading;
    reading.cause = Unit;
    const bool seconds = timeout.count() % 1000000 == 0;
    reading.words = "the unit behind did not answer within " +
                    (seconds ? std::to_string(timeout.count() / 1000000) + " s" : millis(timeout));
    return reading;
}

bool isCommandLine(const std::string &line)
{
    const std::size_t n = line.size();
    return n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n' && answers(line.substr(0, n - 2));
}

Reading read(const std::string &bytes, const InstrumentImage &image, const EarlierChunk *earlier,
             std::chrono::microseconds gap, const std::string &pluginWords)
{
    // One line end of whichever form comes off.
    std::string text = bytes;
    for (const char *end : {"\r\n", "\n\r", "\n", "\r"}) {
        const std::size_t size = std::char_traits<char>::length(end);
        if (text.size() >= size && text.compare(text.size() - size, size, end) == 0) {
            text.erase(text.size() - size);
            break;
        }
    }
    const std::string word = trimmed(text).substr(0, trimmed(text).find(' '));
    const Chunk chunk{bytes, image, earlier, gap, text, word};
    Reading reading;
    for (int cause = 0; cause < Plugin; ++cause)
        if (checks[cause](chunk, reading.words)) {
            reading.cause = static_cast<Cause>(cause);
            return reading;
        }
    reading.words = pluginWords.empty() ? "the plug-in queued no reply" : pluginWords;
    return reading;
}

} // namespace no_reply
