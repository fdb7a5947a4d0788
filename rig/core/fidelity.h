// How a reply of the emulation compares with the real unit's to the same chunk: in form (each
// digit and sign a placeholder, the width and the terminator kept), in whether each answered,
// and, where the forms match and the register image was fed from the unit, in value. The rig's
// shadow of a proxied instrument and the replay's fidelity report both judge by this.
#ifndef TESMORA_FIDELITY_H
#define TESMORA_FIDELITY_H

#include "core/instrument_image.h"

#include <bitset>
#include <string>

namespace fidelity {

enum Aspect : int { Form, Answered, Value, AspectCount };
extern const char *const aspectNames[AspectCount]; // "form", "answered", "value"

// `reply` with every digit as '9' and every sign as '+': "+25.3 C$\r\n" and "-12.3 C$\r\n" are
// both "+99.9 C$\r\n".
std::string formOf(const std::string &reply);

// The word a reply to `chunk` shows, from the register map (RTV1's temperature is word 2), and
// the word's value that `reply` carries; false for a command whose reply carries none, or a
// reply that is not whole (ending in $ CR LF) or carries no number.
bool valueOf(const std::string &chunk, const std::string &reply, ImageChange &change);

// One reply, or none.
struct Answer {
    bool answered = false;
    std::string reply;
};

// What differs between the emulation's answer and the unit's: `differs[aspect]`, and for each
// difference its words ("the unit answered, the emulation did not"). `fed`: the word the
// command reads was written from the unit's earlier reply, so that their values may be compared.
struct Comparison {
    bool differs[AspectCount] = {};
    std::string words[AspectCount];
    bool valueCompared = false; // the forms matched and the image was fed
    bool any() const { return differs[Form] || differs[Answered] || differs[Value]; }
};
Comparison compare(const Answer &emulation, const Answer &unit, bool fed);

// One instrument's exchanges judged in turn: a value compares only once the unit's own reply
// to the command has fed its word.
class Judge
{
public:
    struct Verdict {
        Comparison comparison;
        bool carries = false; // the unit's reply carries `carried`, for the image to follow
        ImageChange carried{ImageChange::Word, 0, 0};
    };
    Verdict judge(const std::string &chunk, const Answer &emulation, const Answer &unit);
    void reset() { fed.reset(); }

private:
    std::bitset<InstrumentImage::WordCount> fed;
};

} // namespace fidelity

#endif
