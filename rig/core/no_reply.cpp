#include "core/no_reply.h"

#include "core/escape.h"
#include "core/register_map.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

namespace no_reply {

// clang-format off
const CauseName causeNames[Count] = {
    {"offline",      "offline",             false},
    {"telnet",       "telnet",              true },
    {"echo",         "echo",                true },
    {"split",        "split line",          true },
    {"lineEnd",      "line end",            true },
    {"cr_too_many",  "CR too many",         true },
    {"lf_too_many",  "LF too many",         true },
    {"doubled_end",  "line end doubled",    true },
    {"mid_line_end", "CR LF in the middle", true },
    {"lines",        "lines",               true },
    {"case",         "case",                true },
    {"spaces",       "spaces",              true },
    {"unknown",      "unknown",             true },
    {"argument",     "argument",            true },
    {"plugin",       "plug-in",             false},
    {"unit",         "unit",                false},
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

// A time to two significant figures, in milliseconds below 100 ms, else in seconds: "3.6 ms",
// "50 ms", "0.92 s", "12 s".
std::string about(std::chrono::microseconds duration)
{
    const double millis = static_cast<double>(duration.count()) / 1000.0;
    const bool seconds = millis >= 100.0;
    const double value = seconds ? millis / 1000.0 : millis;
    const int magnitude = value > 0.0 ? static_cast<int>(std::floor(std::log10(value))) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f %s", std::max(0, 1 - magnitude), value,
                  seconds ? "s" : "ms");
    return text;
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
    const Context &context;
    std::string text; // without the line end it has, of whatever form
    std::string word; // the text up to its first space
};

// The bytes from the first CR or LF on: the line end, and whatever follows it.
std::string tailOf(const std::string &bytes)
{
    const std::size_t end = bytes.find_first_of("\r\n");
    return end == std::string::npos ? std::string() : bytes.substr(end);
}

bool endsWith(const std::string &bytes, const std::string &end)
{
    return bytes.size() >= end.size() &&
           bytes.compare(bytes.size() - end.size(), end.size(), end) == 0;
}

// Line ends other than CR LF, by the bytes from the line's first CR or LF to the chunk's end.
// Those of a single line end (lineEnd) are also told when they end a chunk with a CR or LF
// before them.
struct WrongEnd {
    const char *tail;
    Cause cause;
    const char *words;
};
// clang-format off
const WrongEnd wrongEnds[] = {
    {"\n\r",       LineEnd,   "ends in LF CR; the instrument takes CR LF"                                             },
    {"\n",         LineEnd,   "ends in LF only; the instrument takes CR LF"                                           },
    {"\r",         LineEnd,   "ends in CR only; the instrument takes CR LF"                                           },
    {"\r\r\n",     CrTooMany, "a CR too many before CR LF (the terminal adds a CR: onlcr); the instrument takes CR LF"},
    {"\r\n\n",     LfTooMany, "an LF too many after CR LF (echo adds one: printf, or echo -ne); the instrument takes CR LF once"},
    {"\r\n\r\n",   Doubled,   "the line end doubled, CR LF CR LF (the library adds its own to the master's: PyVISA's write_termination); the instrument takes CR LF once"},
};
// clang-format on
const std::size_t singleEnds = 3; // wrongEnds' first, the forms of one line end

// The one line end other than CR LF that ends `line`, if that is its only CR or LF.
const WrongEnd *singleWrongEnd(const std::string &line)
{
    const std::string tail = tailOf(line);
    for (std::size_t i = 0; i < singleEnds; ++i)
        if (tail == wrongEnds[i].tail)
            return &wrongEnds[i];
    return nullptr;
}

bool offline(const Chunk &chunk, Reading &reading)
{
    const int online = chunk.image.flag(registers::OnlineSwitch);
    if (online == 1)
        return false;
    reading.words = "the instrument is offline: its online switch (flag " +
                    std::to_string(registers::OnlineSwitch) + ") is " + std::to_string(online) +
                    ", and it answers only while that is 1";
    return true;
}

bool telnet(const Chunk &chunk, Reading &reading)
{
    // IAC, then SB, WILL, WONT, DO or DONT (0xFA to 0xFE): what a telnet client opens with.
    const std::string &bytes = chunk.bytes;
    bool negotiates = false;
    for (std::size_t at = 0; at + 1 < bytes.size() && !negotiates; ++at)
        negotiates = bytes[at] == '\xff' && bytes[at + 1] >= '\xfa' && bytes[at + 1] <= '\xfe';
    if (!negotiates)
        return false;
    reading.words =
        "telnet negotiation, as an rfc2217:// client sends, on a line of raw bytes: open "
        "socket://, or serve this instrument with rfc2217=";
    return true;
}

bool echo(const Chunk &chunk, Reading &reading)
{
    const std::string &reply = chunk.context.lastReply;
    const std::string text = reply.substr(0, reply.find_first_of("\r\n"));
    const std::string &bytes = chunk.bytes;
    if (text.empty() || bytes.compare(0, text.size(), text) != 0 ||
        (bytes.size() > text.size() && bytes[text.size()] != '\r' && bytes[text.size()] != '\n'))
        return false;
    reading.words = "the instrument's own reply " + shown(reply) +
                    ", come back: the master's terminal echoes what it receives (stty -echo on it, "
                    "or cfmakeraw)";
    return true;
}

// Typed keys: every chunk but the last a single byte.
bool typed(const std::vector<EarlierChunk> &run, std::size_t first)
{
    for (std::size_t i = first; i < run.size(); ++i)
        if (run[i].bytes.size() != 1)
            return false;
    return true;
}

bool split(const Chunk &chunk, Reading &reading)
{
    const std::vector<EarlierChunk> &run = chunk.context.earlier;
    // The fewest chunks before that make a line with this one: a run may begin with bytes of
    // no line.
    std::string line = chunk.bytes;
    std::chrono::microseconds over{0};
    for (std::size_t first = run.size(); first-- > 0;) {
        line.insert(0, run[first].bytes);
        over += run[first].toNext;
        const WrongEnd *wrong = singleWrongEnd(line);
        if (!(wrong ? answers(line.substr(0, line.find_first_of("\r\n"))) : isCommandLine(line)))
            continue;
        reading.words = shown(line) + " came in " +
                        count(run.size() - first + 1, "chunk", "chunks") + " over " + about(over) +
                        " (a pause of " + about(chunk.context.gap) +
                        " ends a chunk): send the line in one write";
        if (wrong) {
            const std::string form = wrong->words;
            reading.words += ", ending in CR LF (it " + form.substr(0, form.find(';')) + ")";
        }
        if (typed(run, first))
            reading.words +=
                "; at a terminal, paste the line, or serve the instrument with --framing line";
        return true;
    }
    return false;
}

bool lineEnd(const Chunk &chunk, Reading &reading)
{
    const std::string &bytes = chunk.bytes;
    const std::string tail = tailOf(bytes);
    for (const WrongEnd &wrong : wrongEnds)
        if (tail == wrong.tail) {
            reading.cause = wrong.cause;
            reading.words = wrong.words;
            return true;
        }
    if (endsWith(bytes, "\r\n"))
        return false; // one line, or several
    reading.cause = LineEnd;
    const std::size_t middle = bytes.find("\r\n");
    if (middle != std::string::npos) {
        reading.cause = MidLineEnd;
        reading.words = "a CR LF in the middle, " +
                        count(bytes.size() - middle - 2, "byte", "bytes") +
                        " before the chunk's end; the instrument takes one line, CR LF at its end";
        return true;
    }
    for (std::size_t i = 0; i < singleEnds; ++i)
        if (endsWith(bytes, wrongEnds[i].tail)) {
            reading.words = wrongEnds[i].words;
            return true;
        }
    reading.words = "has no line end; the instrument takes CR LF";
    return true;
}

bool lines(const Chunk &chunk, Reading &reading)
{
    if (chunk.text.find_first_of("\r\n") == std::string::npos)
        return false;
    const std::size_t ends =
        static_cast<std::size_t>(std::count(chunk.bytes.begin(), chunk.bytes.end(), '\n'));
    reading.words = count(ends, "line", "lines") +
                    " in one chunk; the instrument takes one line at a time (wait for each reply)";
    return true;
}

bool wrongCase(const Chunk &chunk, Reading &reading)
{
    const std::string wanted = upper(trimmed(chunk.text));
    if (wanted == trimmed(chunk.text) || !answers(wanted))
        return false;
    reading.words = "commands are upper case: " + wanted.substr(0, wordSize);
    return true;
}

bool spaces(const Chunk &chunk, Reading &reading)
{
    const std::string inner = trimmed(chunk.text);
    if (inner == chunk.text || !answers(inner))
        return false;
    const std::size_t leading = chunk.text.find(inner);
    const std::size_t trailing = chunk.text.size() - leading - inner.size();
    const std::string command = shown(inner);
    reading.words =
        leading > 0 && trailing > 0 ? "spaces around " + command
        : leading > 0 ? count(leading, "leading space", "leading spaces") + " before " + command
                      : count(trailing, "trailing space", "trailing spaces") + " after " + command;
    reading.words += "; the instrument takes the line exactly";
    return true;
}

bool unknown(const Chunk &chunk, Reading &reading)
{
    if (commandNamed(upper(chunk.word)))
        return false;
    if (chunk.word.empty()) {
        reading.words = "an empty line";
        return true;
    }
    reading.words = "no command " + shown(chunk.word);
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
        reading.words += std::string("; the nearest is ") + nearest->word;
    return true;
}

bool argument(const Chunk &chunk, Reading &reading)
{
    const Command *command = commandNamed(upper(chunk.word));
    if (!command || answers(chunk.text))
        return false;
    const std::string name = command->word;
    if (!command->takesValue)
        reading.words = name + " takes no value: the line is " + name + " alone";
    else if (trimmed(chunk.text).size() <= wordSize)
        reading.words = name + " takes a value: SET1 25.0, SET1 -5.0, SET1 5.0";
    else
        reading.words = name + "'s value has one decimal and at most three digits: SET1 25.0, SET1 "
                               "-5.0, SET1 5.0";
    return true;
}

typedef bool (*Check)(const Chunk &, Reading &);

// In the order of the causes, each check's cause the one it tells unless it says another:
// lineEnd tells each wrong line end, LineEnd to MidLineEnd. Plugin is what is left.
const struct {
    Cause cause;
    Check check;
} checks[] = {
    {Offline,  offline  },
    {Telnet,   telnet   },
    {Echo,     echo     },
    {Split,    split    },
    {LineEnd,  lineEnd  },
    {Lines,    lines    },
    {Case,     wrongCase},
    {Spaces,   spaces   },
    {Unknown,  unknown  },
    {Argument, argument },
};

} // namespace

Reading unitSilent(std::chrono::microseconds timeout)
{
    Reading reading;
    reading.cause = Unit;
    const bool seconds = timeout.count() % 1000000 == 0;
    reading.words = "the unit behind did not answer within " +
                    (seconds ? std::to_string(timeout.count() / 1000000) + " s" : about(timeout));
    return reading;
}

bool isCommandLine(const std::string &line)
{
    const std::size_t n = line.size();
    return n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n' && answers(line.substr(0, n - 2));
}

Reading read(const std::string &bytes, const InstrumentImage &image, const Context &context)
{
    // One line end of whichever form comes off.
    std::string text = bytes;
    for (const char *end : {"\r\n", "\n\r", "\n", "\r"})
        if (endsWith(text, end)) {
            text.erase(text.size() - std::char_traits<char>::length(end));
            break;
        }
    const std::string word = trimmed(text).substr(0, trimmed(text).find(' '));
    const Chunk chunk{bytes, image, context, text, word};
    Reading reading;
    for (const auto &step : checks) {
        reading.cause = step.cause;
        if (step.check(chunk, reading))
            return reading;
    }
    reading.cause = Plugin;
    reading.words =
        context.pluginWords.empty() ? "the plug-in queued no reply" : context.pluginWords;
    return reading;
}

void keepInRun(std::vector<EarlierChunk> &run, const std::string &chunk, Cause cause)
{
    if (cause == Split) {
        run.clear();
        return;
    }
    run.push_back(EarlierChunk{chunk, std::chrono::microseconds(0)});
    std::size_t bytes = 0;
    std::size_t first = run.size();
    while (first > 0 && bytes + run[first - 1].bytes.size() <= longestLine)
        bytes += run[--first].bytes.size();
    run.erase(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(first));
}

} // namespace no_reply
