// Values taken otherwise than meant: a SET1 line the instrument answered, whose value text is in
// none of the forms docs/plugin.md gives (`SET1 25.0`, `SET1 -5.0`, `SET1 5.0`, up to three
// digits and one decimal), gets a note saying what the plug-in took. The plug-in acknowledges
// such a line as any other; this is the rig's reading beside the reply.
#ifndef TESMORA_VALUE_NOTE_H
#define TESMORA_VALUE_NOTE_H

#include <cstdint>
#include <string>

// Whether `chunk` is a SET1 line: the only command whose line carries a value.
bool carriesValue(const std::string &chunk);

// What the plug-in took from `chunk`, a SET1 line it answered, when its value is in none of the
// documented forms: "taken as 400.0 C: the plug-in reads a 12-byte SET1 as four digits; the set
// point in effect is 150.0 C"; "" for a documented form. `takenTenths` is what it wrote (word
// 20); `inEffect` the set point the host put in effect [C], or null without a plant.
std::string valueNote(const std::string &chunk, std::int16_t takenTenths, const double *inEffect);

#endif
