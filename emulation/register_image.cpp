/*
 * Holds the areas the host last lent and condenses six alarm flag bytes into one status word,
 * reading them afresh at each call.
 */
#include "register_image.h"

#include "tesmora_slave.h"

RegisterImage registerImage;

namespace {

struct AlarmInput {
    int flag;      // flag byte index
    int statusBit; // bit of the alarm status word
};

const AlarmInput alarmInputs[] = {
    {1, 3 },
    {2, 1 },
    {3, 2 },
    {6, 13},
    {7, 11},
    {8, 12},
};

} // namespace

// Needs a bound flag area. With only flag bytes 1 and 6 non-zero it gives 1<<3 | 1<<13 = 0x2008.
std::uint16_t alarmStatusWord()
{
    unsigned word = 0;
    for (const AlarmInput &input : alarmInputs) {
        if (registerImage.flagBytes[input.flag] != 0)
            word |= 1u << input.statusBit;
    }
    return static_cast<std::uint16_t>(word);
}

void FlashLocalRegister(std::uint8_t *flagBytes, std::uint16_t *wordRegisters, std::int32_t unused)
{
    registerImage.flagBytes = flagBytes;
    registerImage.wordRegisters = wordRegisters;
    registerImage.unused = unused;
}
