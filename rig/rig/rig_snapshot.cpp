#include "rig/rig_snapshot.h"

#include "core/utf8.h"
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

// The causes of a chunk without a reply, in the order they are checked: each one's key in
// `noReply`, its words, and whether the master made it.
json::array noReplyCauses()
{
    json::array causes;
    for (const no_reply::CauseName &cause : no_reply::causeNames)
        causes.push_back(json::object{
            {"key",            cause.key          },
            {"words",          cause.words        },
            {"masters_making", cause.mastersMaking}
        });
    return causes;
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

// A snapshot's text, written as it goes: a thousand instruments' values built as a tree first
// and serialized after cost the loop more than the lines may wait. The text is the one
// json::serialize writes for the same tree; keys are the rig's own identifiers (nothing to
// escape).
class JsonText
{
public:
    explicit JsonText(std::string &text) : out(text) {}

    JsonText &open(char bracket)
    {
        separate();
        out += bracket;
        first = true;
        return *this;
    }
    JsonText &close(char bracket)
    {
        out += bracket;
        first = false;
        return *this;
    }
    JsonText &key(const char *name)
    {
        separate();
        out += '"';
        out += name;
        out += "\":";
        first = true;
        return *this;
    }
    // Text that is already JSON.
    JsonText &raw(const std::string &json)
    {
        separate();
        out += json;
        return *this;
    }
    JsonText &value(bool flag) { return raw(flag ? "true" : "false"); }
    JsonText &value(int number) { return raw(std::to_string(number)); }
    JsonText &value(long number) { return raw(std::to_string(number)); }
    JsonText &value(long long number) { return raw(std::to_string(number)); }
    JsonText &value(unsigned number) { return raw(std::to_string(number)); }
    JsonText &value(unsigned long number) { return raw(std::to_string(number)); }
    JsonText &value(unsigned long long number) { return raw(std::to_string(number)); }
    JsonText &value(double number) { return raw(json::serialize(json::value(number))); }
    JsonText &value(const std::string &string)
    {
        // A port's warning may quote what a peer sent: never bytes that are not UTF-8.
        return raw(json::serialize(json::string_view(escapedToUtf8(string))));
    }
    JsonText &value(const json::value &value) { return raw(json::serialize(value)); }
    template <typename Value> JsonText &field(const char *name, const Value &fieldValue)
    {
        return key(name).value(fieldValue);
    }

private:
    void separate()
    {
        if (!first)
            out += ',';
        first = false;
    }

    std::string &out;
    bool first = true;
};

void writeRoles(JsonText &text, const RegisterRoles &roles)
{
    text.open('{');
    for (int q = 0; q < quantity::Count; ++q)
        text.field(quantities[q].key, roles.*roleWords[q]);
    text.close('}');
}

void writePlant(JsonText &text, const PlantState &state)
{
    text.open('{').field("running", state.running);
    for (int q = 0; q < quantity::Count; ++q)
        text.field(quantities[q].key, jsonValue(state.*stateValues[q], quantities[q].name));
    text.field("seconds", jsonValue(state.seconds, "plant time")).close('}');
}

void writeSettings(JsonText &text, const ComPortSettings &settings)
{
    text.open('{')
        .field("baud", settings.baud)
        .field("dataBits", settings.dataBits)
        .field("parity", std::string(1, settings.parity))
        .field("stopBits", static_cast<double>(settings.stopTenths) / 10.0)
        .close('}');
}

// A network line: its protocol, the connected master, and the serial settings it has set.
void writeNetwork(JsonText &text, const NetworkLine &line)
{
    const bool rfc2217 = line.protocol() == NetworkEndpoint::Rfc2217;
    text.open('{')
        .field("protocol", std::string(rfc2217 ? "rfc2217" : "tcp"))
        .field("master", line.master())
        .key("lineSettings");
    writeSettings(text, line.lineSettings());
    text.field("warning", line.warning());
    if (rfc2217) {
        text.key("masterSettings");
        writeSettings(text, line.masterSettings());
    }
    text.close('}');
}

// The unit behind a proxied instrument: its line, and how the shadow compared with it.
void writeUpstream(JsonText &text, const UnitProxy &proxy)
{
    const UpstreamLine &line = proxy.line();
    text.key("upstream")
        .open('{')
        .field("address", line.address().text)
        .field("connected", line.connected())
        .field("bytes_to_unit", static_cast<unsigned long long>(line.bytesToUnit()))
        .field("bytes_from_unit", static_cast<unsigned long long>(line.bytesFromUnit()))
        .field("turnaround_p50_us", static_cast<long long>(proxy.turnaroundMicros(0.5)))
        .field("turnaround_p99_us", static_cast<long long>(proxy.turnaroundMicros(0.99)))
        .field("last_error", line.lastError())
        .close('}')
        .key("fidelity")
        .open('{')
        .field("exchanges", static_cast<unsigned long long>(proxy.compared()));
    for (int aspect = 0; aspect < fidelity::AspectCount; ++aspect)
        text.field(fidelity::aspectNames[aspect],
                   static_cast<unsigned long long>(proxy.differences()[aspect]));
    text.close('}');
}

void writeInstrument(JsonText &text, const Instrument &instrument, const std::string &lineWarning,
                     const UnitProxy *proxy)
{
    const InstrumentImage &image = instrument.image();
    text.open('{')
        .field("name", instrument.name())
        .field("plantMicros", instrument.plantMicros())
        .field("port", instrument.portPath())
        .field("portOnline", instrument.portOnline())
        .field("online", image.online())
        .field("framing", std::string(framingName(instrument.settings().framing)))
        .key("faults")
        .open('[');
    for (const std::string &fault : instrument.activeFaults())
        text.value(fault);
    text.close(']').key("flags").open('[');
    for (int i = 0; i < InstrumentImage::FlagCount; ++i)
        text.value(static_cast<unsigned>(image.flag(i)));
    text.close(']').key("words").open('[');
    for (int i = 0; i < InstrumentImage::WordCount; ++i)
        text.value(static_cast<unsigned>(image.word(i)));
    text.close(']').key("roles");
    writeRoles(text, instrument.roles());
    // The chunks that got no reply, by cause.
    text.key("noReply").open('{');
    for (int cause = 0; cause < no_reply::Count; ++cause)
        text.field(no_reply::causeNames[cause].key, instrument.noReplies()[cause]);
    text.close('}').field("lineWarning", lineWarning);
    if (instrument.hasPlant()) {
        text.key("plant");
        writePlant(text, instrument.plantState());
    }
    if (instrument.port() && instrument.port()->network()) {
        text.key("network");
        writeNetwork(text, *instrument.port()->network());
    }
    if (proxy)
        writeUpstream(text, *proxy);
    text.close('}');
}

// What every snapshot says of the register map: the same text each time.
const std::string &registerMapFields()
{
    static const std::string fields = [] {
        std::string text;
        JsonText(text)
            .field("registers", json::value(namedRegisters()))
            .field("map", json::value(mapJson()))
            .field("quantities", json::value(quantitiesJson()))
            .field("commands", json::value(commandWords()))
            .field("no_reply_causes", json::value(noReplyCauses()));
        return text;
    }();
    return fields;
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
    const RigClock &clock = rig.rigClock();
    std::string out;
    JsonText text(out);
    text.open('{')
        .field("type", std::string("snapshot"))
        .field("api", 2)
        .field("virtualClock", clock.isVirtual())
        .field("micros", clock.realMicros())
        .field("plantMicros", clock.plantMicros())
        .field("speed", clock.speed())
        .field("paused", clock.paused())
        .field("seq", static_cast<unsigned long long>(rig.lastSeq()))
        .raw(registerMapFields())
        .key("instruments")
        .open('[');
    for (std::size_t i = 0; i < rig.instrumentCount(); ++i)
        writeInstrument(text, rig.instrument(i), rig.lineWarning(i), rig.proxy(i));
    text.close(']').close('}');
    return out;
}
