// Why a chunk got no reply, in the words a master's developer needs: the rig reads the chunk and
// the register image against the instrument's line grammar, cause by cause, the first that
// applies being the one told. The plug-in says nothing of why; this is the rig's reading.
#ifndef TESMORA_NO_REPLY_H
#define TESMORA_NO_REPLY_H

#include "core/instrument_image.h"

#include <chrono>
#include <string>
#include <vector>

namespace no_reply {

// The causes in the order they are checked.
enum Cause : int {
    Offline,    // the online switch is off
    Telnet,     // telnet negotiation on a line of raw bytes
    Echo,       // the instrument's own reply, come back
    Split,      // a line spread over chunks: this chunk ends what the ones before began
    LineEnd,    // LF only, CR only, LF CR, or none
    CrTooMany,  // CR CR LF: a terminal's onlcr
    LfTooMany,  // CR LF LF: echo's own LF after the master's CR LF
    Doubled,    // CR LF CR LF: a library's termination after the master's own
    MidLineEnd, // a CR LF in the middle of the chunk, not at its end
    Lines,      // several lines in one chunk
    Case,       // a known command in the wrong case
    Spaces,     // leading or trailing spaces around a known command
    Unknown,    // no command of that name (the nearest one, when one is near)
    Argument,   // a value where the command takes none, or none where it takes one
    Plugin,     // the line is one the instrument answers; the plug-in queued no reply it could send
    Unit,       // the unit behind a proxied instrument sent nothing in time
    Count
};

// Each cause's key in the snapshot and in `show`'s counts ("lineEnd", "line end"), and whether
// the master made it (what it sent, or how it sent it) rather than the instrument's state.
struct CauseName {
    const char *key;
    const char *words;
    bool mastersMaking;
};
extern const CauseName causeNames[Count];

// A chunk before that got no reply: it may be a first part of a line.
struct EarlierChunk {
    std::string bytes;
    std::chrono::microseconds toNext{0}; // from its last byte to the next chunk's last byte
};

// What the reader knows besides the chunk.
struct Context {
    // The run of chunks just before, oldest first, while they got no reply; at most
    // longestLine bytes in all.
    std::vector<EarlierChunk> earlier;
    std::string lastReply;               // what the instrument replied last, if anything
    std::chrono::microseconds gap{1000}; // the pause that ends a chunk
    std::string pluginWords;             // what the host saw wrong with a reply it withheld
};

struct Reading {
    Cause cause = Plugin;
    std::string words; // "ends in LF only; the instrument takes CR LF"
};

// Why `chunk` got no reply from an instrument whose image was `image` when it came.
Reading read(const std::string &chunk, const InstrumentImage &image, const Context &context);

// Why a chunk that the unit behind a proxied instrument left unanswered for `timeout` got no
// reply, where the emulation would have answered it.
Reading unitSilent(std::chrono::microseconds timeout);

// Whether the instrument answers `line` (CR LF included) while online: its grammar as the
// plug-in recognises it.
bool isCommandLine(const std::string &line);

// The longest line the instrument answers, CR LF included: a longer run of chunks is never the
// first part of one.
const std::size_t longestLine = 12;

// Adds `chunk`, which got no reply for `cause`, to the run a later chunk may complete, dropping
// the oldest chunks past longestLine; a chunk that ended a spread line (Split) ends the run.
void keepInRun(std::vector<EarlierChunk> &run, const std::string &chunk, Cause cause);

} // namespace no_reply

#endif
