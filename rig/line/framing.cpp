/*
 * Maps each framing to its name and back by one table, which the list of choices is built from
 * too.
 */
#include "line/framing.h"

namespace {

const struct {
    Framing framing;
    const char *name;
} framings[] = {
    {Framing::Gap,  "gap" },
    {Framing::Line, "line"},
};

} // namespace

const char *framingName(Framing framing)
{
    for (const auto &known : framings)
        if (known.framing == framing)
            return known.name;
    // Only a value with no row in the table gets here.
    return "";
}

bool parseFraming(const std::string &name, Framing &framing)
{
    // Case counts: "Line" is refused, and `framing` keeps its value.
    for (const auto &known : framings)
        if (name == known.name) {
            framing = known.framing;
            return true;
        }
    return false;
}

std::string framingChoices()
{
    std::string names;
    for (const auto &known : framings)
        names += (names.empty() ? "" : " or ") + std::string(known.name);
    return names;
}
