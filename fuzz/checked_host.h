// A host for the fuzz targets: register image areas sized exactly as the host's (so that the
// address sanitizer sees any access beyond them), and DataCom checked against the command
// table after every call.
#ifndef TESMORA_CHECKED_HOST_H
#define TESMORA_CHECKED_HOST_H

#include "tesmora_slave.h"

#include <cstdint>
#include <vector>

// Reads the fuzz input front to back; past its end every byte is 0.
class Input
{
public:
    Input(const std::uint8_t *bytes, std::size_t count) : data(bytes), size(count) {}
    bool empty() const { return size == 0; }
    std::uint8_t byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    std::uint16_t word()
    {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | byte() << 8);
    }

private:
    const std::uint8_t *data;
    std::size_t size;
};

// Aborts, which the fuzzer reports as a finding, when `condition` does not hold.
void check(bool condition, const char *what);

struct Host {
    enum { FlagCount = 101, WordCount = 22 };

    // The image content that the next bind() starts from.
    std::vector<std::uint8_t> flagContent = std::vector<std::uint8_t>(FlagCount);
    std::vector<std::uint16_t> wordContent = std::vector<std::uint16_t>(WordCount);
    std::uint8_t *flags = 0;
    std::uint16_t *words = 0;

    // Binds fresh areas holding the current content (either may be left out) and frees the
    // areas bound before: the plug-in must not touch an area it no longer has.
    void bind(bool withFlags, bool withWords);
    ~Host();
};

// One DataCom call: operands are a length byte (chunk of length % 64; 255: no byte array), a
// count delta byte (count = length + signed delta; 0x80: INT32_MIN, 0x7F: INT32_MAX) and the
// chunk. Checks frameHandled, the reply and every byte of the image afterwards.
void checkedDataCom(Input &in, Host &host);

#endif
