// The line rates the rig serves at, the one list of them: RATE(r) for each, so that each
// platform's table is made from it (POSIX pairs each rate with its termios speed code).
#ifndef TESMORA_BAUD_RATES_H
#define TESMORA_BAUD_RATES_H

// clang-format off
#define TESMORA_BAUD_RATES(RATE) \
    RATE(1200) RATE(2400) RATE(4800) RATE(9600) RATE(19200) RATE(38400) RATE(57600) \
    RATE(115200) RATE(230400)
// clang-format on

#endif
