/*
 * Turns KEY=VALUE pairs into the fields of InstrumentOptions by way of a table. A caller looks a
 * key up, passes the entry found to the setter, and runs the line check once every key is in,
 * because the exclusions between keys can't be judged earlier. The setter stores upstream= and
 * upstream_timeout= as plain text; the line check and the later set-up both parse them through the
 * same reader.
 */
#include "app/instrument_keys.h"

#include "core/escape.h"
#include "core/number_grammar.h"
#include "core/utf8.h"
#include "line/framing.h"

namespace {

std::string framingRefusal(const std::string &value)
{
    // Just the verdict is used: the parsed framing is dropped, and buildSetup parses the stored
    // text again.
    Framing framing;
    return parseFraming(value, framing) ? std::string() : framingChoices();
}

// clang-format off
const InstrumentKey instrumentKeys[] = {
    {"link",     &InstrumentOptions::link,     NetworkEndpoint::None,    true },
    {"serial",   &InstrumentOptions::device,   NetworkEndpoint::None,    false},
    {"tcp",      nullptr,                      NetworkEndpoint::Raw,     false},
    {"rfc2217",  nullptr,                      NetworkEndpoint::Rfc2217, false},
    {"scenario", &InstrumentOptions::scenario, NetworkEndpoint::None,    true },
    {"log",      &InstrumentOptions::log,      NetworkEndpoint::None,    true },
    {"framing",  &InstrumentOptions::framing,  NetworkEndpoint::None,    false, framingRefusal},
    {"upstream", &InstrumentOptions::upstream, NetworkEndpoint::None,    false},
    {"upstream_timeout", &InstrumentOptions::upstreamTimeout, NetworkEndpoint::None, false},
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
    // The first name gets no separator, the last gets " or " when `last` is "or", and those
    // between get ", ". The test for the first comes first, so a table of one entry would print
    // without a joiner.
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
    // An entry without a check lets any text through here; a wrong upstream= or upstream_timeout=
    // is found later, by readUpstream.
    const std::string takes = key.refusal ? key.refusal(value) : std::string();
    if (!takes.empty()) {
        error = std::string(key.key) + "= takes " + takes + ", not \"" + value + "\"";
        return false;
    }
    if (key.field) {
        instrument.*key.field = value;
        return true;
    }
    // Keys without a field are the network ones. A protocol already set shows that one was given,
    // so a second is refused, whereas a text key given again overwrites the first.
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
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20,
        // which would refuse valid UTF-8 letters.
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
    // Each condition adds 0 or 1: link= with tcp= makes 2 and is refused, while no line at all
    // makes 0 and passes.
    const int lines = !instrument.link.empty() + !instrument.device.empty() +
                      (instrument.network.protocol != NetworkEndpoint::None);
    if (lines > 1) {
        error = "link=, serial=, tcp= and rfc2217= exclude each other";
        return false;
    }
    UpstreamAddress address;
    std::int64_t timeout = 0;
    // readUpstream returns false for a missing unit as well as for a wrong one, and the text in
    // `error` tells them apart, so `error` must be empty on entry.
    return readUpstream(instrument, address, timeout, error) || error.empty();
}

bool readUpstream(const InstrumentOptions &instrument, UpstreamAddress &address,
                  std::int64_t &timeoutMicros, std::string &error)
{
    timeoutMicros = 0;
    if (instrument.upstream.empty()) {
        if (!instrument.upstreamTimeout.empty())
            error = "upstream_timeout= needs upstream=";
        return false;
    }
    if (!parseUpstream(instrument.upstream, address, error))
        return false;
    // A written timeout of zero is refused because 0 in timeoutMicros already means that none was
    // given.
    if (!instrument.upstreamTimeout.empty() &&
        (!parseDuration(instrument.upstreamTimeout, timeoutMicros) || timeoutMicros <= 0)) {
        error = "upstream_timeout= takes a duration above 0 (250ms, 2s), not \"" +
                instrument.upstreamTimeout + "\"";
        return false;
    }
    return true;
}
