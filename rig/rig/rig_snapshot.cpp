#include "rig/rig_snapshot.h"

#include "record/json_number.h"
#include "rig/rig.h"

#include <boost/json.hpp>

namespace json = boost::json;

namespace {

json::array namedRegisters()
{
    json::array list;
    for (const registers::Named &named : registers::named)
        list.push_back(json::object{
            {"area",   named.isWord ? "word" : "flag"},
            {"index",  named.index                   },
            {"name",   named.name                    },
            {"marker", named.marker                  }
        });
    return list;
}

// The instrument's command words, as a master sends them and the page filters the traffic by.
json::array commandWords()
{
    json::array words;
    for (const registers::Command &command : registers::commands)
        words.push_back(json::string(command.word));
    return words;
}

// The flags the page switches, and the image's size.
json::object mapJson()
{
    json::array inputs;
    for (int input : registers::alarmInputs)
        inputs.push_back(input);
    return json::object{
        {"onlineSwitch", registers::OnlineSwitch},
        {"alarmInputs",  std::move(inputs)      },
        {"flagCount",    registers::FlagCount   },
        {"wordCount",    registers::WordCount   }
    };
}

// Each quantity by its key: its one name, unit, register scale and signedness.
json::object quantitiesJson()
{
    json::object rows;
    for (const QuantityRow &quantity : quantities)
        rows[quantity.key] = json::object{
            {"name",     quantity.name    },
            {"unit",     quantity.unit    },
            {"decimals", quantity.decimals},
            {"signed",   quantity.isSigned}
        };
    return rows;
}

json::object rolesJson(const RegisterRoles &roles)
{
    json::object words;
    for (int q = 0; q < quantity::Count; ++q)
        words[quantities[q].key] = roles.*roleWords[q];
    return words;
}

json::object plantJson(const PlantState &state)
{
    json::object plant{
        {"running", state.running}
    };
    for (int q = 0; q < quantity::Count; ++q)
        plant[quantities[q].key] = jsonValue(state.*stateValues[q], quantities[q].name);
    plant["seconds"] = jsonValue(state.seconds, "plant time");
    return plant;
}

json::object settingsJson(const ComPortSettings &settings)
{
    return json::object{
        {"baud",     settings.baud    },
        {"dataBits", settings.dataBits},
        {"parity",   std::string(1,     settings.parity)},
        {"stopBits",          static_cast<double>(settings.stopTenths) / 10.0                 }
    };
}

// A network line: its protocol, the connected master, and the serial settings it has set.
json::object networkJson(const NetworkLine &line)
{
    json::object object{
        {"protocol",     line.protocol() == NetworkEndpoint::Rfc2217 ? "rfc2217" : "tcp"},
        {"master",       line.master()                                                  },
        {"lineSettings", settingsJson(line.lineSettings())                              },
        {"warning",      line.warning()                                                 }
    };
    if (line.protocol() == NetworkEndpoint::Rfc2217)
        object["masterSettings"] = settingsJson(line.masterSettings());
    return object;
}

// The chunks that got no reply, by cause.
json::object noReplyJson(const Instrument &instrument)
{
    json::object counts;
    for (int cause = 0; cause < no_reply::Count; ++cause)
        counts[no_reply::causeNames[cause].key] = instrument.noReplies()[cause];
    return counts;
}

json::object instrumentJson(const Instrument &instrument, const std::string &lineWarning)
{
    const InstrumentImage &image = instrument.image();
    json::array flags;
    for (int i = 0; i < InstrumentImage::FlagCount; ++i)
        flags.push_back(image.flag(i));
    json::array words;
    for (int i = 0; i < InstrumentImage::WordCount; ++i)
        words.push_back(image.word(i));
    json::array faults;
    for (const std::string &fault : instrument.activeFaults())
        faults.push_back(json::string(fault));
    json::object object{
        {"name",        instrument.name()            },
        {"plantMicros", instrument.plantMicros()     },
        {"port",        instrument.portPath()        },
        {"portOnline",  instrument.portOnline()      },
        {"online",      image.online()               },
        {"faults",      std::move(faults)            },
        {"flags",       std::move(flags)             },
        {"words",       std::move(words)             },
        {"roles",       rolesJson(instrument.roles())},
        {"noReply",     noReplyJson(instrument)      },
        {"lineWarning", lineWarning                  }
    };
    if (instrument.hasPlant())
        object["plant"] = plantJson(instrument.plantState());
    if (instrument.port() && instrument.port()->network())
        object["network"] = networkJson(*instrument.port()->network());
    return object;
}

} // namespace

std::string registerDescription()
{
    return json::serialize(json::object{
        {"registers",  namedRegisters()          },
        {"map",        mapJson()                 },
        {"quantities", quantitiesJson()          },
        {"roles",      rolesJson(RegisterRoles())}
    });
}

std::string rigSnapshot(const Rig &rig)
{
    json::array instruments;
    for (std::size_t i = 0; i < rig.instrumentCount(); ++i)
        instruments.push_back(instrumentJson(rig.instrument(i), rig.lineWarning(i)));
    const RigClock &clock = rig.rigClock();
    return json::serialize(json::object{
        {"type",         "snapshot"            },
        {"api",          2                     },
        {"virtualClock", clock.isVirtual()     },
        {"micros",       clock.realMicros()    },
        {"plantMicros",  clock.plantMicros()   },
        {"speed",        clock.speed()         },
        {"paused",       clock.paused()        },
        {"registers",    namedRegisters()      },
        {"map",          mapJson()             },
        {"quantities",   quantitiesJson()      },
        {"commands",     commandWords()        },
        {"instruments",  std::move(instruments)}
    });
}
