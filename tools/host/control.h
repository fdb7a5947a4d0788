// Live control of the register image while the host serves: the commands a tester types on
// stdin or sends over the control socket, one per line.
#ifndef TESMORA_CONTROL_H
#define TESMORA_CONTROL_H

#include "instrument_image.h"

#include <string>

// Runs one command and returns its answer, ending in a line "ok" or "error: ...":
//   word N=V    set word register N (signed or unsigned 16-bit)
//   flag N=V    set flag byte N (0 to 255)
//   online 0|1  the online switch
//   show        every named flag and word
//   help        this list
std::string runControlCommand(const std::string &line, InstrumentImage &image);

#endif
