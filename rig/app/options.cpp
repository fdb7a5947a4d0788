#include "app/options.h"

#include "line/serial_port.h"

#include <boost/program_options.hpp>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

namespace po = boost::program_options;

namespace {

const char usageHead[] =
    "usage: tesmora-host [options]\n"
    "       tesmora-host replay FILE [--plugin PATH]\n"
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

po::options_description describeOptions()
{
    po::options_description options("options", 100, 60);
    // clang-format off
    options.add_options()
        ("plugin", po::value<std::string>()->value_name("PATH"), "the plug-in to load (default: Tesmora_Slave.so beside this program)")
        ("word", po::value<std::vector<std::string>>()->value_name("N=V"), "set word register N (0-21) to V (-32768 to 65535)")
        ("flag", po::value<std::vector<std::string>>()->value_name("N=V"), "set flag byte N (0-100) to V (0-255); without --word and --flag the image starts from demo values")
        ("offline", "start with the online switch off")
        ("keep-markers", "leave the markers the plug-in sets (default: the host clears them)")
        ("pty", "serve on a new pseudo-terminal; prints \"serving on PATH\"")
        ("link", po::value<std::string>()->value_name("PATH"), "with --pty, a symbolic link to the terminal, removed on exit")
        ("serial", po::value<std::string>()->value_name("DEVICE"), "serve on a serial port, raw 8N1")
        ("baud", po::value<std::string>()->value_name("N"), "line rate (default 9600); sets the port, the default gap and --pace")
        ("gap-ms", po::value<std::string>()->value_name("N"), "idle time that ends a chunk (default 3.5 characters, at least 1 ms)")
        ("instrument", po::value<std::vector<std::string>>()->value_name("NAME[,KEY=VALUE...]"), "one instrument of a rig (see below)")
        ("scenario", po::value<std::string>()->value_name("FILE"), "plant, starting image, alarm rules and timeline (YAML)")
        ("still", "serve the register image as it is, without the plant")
        ("clock", po::value<std::string>()->value_name("CLOCK"), "real (default) or virtual: plant time moves only on \"advance\"")
        ("pace", "send each reply at the line rate, ten bit-times a character")
        ("seed", po::value<std::string>()->value_name("N"), "seed of the line faults' random numbers (default 1)")
        ("control", po::value<std::string>()->value_name("PATH"), "also take control commands on a Unix socket at PATH")
        ("log", po::value<std::string>()->value_name("FILE"), "log every chunk and reply with a timestamp and the turnaround")
        ("record", po::value<std::string>()->value_name("FILE"), "record every event as JSON Lines, for replay")
        ("http", po::value<std::string>()->value_name("[ADDRESS:]PORT"), "serve the live dashboard (default address 127.0.0.1; port 0: a free one)")
        ("http-allow-remote", "let --http listen on an address other than loopback")
        ("line-allow-remote", "let tcp= and rfc2217= listen on an address other than loopback")
        ("quiet", "do not print the exchanges")
        ("help", "this text");
    // clang-format on
    return options;
}

bool parseWhole(const std::string &text, long minimum, long &value)
{
    errno = 0;
    char *end = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0' && value >= minimum;
}

// "NAME,link=PATH,serial=DEVICE,scenario=FILE,log=FILE".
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
        if (key == "tcp" || key == "rfc2217") {
            if (instrument.network.protocol != NetworkEndpoint::None) {
                error = "--instrument " + instrument.name + ": one tcp= or rfc2217= at most";
                return false;
            }
            instrument.network.protocol =
                key == "tcp" ? NetworkEndpoint::Raw : NetworkEndpoint::Rfc2217;
            if (!parseNetworkEndpoint(value, instrument.network, error)) {
                error = "--instrument " + instrument.name + ": " + key + "= " + error;
                return false;
            }
            continue;
        }
        std::string *target = key == "link"       ? &instrument.link
                              : key == "serial"   ? &instrument.device
                              : key == "scenario" ? &instrument.scenario
                              : key == "log"      ? &instrument.log
                                                  : 0;
        if (!target || value.empty()) {
            error = "--instrument " + instrument.name +
                    ": expected link=, serial=, tcp=, rfc2217=, scenario= " +
                    "or log= with a value, not \"" + field + "\"";
            return false;
        }
        *target = value;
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

bool translateError(const po::error &failure, std::string &error)
{
    if (const po::unknown_option *unknown = dynamic_cast<const po::unknown_option *>(&failure)) {
        error = "unknown option " + unknown->get_option_name();
        return false;
    }
    if (const po::invalid_command_line_syntax *syntax =
            dynamic_cast<const po::invalid_command_line_syntax *>(&failure)) {
        if (syntax->kind() == po::invalid_command_line_syntax::missing_parameter) {
            error = syntax->get_option_name() + " needs a value";
            return false;
        }
    }
    error = failure.what();
    return false;
}

std::string single(const po::variables_map &values, const char *name)
{
    return values.count(name) ? values[name].as<std::string>() : std::string();
}

std::vector<std::string> several(const po::variables_map &values, const char *name)
{
    return values.count(name) ? values[name].as<std::vector<std::string>>()
                              : std::vector<std::string>();
}

bool checkNumbers(const po::variables_map &values, HostOptions &options, std::string &error)
{
    long number = 0;
    const std::string baud = single(values, "baud");
    if (!baud.empty()) {
        if (!parseWhole(baud, 1, number) || !isSupportedBaudRate(number)) {
            error = "unsupported baud rate \"" + baud + "\"";
            return false;
        }
        options.baud = number;
    }
    const std::string gap = single(values, "gap-ms");
    if (!gap.empty()) {
        if (!parseWhole(gap, 1, number) || number > 60000) {
            error = "--gap-ms takes 1 to 60000 milliseconds, not \"" + gap + "\"";
            return false;
        }
        options.gapMicros = number * 1000;
    }
    const std::string seed = single(values, "seed");
    if (!seed.empty()) {
        if (!parseWhole(seed, 0, number) || number > 0xFFFFFFFFL) {
            error = "--seed takes a whole number from 0 to 4294967295, not \"" + seed + "\"";
            return false;
        }
        options.seed = static_cast<std::uint32_t>(number);
    }
    const std::string http = single(values, "http");
    if (!http.empty()) {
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
    return true;
}

// Builds the instrument list: --instrument once for each, or one from --link and --serial.
bool collectInstruments(const po::variables_map &values, HostOptions &options, bool pty,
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

} // namespace

std::string usageText()
{
    std::ostringstream text;
    text << usageHead << "\n" << describeOptions() << usageTail;
    return text.str();
}

bool parseOptions(int argc, char **argv, HostOptions &options, std::string &error)
{
    po::options_description known = describeOptions();
    known.add_options()("unexpected", po::value<std::vector<std::string>>());
    po::positional_options_description positional;
    positional.add("unexpected", -1);
    po::variables_map values;
    try {
        po::store(
            po::command_line_parser(argc, argv)
                .options(known)
                .positional(positional)
                .style(po::command_line_style::unix_style ^ po::command_line_style::allow_guessing)
                .run(),
            values);
    } catch (const po::error &failure) {
        return translateError(failure, error);
    }
    if (values.count("unexpected")) {
        error = "unexpected argument \"" + several(values, "unexpected").front() + "\"";
        return false;
    }
    options.help = values.count("help") > 0;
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
