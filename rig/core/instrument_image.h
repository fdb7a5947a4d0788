// The host's register image of the instrument: the flag bytes and 16-bit word registers that
// the host lends to the plug-in, with the names the host's screens give them.
#ifndef TESMORA_INSTRUMENT_IMAGE_H
#define TESMORA_INSTRUMENT_IMAGE_H

#include "core/register_map.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One flag byte or word register that took a new value.
struct ImageChange {
    enum Area { Flag, Word };
    Area area;
    int index;
    int value; // a word as its unsigned 16-bit value
};

class InstrumentImage
{
public:
    enum { FlagCount = registers::FlagCount, WordCount = registers::WordCount };

    // Plausible values, online: 21.5 C, 25.3 C, 2.5 bar, 12.3 L/min, set point 25.0 C.
    static InstrumentImage demo();
    // Everything 0 but the online switch, which is on.
    static InstrumentImage blank();

    // Parse "N=V" into a change, checking the index and the value's range.
    static bool parseFlag(const std::string &assignment, ImageChange &change, std::string &error);
    static bool parseWord(const std::string &assignment, ImageChange &change, std::string &error);
    // Parse and apply "N=V". On a bad index or value, changes nothing and says why.
    bool setFlag(const std::string &assignment, std::string &error);
    bool setWord(const std::string &assignment, std::string &error);
    void setOnline(bool online) { flags[registers::OnlineSwitch] = online ? 1 : 0; }
    bool online() const { return flags[registers::OnlineSwitch] == 1; }
    // Applies a change whose index and value are already known to be in range.
    void apply(const ImageChange &change);

    std::uint8_t *flagArea() { return flags.data(); }
    std::uint16_t *wordArea() { return words.data(); }
    std::uint8_t flag(int index) const { return flags[static_cast<std::size_t>(index)]; }
    std::uint16_t word(int index) const { return words[static_cast<std::size_t>(index)]; }

    // What differs from `before`, flags first, each in ascending index order.
    std::vector<ImageChange> changesSince(const InstrumentImage &before) const;
    // The same into `changes` (emptied first), whose storage is reused.
    void changesSince(const InstrumentImage &before, std::vector<ImageChange> &changes) const;
    // "flag 22 = 1 (RTV1 seen)", "word 2 = -41 (process temperature (RTV1), 0.1 C)".
    static std::string describe(const ImageChange &change);
    // Clears the markers and start/stop requests, as the host does once it has acted on them.
    void clearMarkers();
    // Every named flag and word with its value, one per line.
    std::string describe() const;

private:
    InstrumentImage() : flags(), words() {}

    // Fixed-size, so that copying an image never allocates.
    std::array<std::uint8_t, FlagCount> flags;
    std::array<std::uint16_t, WordCount> words;
};

#endif
