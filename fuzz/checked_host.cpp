/*
 * Plays the host for fuzzing and judges DataCom against a second model of the command set. Host
 * owns heap copies of the register image and lends them to the plug-in; checkedDataCom decodes one
 * call from the fuzz input, snapshots both areas, makes the call, then derives from the model
 * which reply, flag bytes and word it may have produced. A mismatch ends the process through
 * check. The model shares neither table nor parsing with the interpreter, so a slip in one of them
 * shows up as a difference.
 */
#include "checked_host.h"

#include "instance.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int flagCount = Host::FlagCount;
const int wordCount = Host::WordCount;

// The command table, written out again from the instrument's description.
enum Form { Acknowledge, Summary, Temperature, Flow, Pressure, AlarmStatus };
struct CommandModel {
    char mnemonic[5];
    int minSize;
    int maxSize;
    // 0 fills the unused places, so flag byte 0 can't serve as a marker.
    int markers[3];
    int word; // -1: none
    Form form;
};
const CommandModel commands[] = {
    {"STR1", 6,  6,  {20, 40, 24}, -1, Acknowledge},
    {"STP1", 6,  6,  {21, 41, 25}, -1, Acknowledge},
    {"RTV1", 6,  6,  {22, 0, 0},   2,  Temperature},
    {"RTI1", 6,  6,  {23, 0, 0},   0,  Temperature},
    {"RTS1", 6,  6,  {27, 0, 0},   21, Temperature},
    {"RFV1", 6,  6,  {24, 0, 0},   6,  Flow       },
    {"RPV1", 6,  6,  {25, 0, 0},   4,  Pressure   },
    {"RAM1", 6,  6,  {28, 0, 0},   -1, AlarmStatus},
    {"ERR1", 6,  6,  {29, 0, 0},   -1, Summary    },
    {"SET1", 10, 12, {26, 0, 0},   20, Acknowledge},
};
const int alarmInputs[6] = {1, 2, 3, 6, 7, 8};
const int alarmBits[6] = {3, 1, 2, 13, 11, 12};

// Fills from the right and drops digits that don't fit: digits(7, 2) is "07", digits(253, 2) is
// "53".
std::string digits(unsigned value, int count)
{
    std::string text(static_cast<std::size_t>(count), '0');
    for (int i = count - 1; i >= 0; --i, value /= 10)
        text[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    return text;
}

int charValue(char c)
{
    // The signed cast makes bytes from 0x80 up negative whatever the platform's char is, so they
    // count as 0. '7' gives 7, 'A' gives 10 and 'a' gives 42.
    const int code = static_cast<signed char>(c);
    if (code >= 48 && code <= 63)
        return code - 48;
    if (code >= 65)
        return code - 55;
    return 0;
}

// The SET1 value of each line size, term by term.
int setPointOf(const QByteArray &frame)
{
    // Sizes include CR LF, and the character before the last digit is skipped unread. "SET1 25.3"
    // is 11 bytes with its line end and gives 200 + 50 + 3 = 253; "SET1 -25.3" is 12 bytes and
    // gives -253. Size 10 has no sign case.
    const char *f = frame.constData();
    int value = 0;
    switch (frame.size()) {
    case 10:
        value = 10 * charValue(f[5]) + charValue(f[7]);
        break;
    case 11:
        value = f[5] == '-' ? -(10 * charValue(f[6]) + charValue(f[8]))
                            : 100 * charValue(f[5]) + 10 * charValue(f[6]) + charValue(f[8]);
        break;
    default:
        value = f[5] == '-' ? -(100 * charValue(f[6]) + 10 * charValue(f[7]) + charValue(f[9]))
                            : 1000 * charValue(f[5]) + 100 * charValue(f[6]) +
                                  10 * charValue(f[7]) + charValue(f[9]);
    }
    // Four characters can exceed 16 bits: with charValue at most 72 the sum reaches 79992, which
    // wraps to 14456.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
}

bool completeLine(const QByteArray *chunk, std::int32_t count)
{
    // The order matters: the null and range tests come before at(), and a count above 5 keeps both
    // indexes from going negative.
    return chunk && count > 5 && count <= chunk->size() && chunk->at(count - 1) == '\n' &&
           chunk->at(count - 2) == '\r';
}

// Goes by the array's whole size, not the host's count. "STR1", CR, LF and one more byte, with
// count 6, is a complete line yet no command, so no reply is expected.
const CommandModel *recognised(const QByteArray &frame)
{
    for (const CommandModel &c : commands)
        if (frame.size() >= c.minSize && frame.size() <= c.maxSize &&
            std::memcmp(frame.constData(), c.mnemonic, 4) == 0)
            return &c;
    return 0;
}

// Runs after the call on the live areas. That is sound because no marker is an alarm input and the
// one word a command may write isn't part of its reply.
std::string expectedReply(const CommandModel &c, const Host &host)
{
    switch (c.form) {
    case Acknowledge:
        return "$\r\n";
    case Summary: {
        bool active = false;
        for (int input : alarmInputs)
            active = active || host.flags[input] != 0;
        return active ? "!\r\n" : "$\r\n";
    }
    case Temperature: {
        // Widened to int so that negating -32768 can't overflow. 1234 keeps only its last three
        // digits and reads "+23.4".
        const int v = static_cast<std::int16_t>(host.words[c.word]);
        const unsigned m = static_cast<unsigned>(v < 0 ? -v : v) % 1000;
        return std::string(v < 0 ? "-" : "+") + digits(m / 10, 2) + "." + digits(m % 10, 1) +
               " C$\r\n";
    }
    case Flow: {
        const unsigned v = host.words[c.word] % 1000u;
        return digits(v / 10, 2) + "." + digits(v % 10, 1) + " L/min$\r\n";
    }
    case Pressure: {
        const unsigned v = host.words[c.word] % 100u;
        return digits(v / 10, 1) + "." + digits(v % 10, 1) + " Bar$\r\n";
    }
    case AlarmStatus: {
        unsigned status = 0;
        for (int i = 0; i < 6; ++i)
            if (host.flags[alarmInputs[i]] != 0)
                status |= 1u << alarmBits[i];
        static const char hex[] = "0123456789ABCDEF";
        std::string text = "AM";
        // Takes four bits at a time from the top, so leading zeros stay: flag byte 7 alone sets
        // bit 11 and gives "AM0800".
        for (int shift = 12; shift >= 0; shift -= 4)
            text += hex[status >> shift & 0xF];
        return text + "$\r\n";
    }
    }
    return "";
}

} // namespace

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void Host::bind(bool withFlags, bool withWords)
{
    std::uint8_t *oldFlags = flags;
    std::uint16_t *oldWords = words;
    // The live areas may have been written since the last bind, so their content is saved first.
    // An area left out now keeps its content in the vector for a later bind.
    if (oldFlags)
        std::memcpy(flagContent.data(), oldFlags, FlagCount);
    if (oldWords)
        std::memcpy(wordContent.data(), oldWords, WordCount * 2);
    flags = withFlags ? new std::uint8_t[FlagCount] : 0;
    words = withWords ? new std::uint16_t[WordCount] : 0;
    if (flags)
        std::memcpy(flags, flagContent.data(), FlagCount);
    if (words)
        std::memcpy(words, wordContent.data(), WordCount * 2);
    FlashLocalRegister(flags, words, -1);
    // Freed only after the new areas are bound. As old and new exist together, their addresses
    // differ, and a stale pointer in the plug-in would hit freed memory.
    delete[] oldFlags;
    delete[] oldWords;
}

Host::~Host()
{
    // The plug-in's binding outlives this Host, so it is cleared before the areas go.
    FlashLocalRegister(0, 0, 0);
    delete[] flags;
    delete[] words;
}

void checkedDataCom(Input &in, Host &host)
{
    const std::uint8_t lengthByte = in.byte();
    const std::uint8_t delta = in.byte();
    QByteArray bytes;
    for (int i = 0; lengthByte != 255 && i < lengthByte % 64; ++i)
        bytes.append(static_cast<char>(in.byte()));
    const QByteArray *chunk = lengthByte == 255 ? 0 : &bytes;
    // With no array, `bytes` stays empty and the count is the delta alone. Length 6 with delta
    // 0xFF gives 5, one short of the line.
    std::int32_t count = bytes.size() + static_cast<std::int8_t>(delta);
    if (delta == 0x80)
        count = INT32_MIN;
    else if (delta == 0x7F)
        count = INT32_MAX;

    // DataCom writes into the areas in place, so comparing needs copies. An unbound area gives an
    // empty copy, which the loops below skip.
    const std::vector<std::uint8_t> flagsBefore =
        host.flags ? std::vector<std::uint8_t>(host.flags, host.flags + flagCount)
                   : std::vector<std::uint8_t>();
    const std::vector<std::uint16_t> wordsBefore =
        host.words ? std::vector<std::uint16_t>(host.words, host.words + wordCount)
                   : std::vector<std::uint16_t>();

    VarRecord *result = DataCom(chunk, count);
    check(result == &slaveInstance.result, "DataCom returns the instance's result");
    const bool complete = completeLine(chunk, count);
    check(result->frameHandled == (complete ? 1 : 0), "frameHandled tells a complete line");
    check(slaveInstance.replyQueue.size() <= 1, "at most one reply queued");

    const CommandModel *command = complete ? recognised(bytes) : 0;
    // Reading the online switch after the call is sound, since 100 is no command's marker.
    // Commands without a word are served even when the word area is unbound.
    const bool served =
        command && host.flags && host.flags[100] == 1 && (command->word < 0 || host.words);
    const ComFrame *reply = ComCommunication();
    check((reply != 0) == served, "a reply exactly for a served command");

    // Both stay empty for an unserved line, so any change to the image then fails.
    std::vector<int> allowedFlags;
    int allowedWord = -1;
    if (served) {
        const std::string expected = expectedReply(*command, host);
        check(reply->length == reply->bytes.size(), "length equals the byte count");
        check(std::string(reply->bytes.constData(),
                          static_cast<std::size_t>(reply->bytes.size())) == expected,
              "reply form and value");
        for (int marker : command->markers) {
            if (marker) {
                check(host.flags[marker] == 1, "markers set to 1");
                allowedFlags.push_back(marker);
            }
        }
        // Only SET1 writes its word; for the reading commands the word stays disallowed and must
        // be unchanged.
        if (command->word == 20) {
            allowedWord = 20;
            check(static_cast<std::int16_t>(host.words[20]) == setPointOf(bytes),
                  "SET1 value in word 20");
        }
    }
    for (int i = 0; host.flags && i < flagCount; ++i) {
        bool allowed = false;
        for (int f : allowedFlags)
            allowed = allowed || f == i;
        // Allowed bytes were already checked to be 1, so only the others are compared with the
        // snapshot.
        check(allowed || host.flags[i] == flagsBefore[static_cast<std::size_t>(i)],
              "no other flag byte changes");
    }
    for (int i = 0; host.words && i < wordCount; ++i)
        check(i == allowedWord || host.words[i] == wordsBefore[static_cast<std::size_t>(i)],
              "no other word register changes");
}
