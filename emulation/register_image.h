// The host's register image: its flag bytes and 16-bit word registers, lent to the plug-in
// by FlashLocalRegister. The host owns both areas; the plug-in works in them in place, never
// caches a value between calls, and writes flag bytes only with 1.
#ifndef TESMORA_REGISTER_IMAGE_H
#define TESMORA_REGISTER_IMAGE_H

#include <cstdint>

struct RegisterImage {
    std::uint8_t *flagBytes;      // host area, at least 101 bytes; null until bound
    std::uint16_t *wordRegisters; // host area, at least 22 words; null until bound
    std::int32_t unused;          // kept with the binding, never read
};

// The binding of the latest FlashLocalRegister call; zero from library load.
extern RegisterImage registerImage;

// Flag byte indexes.
enum Flag {
    StartHandledFlag = 20,        // STR1
    StopHandledFlag = 21,         // STP1
    RtvHandledFlag = 22,          // RTV1
    RtiHandledFlag = 23,          // RTI1
    FlowHandledFlag = 24,         // RFV1, and STR1
    PressureHandledFlag = 25,     // RPV1, and STP1
    SetPointHandledFlag = 26,     // SET1
    RtsHandledFlag = 27,          // RTS1
    AlarmStatusHandledFlag = 28,  // RAM1
    AlarmSummaryHandledFlag = 29, // ERR1
    StartRequestFlag = 40,        // STR1
    StopRequestFlag = 41,         // STP1
    OnlineSwitchFlag = 100        // the instrument answers only while this equals 1
};

// Word register indexes, with the form each is read or written in.
enum Word {
    RtiTemperatureWord = 0, // signed, 0.1 degree C
    RtvTemperatureWord = 2, // signed, 0.1 degree C
    PressureWord = 4,       // unsigned, 0.1 bar
    FlowWord = 6,           // unsigned, 0.1 L/min
    SetPointWord = 20,      // signed, tenths; written by SET1 only
    RtsTemperatureWord = 21 // signed, 0.1 degree C
};

inline bool flagAreaBound()
{
    return registerImage.flagBytes != 0;
}
inline bool wordAreaBound()
{
    return registerImage.wordRegisters != 0;
}

inline bool isOnline()
{
    return registerImage.flagBytes[OnlineSwitchFlag] == 1;
}
inline void setFlag(int index)
{
    registerImage.flagBytes[index] = 1;
}

inline std::int16_t signedWord(int index)
{
    return static_cast<std::int16_t>(registerImage.wordRegisters[index]);
}
inline std::uint16_t unsignedWord(int index)
{
    return registerImage.wordRegisters[index];
}
inline void storeSignedWord(int index, std::int16_t value)
{
    registerImage.wordRegisters[index] = static_cast<std::uint16_t>(value);
}

// The alarm status word: each of the six alarm inputs (flag bytes 1, 2, 3, 6, 7 and 8)
// sets its own bit while its byte is non-zero.
std::uint16_t alarmStatusWord();

#endif
