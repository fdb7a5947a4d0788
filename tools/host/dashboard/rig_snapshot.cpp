/*
 * Renders the whole rig as one JSON text of type "snapshot". rigSnapshot walks the instruments by
 * index, turns each into an object with its registers, faults and any plant state, and adds the
 * clock's readings and the table of register names. It takes the rig as const and builds
 * everything anew on each call.
 */
#include "dashboard/rig_snapshot.h"

#include "rig.h"

#include <boost/json.hpp>

namespace json = boost::json;

namespace {

// Gives names to positions in the instruments' arrays: an entry with area "flag" and index 5
// describes element 5 of "flags". Any area other than Flag is written as "word".
json::array namedRegisters()
{
    json::array registers;
    for (const NamedRegister &named : InstrumentImage::namedRegisters())
        registers.push_back(json::object{
            {"area",   named.area == ImageChange::Flag ? "flag" : "word"},
            {"index",  named.index                                      },
            {"name",   named.name                                       },
            {"marker", named.marker                                     }
        });
    return registers;
}

json::object plantJson(const PlantState &state)
{
    return json::object{
        {"running",  state.running },
        {"setPoint", state.setPoint},
        {"internal", state.internal},
        {"process",  state.process },
        {"flow",     state.flow    },
        {"pressure", state.pressure},
        {"seconds",  state.seconds }
    };
}

json::object instrumentJson(const Instrument &instrument)
{
    const InstrumentImage &image = instrument.image();
    json::array flags;
    // Every register is written, named or not, in index order, because a reader finds a value by
    // its position alone.
    for (int i = 0; i < InstrumentImage::FlagCount; ++i)
        flags.push_back(image.flag(i));
    json::array words;
    for (int i = 0; i < InstrumentImage::WordCount; ++i)
        words.push_back(image.word(i));
    // With no active fault this stays an empty array, so the "faults" key is present either way.
    json::array faults;
    for (const std::string &fault : instrument.activeFaults())
        faults.push_back(json::string(fault));
    json::object object{
        {"name",       instrument.name()      },
        {"port",       instrument.portPath()  },
        {"portOnline", instrument.portOnline()},
        {"online",     image.online()         },
        {"faults",     std::move(faults)      },
        {"flags",      std::move(flags)       },
        {"words",      std::move(words)       }
    };
    // An instrument without a plant has no "plant" key, rather than a null or zeroed one, so a
    // reader must test for the key.
    if (instrument.hasPlant())
        object["plant"] = plantJson(instrument.plantState());
    return object;
}

} // namespace

std::string rigSnapshot(const Rig &rig)
{
    json::array instruments;
    for (std::size_t i = 0; i < rig.instrumentCount(); ++i)
        instruments.push_back(instrumentJson(rig.instrument(i)));
    // The two times are read one after the other, once the instruments have been rendered.
    const RigClock &clock = rig.rigClock();
    return json::serialize(json::object{
        {"type",         "snapshot"            },
        {"virtualClock", clock.isVirtual()     },
        {"micros",       clock.realMicros()    },
        {"plantMicros",  clock.plantMicros()   },
        {"registers",    namedRegisters()      },
        {"instruments",  std::move(instruments)}
    });
}
