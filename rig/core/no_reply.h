// Why a chunk got no reply, in the words a master's developer needs: the rig reads the chunk and
// the register image against the instrument's line grammar, cause by cause, the first that
// applies being the one told. The plug-in says nothing of why; this is the rig's reading.
#ifndef TESMORA_NO_REPLY_H
#define TESMORA_NO_REPLY_H

#include "core/instrument_image.h"

#include <chrono>
#include <string>

namespace no_reply {

// The causes in the order they are checked.
enum Cause : int {
    Offline,  // the online switch is off
    Split,    // a line split by a pause: this chunk ends what the one before began
    LineEnd,  // LF only, CR only, LF CR, or none
    Lines,    // several lines in one chunk
    Case,     // a known command in the wrong case
    Spaces,   // leading or trailing spaces around a known command
    Unknown,  // no command of that name (the nearest one, when one is near)
    Argument, // a value where the command takes none, or none where it takes one
    Plugin,   // the line is one the instrument answers; the plug-in queued no reply it could send
    Unit, // the unit behind a proxied instrument sent nothing in time: not of the master's making
    Count
};

// Each cause's key in the snapshot and in `show`'s counts ("lineEnd", "line end").
struct CauseName {
    const char *key;
    const char *words;
};
extern const CauseName causeNames[Count];

// The chunk before, when it got no reply: it may be the first part of a split line.
struct EarlierChunk {
    std::string bytes;
    std::chrono::microseconds before{0}; // from its last byte to the new chunk's last byte
};

struct Reading {
    Cause cause = Plugin;
    std::string words; // "ends in LF only; the instrument takes CR LF"
};

// Why `chunk` got no reply from an instrument whose image was `image` when it came. `earlier`
// is null when the chunk before got a reply (or there was none); `gap` is the pause that ends
// a chunk; `pluginWords` what the host saw wrong with a reply it withheld, if anything.
Reading read(const std::string &chunk, const InstrumentImage &image, const EarlierChunk *earlier,
             std::chrono::microseconds gap, const std::string &pluginWords);

// Why a chunk that the unit behind a proxied instrument left unanswered for `timeout` got no
// reply, where the emulation would have answered it.
Reading unitSilent(std::chrono::microseconds timeout);

// Whether the instrument answers `line` (CR LF included) while online: its grammar as the
// plug-in recognises it.
bool isCommandLine(const std::string &line);

// The longest line the instrument answers, CR LF included: a longer chunk is never the first
// part of one.
const std::size_t longestLine = 12;

} // namespace no_reply

#endif
