// A serial line's settings: rate, data bits, parity, stop bits, as "9600 8N1".
#ifndef TESMORA_COM_PORT_SETTINGS_H
#define TESMORA_COM_PORT_SETTINGS_H

#include <string>

// The instrument's line rate unless told otherwise.
const long defaultBaud = 9600;

struct ComPortSettings {
    long baud = defaultBaud;
    int dataBits = 8;    // 5 to 8
    char parity = 'N';   // N, O, E, M (mark), S (space)
    int stopTenths = 10; // 10, 15 or 20: one, one and a half, two stop bits

    bool operator==(const ComPortSettings &other) const
    {
        return baud == other.baud && dataBits == other.dataBits && parity == other.parity &&
               stopTenths == other.stopTenths;
    }
    bool operator!=(const ComPortSettings &other) const { return !(*this == other); }

    // "9600 8N1", "19200 7E1.5".
    std::string text() const
    {
        const std::string stop = stopTenths == 15 ? "1.5" : stopTenths == 20 ? "2" : "1";
        return std::to_string(baud) + " " + std::to_string(dataBits) + parity + stop;
    }
};

// What the rig tells while a master's settings differ from the line's ("" when they match),
// and when they match again.
inline std::string settingsWarning(const ComPortSettings &master, const ComPortSettings &line)
{
    return master == line
               ? std::string()
               : "warning: the master's line is " + master.text() + ", the instrument's " +
                     line.text() + ": on a serial line every byte would be garbled";
}

inline std::string settingsMatchAgain(const ComPortSettings &line)
{
    return "the master's line matches the instrument's again: " + line.text();
}

// What the rig tells while a master's terminal has cooked modes on ("onlcr echo icanon"), or
// "" for none.
inline std::string cookedTerminalWarning(const std::string &cooked)
{
    return cooked.empty() ? std::string()
                          : "warning: the master's terminal is cooked (" + cooked +
                                "): run stty raw -echo on it, or cfmakeraw";
}

#endif
