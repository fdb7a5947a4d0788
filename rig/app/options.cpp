#include "app/options.h"

#include "app/rig_file.h"
#include "core/control_command.h"
#include "core/number_grammar.h"
#include "line/serial_port.h"
#include "record/replay.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

const char viewSynopsis[] = "tesmora-host view RECORDING [-o PAGE] [--http PORT] [--max-mb N]";

namespace {

#if defined(_WIN32)
#define TESMORA_PLUGIN_FILE "Tesmora_Slave.dll"
#define TESMORA_CONTROL_HELP                                                                       \
    "also take control commands on a loopback TCP port; PATH gets its address and token"
#define TESMORA_NO_PTY " (not on Windows)"
#else
#define TESMORA_NO_PTY ""
#define TESMORA_PLUGIN_FILE "Tesmora_Slave.so"
#define TESMORA_CONTROL_HELP "also take control commands on a Unix socket at PATH"
#endif

const std::string usageHead =
    std::string("Usage: tesmora-host [options]\n"
                "  or:  ") +
    replaySynopsis + "\n  or:  " + viewSynopsis +
    "\n"
    "Loads the Tesmora_Slave plug-in as its host runtime does and serves the emulated\n"
    "instrument: by default one command line per input line (stdin to stdout).\n";

const char usageTail[] =
    "\n"
    "With --pty or --serial the plant runs (unless --still), and stdin takes control\n"
    "commands (type help). A rig of several instruments: --instrument NAME[,link=PATH]\n"
    "[,serial=DEVICE][,scenario=FILE][,log=FILE], once for each; control commands then\n"
    "start with @NAME. An instrument on TCP, as a serial device server serves it:\n"
    "tcp=[ADDRESS:]PORT (raw bytes) or rfc2217=[ADDRESS:]PORT (telnet, the master sets the\n"
    "line remotely); port 0 picks a free one.\n";

// One option: its name, the name of its value (none: a switch), whether it may be given more
// than once, and its help.
struct OptionRow {
    const char *name;
    const char *value;
    bool repeated;
    const char *help;
};

// clang-format off
const OptionRow optionTable[] = {
    {"plugin",            "PATH",                   false, "the plug-in to load (default: " TESMORA_PLUGIN_FILE " beside this program, else installed with it)"},
    {"word",              "N=V",                    true,  "set word register N (0-21) to V (-32768 to 65535)"},
    {"flag",              "N=V",                    true,  "set flag byte N (0-100) to V (0-255); without --word and --flag the image starts from demo values"},
    {"offline",           nullptr,                  false, "start with the online switch off"},
    {"keep-markers",      nullptr,                  false, "leave the markers the plug-in sets (default: the host clears them)"},
    {"pty",               nullptr,                  false, "serve on a new pseudo-terminal; prints \"serving on PATH\"" TESMORA_NO_PTY},
    {"link",              "PATH",                   false, "with --pty, a symbolic link to the terminal, removed on exit" TESMORA_NO_PTY},
    {"serial",            "DEVICE",                 false, "serve on a serial port, raw 8N1"},
    {"baud",              "N",                      false, "line rate (default 9600); sets the port, the default gap and --pace"},
    {"gap-ms",            "N",                      false, "idle time that ends a chunk (default 3.5 characters, at least 1 ms)"},
    {"instrument",        "NAME[,KEY=VALUE...]",    true,  "one instrument of a rig (see below)"},
    {"rig",               "FILE",                   false, "the rig's options and instruments as YAML; options given beside it win"},
    {"scenario",          "FILE",                   false, "plant, starting image, alarm rules and timeline (YAML)"},
    {"still",             nullptr,                  false, "serve the register image as it is, without the plant"},
    {"clock",             "CLOCK",                  false, "real (default) or virtual: plant time moves only on \"advance\""},
    {"speed",             "F",                      false, "on the real clock, plant time runs F times as fast as real time (0.01 to 1000, default 1)"},
    {"pace",              nullptr,                  false, "send each reply at the line rate, ten bit-times a character"},
    {"seed",              "N",                      false, "seed of the line faults' random numbers (default 1)"},
    {"control",           "PATH",                   false, TESMORA_CONTROL_HELP},
    {"log",               "FILE",                   false, "log every chunk and reply with a timestamp and the turnaround"},
    {"record",            "FILE",                   false, "record every event as JSON Lines, for replay"},
    {"http",              "[ADDRESS:]PORT",         false, "serve the live dashboard (default address 127.0.0.1; port 0: a free one)"},
    {"http-allow-remote", nullptr,                  false, "let --http listen on an address other than loopback"},
    {"line-allow-remote", nullptr,                  false, "let tcp= and rfc2217= listen on an address other than loopback"},
    {"quiet",             nullptr,                  false, "do not print the exchanges"},
    {"list-ports",        nullptr,                  false, "print the serial ports this machine has, one a line, and exit"},
    {"version",           nullptr,                  false, "print the version and exit"},
    {"help",              nullptr,                  false, "this text"},
};
// clang-format on

// The options' lines: "  --NAME VALUE", then the help from one column on, wrapped at 100.
std::string describeOptions()
{
    const std::size_t width = 100;
    std::vector<std::string> heads;
    std::size_t column = 0;
    for (const OptionRow &option : optionTable) {
        heads.push_back(std::string("  --") + option.name +
                        (option.value ? std::string(" ") + option.value : ""));
        // Two spaces at least, as help2man reads the text for the man page.
        column = std::max(column, heads.back().size() + 2);
    }
    std::string text = "options:\n";
    for (std::size_t i = 0; i < heads.size(); ++i) {
        std::string line = heads[i] + std::string(column - heads[i].size(), ' ');
        std::istringstream words(optionTable[i].help);
        std::string word;
        bool first = true;
        while (words >> word) {
            if (!first && line.size() + 1 + word.size() > width) {
                text += line + "\n";
                line = std::string(column, ' ') + word;
            } else {
                line += (first ? "" : " ") + word;
            }
            first = false;
        }
        text += line + "\n";
    }
    return text;
}

bool parseWhole(const std::string &text, std::int64_t minimum, std::int64_t &value)
{
    return parseWholeNumber(text, value) && value >= minimum;
}

// The keys of --instrument NAME,KEY=VALUE,... and what each sets: a text field, or (none)
// the network line of its protocol.
struct InstrumentKey {
    const char *key;
    std::string InstrumentOptions::*field;
    NetworkEndpoint::Protocol network;
};

const InstrumentKey instrumentKeys[] = {
    {"link",     &InstrumentOptions::link,     NetworkEndpoint::None   },
    {"serial",   &InstrumentOptions::device,   NetworkEndpoint::None   },
    {"tcp",      nullptr,                      NetworkEndpoint::Raw    },
    {"rfc2217",  nullptr,                      NetworkEndpoint::Rfc2217},
    {"scenario", &InstrumentOptions::scenario, NetworkEndpoint::None   },
    {"log",      &InstrumentOptions::log,      NetworkEndpoint::None   },
};

// "link=, serial=, tcp=, rfc2217=, scenario= or log=".
std::string instrumentKeyList()
{
    std::string list;
    const std::size_t count = sizeof instrumentKeys / sizeof instrumentKeys[0];
    for (std::size_t i = 0; i < count; ++i)
        list += std::string(i == 0           ? ""
                            : i + 1 == count ? " or "
                                             : ", ") +
                instrumentKeys[i].key + "=";
    return list;
}

// "NAME,KEY=VALUE,...".
bool parseInstrument(const std::string &text, InstrumentOptions &instrument, std::string &error)
{
    std::istringstream fields(text);
    std::string field;
    std::getline(fields, instrument.name, ',');
    if (instrument.name.empty() || instrument.name.find_first_of(" @=") != std::string::npos) {
        error = "--instrument needs a name without spaces, @ or =, not \"" + text + "\"";
        return false;
    }
    while (std::getline(fields, field, ',')) {
        const std::string::size_type eq = field.find('=');
        const std::string key = field.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
        const InstrumentKey *known = nullptr;
        for (const InstrumentKey &candidate : instrumentKeys)
            if (key == candidate.key)
                known = &candidate;
        if (!known || value.empty()) {
            error = "--instrument " + instrument.name + ": expected " + instrumentKeyList() +
                    " with a value, not \"" + field + "\"";
            return false;
        }
        if (known->field) {
            instrument.*known->field = value;
            continue;
        }
        if (instrument.network.protocol != NetworkEndpoint::None) {
            error = "--instrument " + instrument.name + ": one tcp= or rfc2217= at most";
            return false;
        }
        instrument.network.protocol = known->network;
        if (!parseNetworkEndpoint(value, instrument.network, error)) {
            error = "--instrument " + instrument.name + ": " + key + "= " + error;
            return false;
        }
    }
    const int ports = !instrument.link.empty() + !instrument.device.empty() +
                      (instrument.network.protocol != NetworkEndpoint::None);
    if (ports > 1) {
        error = "--instrument " + instrument.name +
                ": link=, serial=, tcp= and rfc2217= exclude each other";
        return false;
    }
    return true;
}

// What the command line gave: each option's values, by name without the dashes.
typedef std::map<std::string, std::vector<std::string>> GivenOptions;

std::string single(const GivenOptions &values, const char *name)
{
    const GivenOptions::const_iterator found = values.find(name);
    return found == values.end() ? std::string() : found->second.front();
}

std::vector<std::string> several(const GivenOptions &values, const char *name)
{
    const GivenOptions::const_iterator found = values.find(name);
    return found == values.end() ? std::vector<std::string>() : found->second;
}

// Reads argv by the option table: every option takes one value or none, and only the repeated
// ones may come more than once.
bool readCommandLine(int argc, char **argv, GivenOptions &values, std::string &error)
{
    CLI::App app;
    app.set_help_flag();
    app.allow_extras();
    for (const OptionRow &row : optionTable) {
        const std::string name = std::string("--") + row.name;
        if (row.value)
            app.add_option(name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        else
            app.add_flag(name);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch &failure) {
        // "--NAME: 1 required TEXT missing": the option ends the command line.
        const std::string what = failure.what();
        error = what.substr(0, what.find(':')) + " needs a value";
        return false;
    } catch (const CLI::ParseError &failure) {
        error = failure.what();
        return false;
    }
    const std::vector<std::string> extra = app.remaining();
    if (!extra.empty()) {
        const std::string &first = extra.front();
        error = first.size() > 1 && first[0] == '-' ? "unknown option " + first
                                                    : "unexpected argument \"" + first + "\"";
        return false;
    }
    for (const OptionRow &row : optionTable) {
        const std::string name = std::string("--") + row.name;
        const CLI::Option *option = app.get_option(name);
        if (option->count() == 0)
            continue;
        if (!row.repeated && option->count() > 1) {
            error = name + " is given more than once";
            return false;
        }
        std::vector<std::string> &given = values[row.name];
        given = option->results();
        for (const std::string &value : given) {
            // The next option, not a value: this one has none.
            if (row.value && value.compare(0, 2, "--") == 0) {
                error = name + " needs a value";
                return false;
            }
        }
    }
    return true;
}

bool checkNumbers(const GivenOptions &values, HostOptions &options, std::string &error)
{
    std::int64_t number = 0;
    const std::string baud = single(values, "baud");
    if (values.count("baud")) { // given empty, refused like any other bad value
        if (!parseWhole(baud, 1, number) || number > 0x7FFFFFFF ||
            !isSupportedBaudRate(static_cast<long>(number))) {
            error = "unsupported baud rate \"" + baud + "\"";
            return false;
        }
        options.baud = static_cast<long>(number);
    }
    const std::string gap = single(values, "gap-ms");
    if (values.count("gap-ms")) {
        if (!parseWhole(gap, 1, number) || number > 60000) {
            error = "--gap-ms takes 1 to 60000 milliseconds, not \"" + gap + "\"";
            return false;
        }
        options.gapMicros = static_cast<long>(number * 1000);
    }
    const std::string seed = single(values, "seed");
    if (values.count("seed")) {
        if (!parseWhole(seed, 0, number) || number > 0xFFFFFFFFLL) {
            error = "--seed takes a whole number from 0 to 4294967295, not \"" + seed + "\"";
            return false;
        }
        options.seed = static_cast<std::uint32_t>(number);
    }
    const std::string http = single(values, "http");
    if (values.count("http")) {
        const std::string::size_type colon = http.rfind(':');
        options.httpAddress = colon == std::string::npos ? "127.0.0.1" : http.substr(0, colon);
        const std::string port = colon == std::string::npos ? http : http.substr(colon + 1);
        if (!parseWhole(port, 0, number) || number > 65535 || options.httpAddress.empty()) {
            error = "--http takes [ADDRESS:]PORT with PORT 0 to 65535, not \"" + http + "\"";
            return false;
        }
        options.httpPort = static_cast<int>(number);
    }
    options.httpAllowRemote = values.count("http-allow-remote") > 0;
    options.lineAllowRemote = values.count("line-allow-remote") > 0;
    const std::string clock = single(values, "clock");
    if (!clock.empty() && clock != "real" && clock != "virtual") {
        error = "--clock takes real or virtual, not \"" + clock + "\"";
        return false;
    }
    options.virtualClock = clock == "virtual";
    if (values.count("speed")) {
        const std::string speed = single(values, "speed");
        if (!parseSpeed(speed, options.speed)) {
            error = "--speed takes " + speedRange() + ", not \"" + speed + "\"";
            return false;
        }
        if (options.virtualClock) {
            error = "--speed goes with --clock real: the virtual clock moves only on advance";
            return false;
        }
    }
    return true;
}

// Builds the instrument list: --instrument once for each, or one from --link and --serial.
bool collectInstruments(const GivenOptions &values, HostOptions &options, bool pty,
                        std::string &error)
{
    const std::string link = single(values, "link");
    const std::string device = single(values, "serial");
    const std::string scenario = single(values, "scenario");
    const std::string log = single(values, "log");
    std::set<std::string> names;
    for (const std::string &text : several(values, "instrument")) {
        InstrumentOptions instrument;
        if (!parseInstrument(text, instrument, error))
            return false;
        if (!names.insert(instrument.name).second) {
            error = "--instrument " + instrument.name + " is given twice";
            return false;
        }
        if (instrument.scenario.empty())
            instrument.scenario = scenario;
        options.instruments.push_back(instrument);
    }
    if (options.instruments.empty()) {
        InstrumentOptions instrument;
        instrument.link = link;
        instrument.device = device;
        instrument.scenario = scenario;
        instrument.log = log;
        options.instruments.push_back(instrument);
        options.mode = pty              ? HostOptions::Pty
                       : device.empty() ? HostOptions::Console
                                        : HostOptions::Serial;
        return true;
    }
    if (!link.empty() || !device.empty() || !log.empty()) {
        error = "with --instrument, give link=, serial= and log= to each instrument";
        return false;
    }
    options.mode = HostOptions::Pty;
    return true;
}

// Without pseudo-terminals every port is a serial port, named by --serial or serial=, or a
// network line.
bool checkSerialOnly(const GivenOptions &values, const HostOptions &options, std::string &error)
{
    if (values.count("pty")) {
        error = "--pty: this build has no pseudo-terminals; serve a COM port with --serial COMn "
                "(a virtual null-modem pair such as com0com gives a master on the same PC one)";
        return false;
    }
    if (options.mode != HostOptions::Pty)
        return true;
    for (const InstrumentOptions &instrument : options.instruments)
        if (instrument.device.empty() && instrument.network.protocol == NetworkEndpoint::None) {
            error = "--instrument " + instrument.name +
                    ": give serial=COMn, tcp= or rfc2217= (this build has no pseudo-terminals)";
            return false;
        }
    return true;
}

// The options a rig file may give: all but --rig itself, those that only print (--help,
// --version, --list-ports) and --instrument (its `instruments:` mapping instead).
std::vector<RigFileOption> rigFileOptions()
{
    const std::set<std::string> left = {"rig", "help", "version", "list-ports", "instrument"};
    std::vector<RigFileOption> known;
    for (const OptionRow &row : optionTable) {
        const std::string name = row.name;
        if (!left.count(name))
            known.push_back(RigFileOption{name, row.value != nullptr, row.repeated});
    }
    return known;
}

// `arguments` as a whole command line: a rig file's option gets the command line's own checks.
bool checkAlone(std::vector<std::string> arguments, std::string &error)
{
    arguments.insert(arguments.begin(), "tesmora-host");
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    HostOptions unused;
    return parseOptions(static_cast<int>(arguments.size()), argv.data(), unused, error);
}

// A served line for an option checked alone, which some options need beside them.
std::vector<std::string> servedLine(const std::string &name)
{
    if (name == "pty" || name == "serial")
        return {};
    return pseudoTerminalsAvailable ? std::vector<std::string>{"--pty"}
                                    : std::vector<std::string>{"--serial", "COM1"};
}

// The rig file's options and instruments under the command line's: an option the command line
// gives, and an instrument it names, replace the file's.
bool mergeRigFile(const std::string &path, GivenOptions &values, std::string &error)
{
    RigFile file;
    if (!readRigFile(path, rigFileOptions(), file, error))
        return false;
    for (const RigFileOption &option : rigFileOptions()) {
        const auto given = file.options.find(option.name);
        if (given == file.options.end())
            continue;
        std::vector<std::string> alone = servedLine(option.name);
        for (const std::string &value : given->second) {
            alone.push_back("--" + option.name);
            if (option.takesValue)
                alone.push_back(value);
        }
        if (!checkAlone(alone, error)) {
            error = file.places[option.name] + error;
            return false;
        }
        values.insert(*given);
    }
    std::set<std::string> named;
    for (const std::string &text : several(values, "instrument"))
        named.insert(text.substr(0, text.find(',')));
    std::vector<std::string> instruments;
    for (std::size_t i = 0; i < file.instruments.size(); ++i) {
        std::vector<std::string> alone = servedLine("instrument");
        alone.push_back("--instrument");
        alone.push_back(file.instruments[i]);
        if (!checkAlone(alone, error)) {
            error = file.places["instruments." + file.instrumentNames[i]] + error;
            return false;
        }
        if (!named.count(file.instrumentNames[i]))
            instruments.push_back(file.instruments[i]);
    }
    const std::vector<std::string> fromCommandLine = several(values, "instrument");
    instruments.insert(instruments.end(), fromCommandLine.begin(), fromCommandLine.end());
    if (!instruments.empty())
        values["instrument"] = instruments;
    return true;
}

} // namespace

std::string usageText()
{
    return usageHead + ("\n" + describeOptions()) + usageTail;
}

bool parseOptions(int argc, char **argv, HostOptions &options, std::string &error)
{
    GivenOptions values;
    if (!readCommandLine(argc, argv, values, error))
        return false;
    if (values.count("rig") && !mergeRigFile(single(values, "rig"), values, error))
        return false;
    options.help = values.count("help") > 0;
    options.version = values.count("version") > 0;
    options.listPorts = values.count("list-ports") > 0;
    options.plugin = single(values, "plugin");
    options.control = single(values, "control");
    options.record = single(values, "record");
    options.offline = values.count("offline") > 0;
    options.keepMarkers = values.count("keep-markers") > 0;
    options.quiet = values.count("quiet") > 0;
    options.still = values.count("still") > 0;
    options.pace = values.count("pace") > 0;
    options.words = several(values, "word");
    options.flags = several(values, "flag");
    if (!checkNumbers(values, options, error))
        return false;

    const bool pty = values.count("pty") > 0;
    if (pty && values.count("serial")) {
        error = "--pty and --serial exclude each other";
        return false;
    }
    if (values.count("link") && !pty) {
        error = "--link goes with --pty";
        return false;
    }
    if (!collectInstruments(values, options, pty, error))
        return false;
    if (!pseudoTerminalsAvailable && !checkSerialOnly(values, options, error))
        return false;
    if (!options.control.empty() && options.mode == HostOptions::Console) {
        error = "--control goes with --pty, --serial or --instrument";
        return false;
    }
    if (options.httpPort >= 0 && options.mode == HostOptions::Console) {
        error = "--http goes with --pty, --serial or --instrument";
        return false;
    }
    return true;
}

long chunkGapMicros(const HostOptions &options)
{
    if (options.gapMicros > 0)
        return options.gapMicros;
    // A character is 10 bits on an 8N1 line.
    const long micros = (35L * 1000000L + options.baud - 1) / options.baud;
    return micros < 1000 ? 1000 : micros;
}
