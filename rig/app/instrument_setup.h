// An instrument of the rig as its options give it: plug-in, port, starting image, plant and
// scenario, ready for Rig::add.
#ifndef TESMORA_INSTRUMENT_SETUP_H
#define TESMORA_INSTRUMENT_SETUP_H

#include "app/options.h"
#include "rig/instrument.h"

#include <string>

// Instrument `index` of `options`; false with the reason (a scenario that does not read, a bad
// word or flag).
bool buildSetup(const HostOptions &options, std::size_t index, InstrumentSetup &setup,
                std::string &error);

#endif
