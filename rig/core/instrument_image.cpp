/*
 * Holds the flag bytes and words of one image, changes them from "N=V" text, and lists what
 * differs between two images. Text goes through parseAssignment, which checks it, into an
 * ImageChange, and apply then writes that without a further check. Words are stored unsigned, but
 * the describe functions show them as signed 16-bit values, with names taken from the register
 * map.
 */
#include "core/instrument_image.h"

#include "core/number_grammar.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Goes through 64 bits and then checks against long, which is only 32 bits wide on some platforms;
// there the cast would otherwise lose the upper bits.
bool parseInteger(const std::string &text, long &value)
{
    std::int64_t number = 0;
    if (!parseWholeNumber(text, number) || number < LONG_MIN || number > LONG_MAX)
        return false;
    value = static_cast<long>(number);
    return true;
}

// Splits "N=V" and checks both against their ranges.
bool parseAssignment(const std::string &assignment, int indexCount, long minValue, long maxValue,
                     const char *what, int &index, long &value, std::string &error)
{
    // The split is at the first '=', so any later one falls into the value's text and is left to
    // the number parser.
    const std::string::size_type eq = assignment.find('=');
    long parsedIndex = 0;
    if (eq == std::string::npos || !parseInteger(assignment.substr(0, eq), parsedIndex) ||
        !parseInteger(assignment.substr(eq + 1), value)) {
        error = std::string("expected ") + what + " N=V, got \"" + assignment + "\"";
        return false;
    }
    if (parsedIndex < 0 || parsedIndex >= indexCount) {
        error = std::string(what) + " " + std::to_string(parsedIndex) +
                " is outside the image (0 to " + std::to_string(indexCount - 1) + ")";
        return false;
    }
    if (value < minValue || value > maxValue) {
        error = std::string(what) + " value " + std::to_string(value) + " is outside " +
                std::to_string(minValue) + " to " + std::to_string(maxValue);
        return false;
    }
    // The index is handed out only once both checks have passed, while value may already be
    // overwritten when this returns false.
    index = static_cast<int>(parsedIndex);
    return true;
}

// Calls `changed(i)` for each element of `now` that differs from `before`. Mostly nothing or
// a marker or two has changed, so equal eight-byte blocks are passed over at once.
template <typename T, std::size_t N, typename Changed>
void forEachDifference(const std::array<T, N> &now, const std::array<T, N> &before, Changed changed)
{
    // Eight flag bytes or four words make a block.
    const std::size_t perBlock = sizeof(std::uint64_t) / sizeof(T);
    for (std::size_t at = 0; at < N; at += perBlock) {
        const std::size_t end = std::min(at + perBlock, N);
        // A last block shorter than eight bytes skips the quick comparison, since memcpy would
        // read past the end of the arrays, and goes element by element.
        if (end - at == perBlock) {
            std::uint64_t a, b;
            // Copied rather than read through a cast pointer, which would break the aliasing and
            // alignment rules.
            std::memcpy(&a, &now[at], sizeof a);
            std::memcpy(&b, &before[at], sizeof b);
            if (a == b)
                continue;
        }
        for (std::size_t i = at; i < end; ++i)
            if (now[i] != before[i])
                changed(static_cast<int>(i));
    }
}

std::string item(const char *what, int index, long value, const char *name)
{
    std::string text =
        std::string(what) + " " + std::to_string(index) + " = " + std::to_string(value);
    // A null name means the register has none, and the text then ends at the value.
    if (name)
        text += std::string(" (") + name + ")";
    return text;
}

} // namespace

// The words count in tenths, so 253 stands for 25.3 C; starting from blank() is what puts the
// image online.
InstrumentImage InstrumentImage::demo()
{
    InstrumentImage image = blank();
    image.words[registers::InternalTemperature] = 215;
    image.words[registers::ProcessTemperature] = 253;
    image.words[registers::Pressure] = 25;
    image.words[registers::Flow] = 123;
    image.words[registers::SetPointInEffect] = 250;
    return image;
}

// The constructor zeroes both arrays, and online() holds only for a flag of exactly 1, so the
// switch must be set here.
InstrumentImage InstrumentImage::blank()
{
    InstrumentImage image;
    image.setOnline(true);
    return image;
}

bool InstrumentImage::parseFlag(const std::string &assignment, ImageChange &change,
                                std::string &error)
{
    long value = 0;
    change.area = ImageChange::Flag;
    if (!parseAssignment(assignment, FlagCount, 0, 255, "flag", change.index, value, error))
        return false;
    change.value = static_cast<int>(value);
    return true;
}

bool InstrumentImage::parseWord(const std::string &assignment, ImageChange &change,
                                std::string &error)
{
    long value = 0;
    change.area = ImageChange::Word;
    // The range spans both readings of 16 bits, signed and unsigned, so a word may be given either
    // way.
    if (!parseAssignment(assignment, WordCount, -32768, 65535, "word", change.index, value, error))
        return false;
    // Folds a negative value onto its unsigned form: -41 becomes 65495, the same word as "N=65495"
    // gives.
    change.value = static_cast<int>(value & 0xFFFF);
    return true;
}

bool InstrumentImage::setFlag(const std::string &assignment, std::string &error)
{
    // Parsing fills a local change first, so a failed parse leaves the image as it was.
    ImageChange change;
    if (!parseFlag(assignment, change, error))
        return false;
    apply(change);
    return true;
}

bool InstrumentImage::setWord(const std::string &assignment, std::string &error)
{
    ImageChange change;
    if (!parseWord(assignment, change, error))
        return false;
    apply(change);
    return true;
}

// The index is not checked here and the value is cut to the register's width, so a change should
// come from parseFlag, parseWord or changesSince, or be checked by the caller.
void InstrumentImage::apply(const ImageChange &change)
{
    if (change.area == ImageChange::Flag)
        flags[static_cast<std::size_t>(change.index)] = static_cast<std::uint8_t>(change.value);
    else
        words[static_cast<std::size_t>(change.index)] = static_cast<std::uint16_t>(change.value);
}

std::vector<ImageChange> InstrumentImage::changesSince(const InstrumentImage &before) const
{
    std::vector<ImageChange> changes;
    changesSince(before, changes);
    return changes;
}

void InstrumentImage::changesSince(const InstrumentImage &before,
                                   std::vector<ImageChange> &changes) const
{
    // Clearing a vector keeps its capacity, so a caller that passes the same one each time seldom
    // allocates.
    changes.clear();
    forEachDifference(flags, before.flags, [&](int i) {
        // The value recorded is this image's, not the earlier one's: applying every change to
        // `before` makes it equal to this image.
        changes.push_back(ImageChange{ImageChange::Flag, i, flag(i)});
    });
    forEachDifference(words, before.words, [&](int i) {
        changes.push_back(ImageChange{ImageChange::Word, i, word(i)});
    });
}

std::string InstrumentImage::describe(const ImageChange &change)
{
    if (change.area == ImageChange::Flag)
        return item("flag", change.index, change.value, registers::nameOf(false, change.index));
    // The cast brings the sign back, so a stored 65495 reads as -41.
    return item("word", change.index, static_cast<std::int16_t>(change.value),
                registers::nameOf(true, change.index));
}

void InstrumentImage::clearMarkers()
{
    // The marker flags, looked up in the register map once.
    static const std::vector<std::size_t> markers = []() {
        std::vector<std::size_t> flagsToClear;
        // Words are passed over even when marked, because these indexes are used on the flag array
        // alone.
        for (const registers::Named &named : registers::named)
            if (named.marker && !named.isWord)
                flagsToClear.push_back(static_cast<std::size_t>(named.index));
        return flagsToClear;
    }();
    for (const std::size_t index : markers)
        flags[index] = 0;
}

// Goes by the register map's names, so a register without a name is not shown, whatever it holds.
std::string InstrumentImage::describe() const
{
    std::string text;
    for (const registers::Named &named : registers::named) {
        if (!named.isWord) {
            text += item("flag", named.index, flag(named.index), named.name) + "\n";
            continue;
        }
        const std::uint16_t raw = word(named.index);
        text += item("word", named.index, static_cast<std::int16_t>(raw), named.name);
        // A word with its top bit set could be meant either way, so both readings are given: "-41"
        // is followed by "[unsigned 65495]".
        if (static_cast<std::int16_t>(raw) < 0)
            text += " [unsigned " + std::to_string(raw) + "]";
        text += "\n";
    }
    return text;
}
