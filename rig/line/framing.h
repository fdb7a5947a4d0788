// How a channel cuts what arrives into chunks: by an idle gap, as the host's runtime does, or by
// line, a chunk ending at each LF at once (for people at a terminal and test suites that want
// speed over the host's framing). One table of the names, for the option, the instrument key,
// the snapshot and the recording.
#ifndef TESMORA_FRAMING_H
#define TESMORA_FRAMING_H

#include <string>

enum class Framing { Gap, Line };

// "gap" or "line".
const char *framingName(Framing framing);
// The framing named `name`; false for a name there is none of.
bool parseFraming(const std::string &name, Framing &framing);
// The names, for a refusal: "gap or line".
std::string framingChoices();

#endif
