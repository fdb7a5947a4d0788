// A rig of one instrument, "unit": this program's own plug-in (loaded as the host loads one),
// the demo image and the default plant, under the virtual clock.
#ifndef TESMORA_ONE_INSTRUMENT_RIG_H
#define TESMORA_ONE_INSTRUMENT_RIG_H

#include "rig_fuzz_support.h"

#include "rig/rig.h"

#include <boost/asio/io_context.hpp>

struct OneInstrumentRig {
    boost::asio::io_context io;
    EventHub events;
    RigClock clock{true};
    Rig rig{io, RigSettings(), clock, events};

    OneInstrumentRig()
    {
        InstrumentSetup setup;
        setup.name = "unit";
        setup.pluginPath = ""; // this program, which holds the plug-in
        setup.image = InstrumentImage::demo();
        setup.plant = true;
        std::string error;
        if (!rig.add(setup, error))
            finding("the plug-in does not load: " + error);
    }
};

#endif
