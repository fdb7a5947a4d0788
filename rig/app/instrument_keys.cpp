#include "app/instrument_keys.h"

#include "core/escape.h"
#include "core/utf8.h"

namespace {

// clang-format off
const InstrumentKey instrumentKeys[] = {
    {"link",     &InstrumentOptions::link,     NetworkEndpoint::None   },
    {"serial",   &InstrumentOptions::device,   NetworkEndpoint::None   },
    {"tcp",      nullptr,                      NetworkEndpoint::Raw    },
    {"rfc2217",  nullptr,                      NetworkEndpoint::Rfc2217},
    {"scenario", &InstrumentOptions::scenario, NetworkEndpoint::None   },
    {"log",      &InstrumentOptions::log,      NetworkEndpoint::None   },
};
// clang-format on

} // namespace

const InstrumentKey *findInstrumentKey(const std::string &key)
{
    for (const InstrumentKey &known : instrumentKeys)
        if (key == known.key)
            return &known;
    return nullptr;
}

std::string instrumentKeyNames(const char *suffix, const char *last)
{
    std::string names;
    const std::size_t count = sizeof instrumentKeys / sizeof instrumentKeys[0];
    for (std::size_t i = 0; i < count; ++i)
        names += std::string(i == 0           ? ""
                             : i + 1 == count ? std::string(" ") + last + " "
                                              : ", ") +
                 instrumentKeys[i].key + suffix;
    return names;
}

bool setInstrumentKey(const InstrumentKey &key, const std::string &value,
                      InstrumentOptions &instrument, std::string &error)
{
    if (key.field) {
        instrument.*key.field = value;
        return true;
    }
    if (instrument.network.protocol != NetworkEndpoint::None) {
        error = "one tcp= or rfc2217= at most";
        return false;
    }
    instrument.network.protocol = key.network;
    if (!parseNetworkEndpoint(value, instrument.network, error)) {
        error = std::string(key.key) + "= " + error;
        return false;
    }
    return true;
}

const char instrumentNameRule[] = "no space, @, =, comma or control character";

bool isInstrumentName(const std::string &name)
{
    if (name.empty() || name.find_first_of(" @=,") != std::string::npos ||
        invalidUtf8At(name) != std::string::npos)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        // C0 and DEL; C1 is U+0080 to U+009F, C2 80 to C2 9F in UTF-8.
        if (byte < 0x20 || byte == 0x7F ||
            (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0))
            return false;
    }
    return true;
}

std::string quotedName(const std::string &name)
{
    return "\"" + escapeBytes(name.data(), name.size()) + "\"";
}

bool checkInstrumentLine(const InstrumentOptions &instrument, std::string &error)
{
    const int lines = !instrument.link.empty() + !instrument.device.empty() +
                      (instrument.network.protocol != NetworkEndpoint::None);
    if (lines > 1) {
        error = "link=, serial=, tcp= and rfc2217= exclude each other";
        return false;
    }
    return true;
}
