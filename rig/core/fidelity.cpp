/*
 * Compares two answers to the same chunk, one from the emulation and one from the real unit, and
 * says in words where they part. Judge::judge first takes from the unit's reply the register word
 * it shows, then has compare weigh the two answers, and last marks that word as fed. The marks are
 * the only state kept from one exchange to the next, so exchanges must be judged in the order they
 * happened.
 */
#include "core/fidelity.h"

#include "core/escape.h"
#include "core/quantities.h"
#include "core/register_map.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace fidelity {

// Indexed by Aspect, so the order here must follow that enum.
const char *const aspectNames[AspectCount] = {"form", "answered", "value"};

namespace {

// The commands whose reply shows a word, and the quantity it shows.
struct ValueReply {
    const char *word;
    int index;
    quantity::Index quantity;
};
// clang-format off
const ValueReply valueReplies[] = {
    {"RTI1", registers::InternalTemperature, quantity::Internal},
    {"RTV1", registers::ProcessTemperature,  quantity::Process },
    {"RPV1", registers::Pressure,            quantity::Pressure},
    {"RFV1", registers::Flow,                quantity::Flow    },
    {"RTS1", registers::SetPointInEffect,    quantity::SetPoint},
};
// clang-format on

// What ends every reply of the instrument.
const std::string terminator = "$\r\n";

std::string quoted(const std::string &bytes)
{
    return "\"" + escapeBytes(bytes.data(), bytes.size()) + "\"";
}

} // namespace

// Characters are replaced one for one, so the length stays: "+5.3" and "+25.3" differ in form,
// "-25.3" and "+25.3" do not.
std::string formOf(const std::string &reply)
{
    std::string form = reply;
    for (char &c : form) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            c = '9';
        else if (c == '-')
            c = '+';
    }
    return form;
}

bool valueOf(const std::string &chunk, const std::string &reply, ImageChange &change)
{
    for (const ValueReply &row : valueReplies) {
        const std::size_t size = std::strlen(row.word);
        // The first comparison also guards the second: compare throws when its position lies past
        // the end of a shorter chunk.
        if (chunk.compare(0, size, row.word) != 0 || chunk.compare(size, 2, "\r\n") != 0)
            continue;
        // Only a whole reply: a part cut off by a pause carries no value to trust.
        if (reply.size() < terminator.size() ||
            reply.compare(reply.size() - terminator.size(), terminator.size(), terminator) != 0)
            return false;
        const char *start = reply.c_str();
        char *end = nullptr;
        // strtod stops at the first character that is no part of the number, so "+25.3 C" gives
        // 25.3; with no number at all, end stays at start.
        const double value = std::strtod(start, &end);
        if (end == start)
            return false;
        change = ImageChange{ImageChange::Word, row.index, wordOf(quantities[row.quantity], value)};
        return true;
    }
    return false;
}

// Stops at the first aspect that differs, so at most one is set; two silent sides count as equal.
Comparison compare(const Answer &emulation, const Answer &unit, bool fed)
{
    Comparison result;
    if (emulation.answered != unit.answered) {
        result.differs[Answered] = true;
        result.words[Answered] =
            unit.answered
                ? "the unit answered " + quoted(unit.reply) + ", the emulation did not"
                : "the emulation answered " + quoted(emulation.reply) + ", the unit did not";
        return result;
    }
    if (!unit.answered)
        return result;
    if (formOf(emulation.reply) != formOf(unit.reply)) {
        result.differs[Form] = true;
        result.words[Form] =
            "the unit's " + quoted(unit.reply) + ", the emulation's " + quoted(emulation.reply);
        return result;
    }
    result.valueCompared = fed;
    if (fed && emulation.reply != unit.reply) {
        result.differs[Value] = true;
        result.words[Value] =
            "the unit's " + quoted(unit.reply) + ", the emulation's " + quoted(emulation.reply);
    }
    return result;
}

Judge::Verdict Judge::judge(const std::string &chunk, const Answer &emulation, const Answer &unit)
{
    Verdict verdict;
    verdict.carries = unit.answered && valueOf(chunk, unit.reply, verdict.carried);
    const std::size_t word = static_cast<std::size_t>(verdict.carried.index);
    // Tested before the mark is set below: the first RTV1 reply only feeds its word, and the
    // second is the first whose value can count.
    verdict.comparison = compare(emulation, unit, verdict.carries && fed.test(word));
    if (verdict.carries)
        fed.set(word);
    return verdict;
}

} // namespace fidelity
