// The options are bound with CLI11 to the fields of HostOptions, one row of the table each; every
// number goes through the rig's grammar (core/number_grammar.h) first, which also hands CLI11
// the plain decimal it converts (CLI11 alone would read 0x10 as 16 and 0042 as octal).
#include "app/options.h"

#include "app/host_platform.h"
#include "app/instrument_keys.h"
#include "app/output_paths.h"
#include "app/rig_file.h"
#include "core/control_command.h"
#include "core/escape.h"
#include "core/instrument_image.h"
#include "core/number_grammar.h"
#include "core/utf8.h"
#include "line/framing.h"
#include "line/serial_port.h"
#include "record/replay.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>

const char viewSynopsis[] = "tesmora-host view RECORDING [-o PAGE] [--http PORT] [--max-mb N]";
const char campaignSynopsis[] = "tesmora-host campaign [FILE] [--master COMMAND|--attach PORT] "
                                "[--junit PATH] [--report DIR] [--jobs N] [--case NAME]...";

namespace {

// Joined at run time because the synopses are arrays, which the compiler can't concatenate as it
// does adjacent literals.
const std::string usageHead =
    std::string("Usage: tesmora-host [options]\n"
                "  or:  ") +
    replaySynopsis + "\n  or:  " + viewSynopsis + "\n  or:  " + campaignSynopsis +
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

// The command line being bound: CLI11's app, the options it fills, and the reason the first
// refused value got, worded as the rig words it (CLI11 would put its own words around it).
struct Binding {
    // Binding owns nothing. CommandLine holds the app and the reason, its caller holds the
    // options, and the checks made from a Binding keep references to them, so all three must
    // outlive the parsing.
    CLI::App &app;
    HostOptions &options;
    std::string &reason;
};

// How the help of an option that only a campaign takes begins.
const std::string campaignMark = "campaign: ";

// Declared ahead because Bind takes a row and a row holds a Bind.
struct OptionRow;
// Adds a row's option to the app and returns it for further set-up. The std::function hides the
// type of the field behind it, so rows for switches, numbers and lists fit in one table.
typedef std::function<CLI::Option *(Binding &, const OptionRow &)> Bind;

// Once makes parse refuse a second occurrence; Repeated makes mergeRigFile tell the file reader
// that several values are allowed.
enum class Occurs { Once, Repeated };
// Where an option is served: everywhere, or only where there are pseudo-terminals (elsewhere its
// help says so, and --pty is refused with the way to serve a COM port instead).
enum class Availability { Everywhere, WithPseudoTerminals };
// Whether a rig file may give the option: not --rig itself, nor what only prints, nor
// --instrument (the file's `instruments:` instead).
enum class InRigFile { Yes, No };

// One row drives the binding, the help text, the rig file's list of known options and the
// refusals, so a new option needs a field and a row but no parsing code of its own.
struct OptionRow {
    const char *name;
    const char *value; // the value's name in the help; nullptr: a switch
    Occurs occurs;
    Availability availability;
    InRigFile inRigFile;
    Bind bind;
    std::string help; // "{default}" stands for the field's default

    // The name is kept without dashes because the rig file reader gets it bare; everything that
    // deals with CLI11 goes through this form.
    std::string flag() const { return std::string("--") + name; }
};

// A validator that refuses a value with the rig's own reason, kept for the error.
CLI::Validator refusing(std::string &reason,
                        const std::function<std::string(std::string &value)> &check)
{
    // CLI11 takes an empty string from a validator as acceptance and any other text as a refusal,
    // which it throws as a ParseError.
    return CLI::Validator(
        [&reason, check](std::string &value) {
            const std::string why = check(value);
            // The first refusal is kept: a later one, from another check, doesn't replace the
            // reason that parse reports.
            if (!why.empty() && reason.empty())
                reason = why;
            return why;
        },
        "");
}

// A whole number of the grammar that `accept` takes, handed on in plain decimal.
CLI::Validator wholeNumber(std::string &reason, const std::function<bool(std::int64_t)> &accept,
                           const std::function<std::string(const std::string &)> &refusal)
{
    // The rewritten value reaches CLI11's conversion when this is added with transform; check
    // would run it on a copy and the original spelling would be converted.
    return refusing(reason, [accept, refusal](std::string &value) {
        std::int64_t number = 0;
        // Text that is no number and a number out of range get the same refusal, which quotes the
        // value as typed because it has not been rewritten yet.
        if (!parseWholeNumber(value, number) || !accept(number))
            return refusal(value);
        value = std::to_string(number);
        return std::string();
    });
}

Bind aSwitch(bool HostOptions::*field)
{
    // CLI11 keeps a reference to the field and writes it while parsing, so the HostOptions given
    // to CommandLine must stay in place until then.
    return [field](Binding &b, const OptionRow &row) {
        return b.app.add_flag(row.flag(), b.options.*field, row.help);
    };
}

Bind aText(std::string HostOptions::*field)
{
    return [field](Binding &b, const OptionRow &row) {
        return b.app.add_option(row.flag(), b.options.*field, row.help);
    };
}

// Texts, one each time the option is given.
Bind texts(std::vector<std::string> HostOptions::*field)
{
    // expected(1) makes each occurrence take one value; a vector option would otherwise swallow
    // the words that follow it. take_all keeps the values of all occurrences instead of the last.
    return [field](Binding &b, const OptionRow &row) {
        return b.app.add_option(row.flag(), b.options.*field, row.help)->expected(1)->take_all();
    };
}

// "N=V" for the image, each checked as the image takes it, where the option is read (the rig
// file's with its place).
Bind assignments(std::vector<std::string> HostOptions::*field,
                 bool (InstrumentImage::*set)(const std::string &, std::string &))
{
    return [field, set](Binding &b, const OptionRow &row) {
        return b.app.add_option(row.flag(), b.options.*field, row.help)
            ->expected(1)
            ->take_all()
            ->check(refusing(b.reason, [set, flag = row.flag()](std::string &value) {
                // The assignment is tried on a throwaway image for its verdict and its error text.
                // The option keeps the "N=V" text, which buildImage applies to the real image
                // later, in the order given.
                InstrumentImage scratch = InstrumentImage::blank();
                std::string error;
                return (scratch.*set)(value, error) ? std::string() : flag + ": " + error;
            }));
    };
}

// A text of the one instrument without --instrument.
Bind plainText(std::string InstrumentOptions::*field)
{
    // The value goes to options.plain, which collectInstruments turns into the single instrument,
    // or uses for defaults or a refusal when instruments are listed.
    return [field](Binding &b, const OptionRow &row) {
        return b.app.add_option(row.flag(), b.options.plain.*field, row.help);
    };
}

// A whole number from `low` to `high`; refused with "--NAME takes TAKES, not "VALUE"", where
// "{low}" and "{high}" in `takes` stand for the bounds.
template <typename Number>
Bind whole(Number HostOptions::*field, std::int64_t low, std::int64_t high, const char *takes)
{
    // The lambda copies the pointer `takes`, not its text, and reads it when the row is bound, so
    // callers have to pass a literal or something that lives as long.
    return [=](Binding &b, const OptionRow &row) {
        std::string text = takes;
        // Each mark is replaced once. For --gap-ms, "{low} to {high} milliseconds" becomes "1 to
        // 60000 milliseconds", and 0 is refused with: --gap-ms takes 1 to 60000 milliseconds, not
        // "0".
        for (const auto &bound : {std::make_pair("{low}", low), std::make_pair("{high}", high)}) {
            const std::string::size_type at = text.find(bound.first);
            if (at != std::string::npos)
                text.replace(at, std::string(bound.first).size(), std::to_string(bound.second));
        }
        const std::string refusal = row.flag() + " takes " + text + ", not \"";
        // Both bounds are inclusive and are compared in 64 bits, before CLI11 converts to the
        // field's own type, so the bounds given in the table must fit that type.
        return b.app.add_option(row.flag(), b.options.*field, row.help)
            ->transform(wholeNumber(
                b.reason, [=](std::int64_t n) { return n >= low && n <= high; },
                [refusal](const std::string &value) { return refusal + value + "\""; }));
    };
}

Bind baudRate()
{
    return [](Binding &b, const OptionRow &row) {
        return b.app.add_option(row.flag(), b.options.baud, row.help)
            ->transform(wholeNumber(
                b.reason,
                [](std::int64_t n) {
                    // The upper bound is tested before the cast because long has 32 bits on
                    // Windows, where a larger number would change its value on the way to
                    // isSupportedBaudRate.
                    return n > 0 && n <= 0x7FFFFFFF && isSupportedBaudRate(static_cast<long>(n));
                },
                [](const std::string &value) {
                    return "unsupported baud rate \"" + value + "\"";
                }));
    };
}

Bind plantSpeed()
{
    return [](Binding &b, const OptionRow &row) {
        return b.app.add_option(row.flag(), b.options.speed, row.help)
            ->transform(refusing(b.reason, [flag = row.flag()](std::string &value) {
                double speed = 0;
                if (!parseSpeed(value, speed))
                    return flag + " takes " + speedRange() + ", not \"" + value + "\"";
                // Seventeen significant digits bring a double back exactly: 0.1 is printed as
                // 0.10000000000000001 and reads as the same double. The longest such text has 24
                // characters, so 32 bytes hold it with its terminator.
                char exact[32];
                std::snprintf(exact, sizeof exact, "%.17g", speed);
                value = exact;
                return std::string();
            }));
    };
}

// A text that `accept` takes, else refused with "--NAME takes TAKES, not "VALUE"", then handed
// to `take`.
Bind checkedText(const std::function<bool(const std::string &)> &accept, const char *takes,
                 const std::function<void(HostOptions &, const std::string &)> &take)
{
    return [=](Binding &b, const OptionRow &row) {
        // Names the caller's options directly, so the callback below captures a reference to them
        // and not to the Binding.
        HostOptions &options = b.options;
        const std::string refusal = row.flag() + " takes " + takes + ", not \"";
        // No field is bound here, so CLI11 has no default to show and "{default}" would become
        // nothing; the rows built this way spell their default out in the help.
        return b.app
            .add_option_function<std::string>(
                row.flag(), [&options, take](const std::string &value) { take(options, value); },
                row.help)
            ->check(refusing(b.reason, [accept, refusal](std::string &value) {
                return accept(value) ? std::string() : refusal + value + "\"";
            }));
    };
}

Bind framingMode()
{
    // Static because checkedText keeps just the pointer from c_str() and reads it when the row is
    // bound, after this function has returned.
    static const std::string choices = framingChoices();
    return checkedText(
        [](const std::string &name) {
            // Parsed for the verdict alone; the name itself is stored, so that it can serve as the
            // default for instruments without a framing of their own.
            Framing framing;
            return parseFraming(name, framing);
        },
        choices.c_str(),
        [](HostOptions &options, const std::string &name) { options.plain.framing = name; });
}

Bind plantClock()
{
    return checkedText(
        [](const std::string &clock) { return clock == "real" || clock == "virtual"; },
        "real or virtual",
        [](HostOptions &options, const std::string &clock) {
            // Any word but the two clocks has been refused by the check, so whatever is not
            // "virtual" here is "real".
            options.virtualClock = clock == "virtual";
        });
}

// "[ADDRESS:]PORT", the address loopback unless given.
bool splitHttp(const std::string &text, std::string &address, int &port)
{
    const std::string::size_type colon = text.rfind(':');
    std::int64_t number = 0;
    address = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    if (!parseWholeNumber(colon == std::string::npos ? text : text.substr(colon + 1), number) ||
        number < 0 || number > 65535 || address.empty())
        return false;
    // The port is written on success alone, whereas the address may already have changed when
    // false is returned; the check therefore passes throwaway variables.
    port = static_cast<int>(number);
    return true;
}

Bind dashboardAddress()
{
    return checkedText(
        [](const std::string &http) {
            std::string address;
            int port = 0;
            return splitHttp(http, address, port);
        },
        "[ADDRESS:]PORT with PORT 0 to 65535",
        [](HostOptions &options, const std::string &http) {
            // The result can be ignored because the check has already accepted the same text. A
            // port of 0 or more is also what tells parseOptions and serve that the dashboard is
            // wanted.
            splitHttp(http, options.httpAddress, options.httpPort);
        });
}

// "NAME,KEY=VALUE,...".
bool parseInstrument(const std::string &text, InstrumentOptions &instrument, std::string &error)
{
    // Splitting takes place at every comma, with no way to escape one, so neither a name nor a
    // value given here can contain a comma.
    std::istringstream fields(text);
    std::string field;
    std::getline(fields, instrument.name, ',');
    if (!isInstrumentName(instrument.name)) {
        // Quotes the whole text rather than the name, which may be empty, and escapes it, since
        // the refused name may hold control characters.
        error = std::string("--instrument needs a name with ") + instrumentNameRule + ", not " +
                quotedName(text);
        return false;
    }
    const std::string about = "--instrument " + instrument.name + ": ";
    while (std::getline(fields, field, ',')) {
        // The first "=" ends the key and later ones belong to the value: "log=a=b.txt" sets log to
        // "a=b.txt". Without any "=", the whole field is looked up as the key and the value is
        // empty.
        const std::string::size_type eq = field.find('=');
        const InstrumentKey *key = findInstrumentKey(field.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
        // Refusing an empty value lets the rest of the program read an empty field of
        // InstrumentOptions as "not given".
        if (!key || value.empty()) {
            error = about + "expected " + instrumentKeyNames("=", "or") + " with a value, not \"" +
                    field + "\"";
            return false;
        }
        if (!setInstrumentKey(*key, value, instrument, error)) {
            error = about + error;
            return false;
        }
    }
    // Checked after the loop because the keys may come in any order and the exclusions concern the
    // whole set.
    if (!checkInstrumentLine(instrument, error)) {
        error = about + error;
        return false;
    }
    return true;
}

Bind instrumentList()
{
    return [](Binding &b, const OptionRow &row) {
        HostOptions &options = b.options;
        return b.app
            .add_option_function<std::vector<std::string>>(
                row.flag(),
                [&options](const std::vector<std::string> &texts) {
                    // Nothing is reported from here: the check below has parsed each text without
                    // error before this callback runs.
                    std::string unused;
                    for (const std::string &text : texts) {
                        options.instruments.emplace_back();
                        parseInstrument(text, options.instruments.back(), unused);
                    }
                },
                row.help)
            ->expected(1)
            ->take_all()
            ->check(refusing(b.reason, [](std::string &value) {
                // Parsed into a throwaway for its error. An empty error means acceptance, so
                // parseInstrument must leave it empty when it succeeds.
                InstrumentOptions instrument;
                std::string error;
                parseInstrument(value, instrument, error);
                return error;
            }));
    };
}

// The value names of the options that take a path.
bool isPathValue(const char *value)
{
    // The value names are compared as text, so renaming one in the table also changes whether the
    // rig file reader is told that the option takes a path. DIR needs no mention, as its row is
    // barred from rig files.
    return value && (std::string(value) == "PATH" || std::string(value) == "FILE");
}

// Built on the first call and kept, so references to its rows stay valid. The order of the rows is
// the order of the help. A help text that begins with campaignMark has an effect beyond wording:
// parseOptions refuses that option outside a campaign.
const std::vector<OptionRow> &optionTable()
{
    using A = Availability;
    const Occurs once = Occurs::Once, repeated = Occurs::Repeated;
    const InRigFile file = InRigFile::Yes, notInFile = InRigFile::No;
    // clang-format off
    static const std::vector<OptionRow> rows = {
        {"plugin",            "PATH",                once,     A::Everywhere,          file,      aText(&HostOptions::plugin),                  std::string("the plug-in to load (default: ") + hostPlatform.pluginFile + " beside this program, else installed with it)"},
        {"word",              "N=V",                 repeated, A::Everywhere,          file,      assignments(&HostOptions::words, &InstrumentImage::setWord), "set word register N (0-21) to V (-32768 to 65535)"},
        {"flag",              "N=V",                 repeated, A::Everywhere,          file,      assignments(&HostOptions::flags, &InstrumentImage::setFlag), "set flag byte N (0-100) to V (0-255); without --word and --flag the image starts from demo values"},
        {"offline",           nullptr,               once,     A::Everywhere,          file,      aSwitch(&HostOptions::offline),               "start with the online switch off"},
        {"keep-markers",      nullptr,               once,     A::Everywhere,          file,      aSwitch(&HostOptions::keepMarkers),           "leave the markers the plug-in sets (default: the host clears them)"},
        {"pty",               nullptr,               once,     A::WithPseudoTerminals, file,      aSwitch(&HostOptions::pty),                   "serve on a new pseudo-terminal; prints \"serving on PATH\""},
        {"link",              "PATH",                once,     A::WithPseudoTerminals, file,      plainText(&InstrumentOptions::link),          "with --pty, a symbolic link to the terminal, removed on exit"},
        {"serial",            "DEVICE",              once,     A::Everywhere,          file,      plainText(&InstrumentOptions::device),        "serve on a serial port, raw 8N1"},
        {"baud",              "N",                   once,     A::Everywhere,          file,      baudRate(),                                   "line rate (default {default}); sets the port, the default gap and --pace"},
        {"gap-ms",            "N",                   once,     A::Everywhere,          file,      whole(&HostOptions::gapMs, 1, 60000, "{low} to {high} milliseconds"), "idle time that ends a chunk (default 3.5 characters, at least 1 ms)"},
        {"instrument",        "NAME[,KEY=VALUE...]", repeated, A::Everywhere,          notInFile, instrumentList(),                             "one instrument of a rig (see below)"},
        {"rig",               "FILE",                once,     A::Everywhere,          notInFile, aText(&HostOptions::rig),                     "the rig's options and instruments as YAML; options given beside it win"},
        {"scenario",          "FILE",                once,     A::Everywhere,          file,      plainText(&InstrumentOptions::scenario),      "plant, starting image, alarm rules and timeline (YAML): a file, else an example that comes with tesmora-host by name (warm-up)"},
        {"still",             nullptr,               once,     A::Everywhere,          file,      aSwitch(&HostOptions::still),                 "serve the register image as it is, without the plant"},
        {"clock",             "CLOCK",               once,     A::Everywhere,          file,      plantClock(),                                 "real (default) or virtual: plant time moves only on \"advance\""},
        {"speed",             "F",                   once,     A::Everywhere,          file,      plantSpeed(),                                 "on the real clock, plant time runs F times as fast as real time (" + speedRange() + ", default {default})"},
        {"framing",           "MODE",                once,     A::Everywhere,          file,      framingMode(),                                "gap (default): a chunk ends at an idle gap, as the host frames; line: at each LF, at once (not the host's way: for a terminal, or speed)"},
        {"pace",              nullptr,               once,     A::Everywhere,          file,      aSwitch(&HostOptions::pace),                  "send each reply at the line rate, ten bit-times a character"},
        {"seed",              "N",                   once,     A::Everywhere,          file,      whole(&HostOptions::seed, 0, 0xFFFFFFFFLL, "a whole number from {low} to {high}"), "seed of the line faults' random numbers (default {default})"},
        {"control",           "PATH",                once,     A::Everywhere,          file,      aText(&HostOptions::control),                 hostPlatform.controlHelp},
        {"log",               "FILE",                once,     A::Everywhere,          file,      plainText(&InstrumentOptions::log),           "log every chunk and reply with a timestamp and the turnaround"},
        {"record",            "FILE",                once,     A::Everywhere,          file,      aText(&HostOptions::record),                  "record every event as JSON Lines, for replay"},
        {"http",              "[ADDRESS:]PORT",      once,     A::Everywhere,          file,      dashboardAddress(),                           "serve the live dashboard (default address 127.0.0.1; port 0: a free one)"},
        {"http-allow-remote", nullptr,               once,     A::Everywhere,          file,      aSwitch(&HostOptions::httpAllowRemote),       "let --http listen on an address other than loopback"},
        {"line-allow-remote", nullptr,               once,     A::Everywhere,          file,      aSwitch(&HostOptions::lineAllowRemote),       "let tcp= and rfc2217= listen on an address other than loopback"},
        {"quiet",             nullptr,               once,     A::Everywhere,          file,      aSwitch(&HostOptions::quiet),                 "do not print the exchanges"},
        {"master",            "COMMAND",             once,     A::Everywhere,          notInFile, aText(&HostOptions::master),                  "campaign: the master's command line, run for each case; {port} (or {port:NAME}) is the port it opens"},
        {"attach",            "PORT",                once,     A::WithPseudoTerminals, notInFile, aText(&HostOptions::attach),                  "campaign: serve PORT (a link) to a master started by hand, the cases one at a time, reset between them"},
        {"junit",             "PATH",                once,     A::Everywhere,          notInFile, aText(&HostOptions::junit),                   "campaign: write the results as JUnit XML"},
        {"report",            "DIR",                 once,     A::Everywhere,          notInFile, aText(&HostOptions::report),                  "campaign: a folder for each failed case, with its recording and trace page"},
        {"jobs",              "N",                   once,     A::Everywhere,          notInFile, whole(&HostOptions::jobs, 1, 1024, "{low} to {high} cases at a time"), "campaign: cases at a time (default: one for each core)"},
        {"case",              "NAME",                repeated, A::Everywhere,          notInFile, texts(&HostOptions::cases),                   "campaign: run only this case (once for each)"},
        {"list-ports",        nullptr,               once,     A::Everywhere,          notInFile, aSwitch(&HostOptions::listPorts),             "print the serial ports this machine has, one a line, and exit"},
        {"version",           nullptr,               once,     A::Everywhere,          notInFile, aSwitch(&HostOptions::version),               "print the version and exit"},
        {"help",              nullptr,               once,     A::Everywhere,          notInFile, aSwitch(&HostOptions::help),                  "this text"},
    };
    // clang-format on
    return rows;
}

// The command line's options bound to `options`, one for each row.
class CommandLine
{
public:
    // Binds each row and then lays the common rules over it: value name, checks for a missing
    // value and for UTF-8, handling of repeats, and the finished help. The options must still hold
    // their defaults at this point, since the help quotes them.
    explicit CommandLine(HostOptions &options) : binding{app, options, reason}
    {
        // CLI11 adds a --help by itself and throws when a second option takes the same name, so
        // its own has to go before the rows are bound.
        app.set_help_flag(); // --help is a row of its own
        app.allow_extras();  // refused below, in the rig's words
        for (const OptionRow &row : optionTable()) {
            CLI::Option *option = row.bind(binding, row);
            if (row.value) {
                option->type_name(row.value);
                // In front of every other check: CLI11 takes the next argument as the value even
                // when it is the next option.
                option->transform(refusing(reason, [flag = row.flag()](std::string &value) {
                    // Catches "--control --quiet", where --quiet would become the path. A single
                    // dash passes, so values such as "-5" reach the row's own check.
                    if (value.compare(0, 2, "--") == 0)
                        return flag + " needs a value";
                    // Runs before the row's own check, so that check gets valid UTF-8 to work on
                    // and to quote in its refusal.
                    const std::string notUtf8 = utf8Refusal(value);
                    return notUtf8.empty() ? notUtf8 : flag + ": " + notUtf8;
                }));
            } else
                option->disable_flag_override(); // "--quiet=x": refused below, by name
            // Without take_last CLI11 would itself throw on the second value; this way both are
            // counted and parse can name the option.
            if (row.occurs == Occurs::Once)
                option->take_last(); // given twice: refused below, by name
            // Reads the bound field's present value as the default, so it must follow the bind and
            // come before get_default_str below.
            option->capture_default_str();
            std::string help = row.help;
            const std::string defaultMark = "{default}";
            const std::string::size_type at = help.find(defaultMark);
            if (at != std::string::npos)
                help.replace(at, defaultMark.size(), option->get_default_str());
            if (row.availability == Availability::WithPseudoTerminals && !pseudoTerminalsAvailable)
                help += hostPlatform.noPseudoTerminals;
            option->description(help);
        }
    }

    // Fills the bound options and returns false with a single reason. Fields may already have been
    // written when a later check fails, so the options are of no use after a refusal.
    bool parse(int argc, char **argv, std::string &error)
    {
        // ArgumentMismatch derives from ParseError, so its handler has to stand first, or errors
        // of count would be reported in CLI11's words.
        try {
            app.parse(argc, argv);
        } catch (const CLI::ArgumentMismatch &failure) {
            error = countRefusal(argc, argv, failure.what());
            return false;
        } catch (const CLI::ParseError &failure) {
            // A refusal by one of the rig's checks has left its wording in `reason`; CLI11's text
            // serves for the errors it found by itself.
            error = reason.empty() ? failure.what() : reason;
            return false;
        }
        // allow_extras makes CLI11 collect what it doesn't recognise instead of throwing. The
        // first such word is reported; a lone "-" counts as an argument, not as an option.
        const std::vector<std::string> extra = app.remaining();
        if (!extra.empty()) {
            const std::string &first = extra.front();
            error = first.size() > 1 && first[0] == '-' ? "unknown option " + first
                                                        : "unexpected argument \"" + first + "\"";
            return false;
        }
        for (const OptionRow &row : optionTable()) {
            // Occurrences are counted even though take_last keeps one value, so "--baud 9600
            // --baud 9600" is refused although both agree.
            if (row.occurs == Occurs::Once && option(row.flag())->count() > 1) {
                error = row.flag() + " is given more than once";
                return false;
            }
        }
        return true;
    }

    // The rig file's options that the command line did not give, with the same checks; the
    // file's instruments but those the command line names, before the command line's.
    bool mergeRigFile(std::string &error)
    {
        // The reader gets the rows a file may give, each with its name, whether it takes a value,
        // whether it may repeat and whether the value is a path.
        std::vector<RigFileOption> known;
        for (const OptionRow &row : optionTable())
            if (row.inRigFile == InRigFile::Yes)
                known.push_back({row.name, row.value != nullptr, row.occurs == Occurs::Repeated,
                                 isPathValue(row.value)});
        RigFile file;
        HostOptions &options = binding.options;
        if (!readRigFile(options.rig, known, file, error))
            return false;
        options.warnings = file.warnings;
        for (const RigFileOption &entry : known) {
            const auto given = file.options.find(entry.name);
            CLI::Option *bound = option("--" + entry.name);
            // The command line wins option by option and whole: a single --word there drops all
            // the words of the file rather than adding to them.
            if (given == file.options.end() || bound->count() > 0)
                continue;
            // Feeds the file's values in as if they had been typed, and run_callback then checks,
            // converts and stores them. It also raises the option's count, which is why given()
            // reports options from the file too.
            bound->add_result(given->second.values);
            try {
                bound->run_callback();
            } catch (const CLI::ParseError &failure) {
                // The file's value is quoted as it is, but for bytes that would break the line.
                error = given->second.place + oneLine(reason.empty() ? failure.what() : reason);
                return false;
            }
        }
        // An instrument named on the command line replaces the file's instrument of that name
        // entirely; their keys are not merged.
        std::set<std::string> named;
        for (const InstrumentOptions &instrument : options.instruments)
            named.insert(instrument.name);
        std::vector<InstrumentOptions> instruments;
        for (const InstrumentOptions &instrument : file.instruments)
            if (!named.count(instrument.name))
                instruments.push_back(instrument);
        // The file's instruments keep their order and come first. Position matters later:
        // buildSetup adds the index to the seed, so another order gives the instruments other
        // fault seeds.
        instruments.insert(instruments.end(), options.instruments.begin(),
                           options.instruments.end());
        options.instruments = instruments;
        return true;
    }

    // "  --NAME VALUE", then the help from one column on, wrapped at 100.
    std::string describe()
    {
        const std::size_t width = 100;
        std::vector<std::string> heads;
        std::size_t column = 0;
        // The longest head sets the column. "  --instrument NAME[,KEY=VALUE...]" has 34
        // characters, which puts the help at column 36 and leaves 64 characters a line for it.
        for (const OptionRow &row : optionTable()) {
            heads.push_back("  " + row.flag() + (row.value ? std::string(" ") + row.value : ""));
            // Two spaces at least, as help2man reads the text for the man page.
            column = std::max(column, heads.back().size() + 2);
        }
        std::string text = "options:\n";
        for (std::size_t i = 0; i < heads.size(); ++i) {
            std::string line = heads[i] + std::string(column - heads[i].size(), ' ');
            // Takes the description from CLI11 and not from the row, because there the default is
            // filled in and the remark on pseudo-terminals added. Reading word by word also folds
            // runs of spaces.
            std::istringstream words(option(optionTable()[i].flag())->get_description());
            std::string word;
            bool first = true;
            while (words >> word) {
                // The 1 is the space before the word, so a line of exactly 100 characters still
                // fits. The first word stays beside its head, and a word too long for the column
                // is left uncut.
                if (!first && line.size() + 1 + word.size() > width) {
                    text += line + "\n";
                    line = std::string(column, ' ') + word;
                } else {
                    line += (first ? "" : " ") + word;
                }
                first = false;
            }
            // Writes the line still being filled, which the loop has not yet put into the text.
            text += line + "\n";
        }
        return text;
    }

    // Whether the command line or the rig file gave the option.
    bool given(const std::string &flag) { return option(flag)->count() > 0; }

private:
    // Gives nullptr for a name that is not bound. Callers that pass a flag from the table may use
    // the result directly; countRefusal looks up whatever was typed and has to test it.
    CLI::Option *option(const std::string &flag) { return app.get_option_no_throw(flag); }

    // What CLI11 counted wrong, in the rig's words: a switch given a value ("--quiet=x"), or an
    // option that ends the command line without its value (or with "=" and none).
    std::string countRefusal(int argc, char **argv, const std::string &otherwise)
    {
        // Looks for a switch with a value first: in "--quiet=x" the part before "=" matches a row
        // without a value name, which gives "--quiet takes no value".
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            const std::string::size_type eq = argument.find('=');
            for (const OptionRow &row : optionTable())
                if (!row.value && eq != std::string::npos && argument.substr(0, eq) == row.flag())
                    return row.flag() + " takes no value";
        }
        // Both "--baud" and "--baud=" at the end are cut to "--baud" and give "--baud needs a
        // value". If the last word is no option, CLI11's own message stands.
        const std::string end = argc > 1 ? argv[argc - 1] : "";
        const CLI::Option *last = option(end.substr(0, end.find('=')));
        return last ? last->get_name() + " needs a value" : otherwise;
    }

    // The order of these members matters: binding refers to app and reason, which must be
    // constructed before the constructor uses them. The checks hold references to reason as well,
    // so the object must stay where it was built.
    CLI::App app;
    std::string reason;
    Binding binding;
};

// Builds the instrument list: --instrument once for each, or the one the plain options give.
bool collectInstruments(HostOptions &options, std::string &error)
{
    // The plain options play one of two parts below: the single instrument when none is listed, or
    // the source of defaults for those that are.
    const InstrumentOptions &plain = options.plain;
    std::set<std::string> names;
    for (InstrumentOptions &instrument : options.instruments) {
        // insert reports whether the name was new. This runs after the rig file is merged, so it
        // covers the complete list.
        if (!names.insert(instrument.name).second) {
            error = "--instrument " + instrument.name + " is given twice";
            return false;
        }
        // Scenario and framing can be shared, so the plain ones fill the gaps. An inline scenario
        // counts as the instrument's own and keeps the plain one out.
        if (instrument.scenario.empty() && !instrument.inlineScenario)
            instrument.scenario = plain.scenario;
        if (instrument.framing.empty())
            instrument.framing = plain.framing;
    }
    if (options.instruments.empty()) {
        options.instruments.push_back(plain);
        // --pty comes first, then a serial device; with neither, the instrument is served on the
        // console. parseOptions has already refused --pty together with --serial.
        options.mode = options.pty            ? HostOptions::Pty
                       : plain.device.empty() ? HostOptions::Console
                                              : HostOptions::Serial;
        return true;
    }
    // A link, a device and a log each belong to one instrument, so beside --instrument they are
    // refused instead of being copied to all.
    if (!plain.link.empty() || !plain.device.empty() || !plain.log.empty()) {
        error = "with --instrument, give link=, serial= and log= to each instrument";
        return false;
    }
    // A rig gets this mode even if its instruments use serial or network lines; their own fields
    // tell which line each one has. What counts for the later checks is that the mode is not
    // Console.
    options.mode = HostOptions::Pty;
    return true;
}

// Without pseudo-terminals every port is a serial port, named by --serial or serial=, or a
// network line.
bool checkSerialOnly(const HostOptions &options, std::string &error)
{
    if (options.pty) {
        error = "--pty: this build has no pseudo-terminals; serve a COM port with --serial COMn "
                "(a virtual null-modem pair such as com0com gives a master on the same PC one)";
        return false;
    }
    // The console needs no port and Serial already has its device, so the list matters just in the
    // mode that a rig gets.
    if (options.mode != HostOptions::Pty)
        return true;
    // An instrument with neither a device nor a network protocol would need a pseudo-terminal,
    // with or without link=.
    for (const InstrumentOptions &instrument : options.instruments)
        if (instrument.device.empty() && instrument.network.protocol == NetworkEndpoint::None) {
            error = "--instrument " + instrument.name +
                    ": give serial=COMn, tcp= or rfc2217= (this build has no pseudo-terminals)";
            return false;
        }
    return true;
}

} // namespace

std::string usageText()
{
    // A fresh HostOptions makes the help show the built-in defaults and not values that the user's
    // command line has set.
    HostOptions scratch;
    return usageHead + ("\n" + CommandLine(scratch).describe()) + usageTail;
}

// The steps depend on their order. The command line is parsed first, so that it wins over the rig
// file; the rules between options follow the merge and so hold whichever source gave them; the
// instrument list comes next because it sets the mode that the last rules read. `options` must
// arrive with its defaults.
bool parseOptions(int argc, char **argv, HostOptions &options, std::string &error)
{
    // campaign [FILE]: the words after it are the options, FILE the first unless it is one.
    std::vector<char *> words(argv, argv + argc);
    options.campaign = argc > 1 && std::string(argv[1]) == "campaign";
    if (options.campaign) {
        // Removes "campaign" but keeps the program name, which CLI11 skips as the first word. From
        // "tesmora-host campaign rig.yaml --jobs 4", FILE is taken as rig.yaml and "--jobs 4" is
        // left to parse.
        words.erase(words.begin() + 1);
        if (words.size() > 1 && words[1][0] != '-') {
            options.campaignFile = words[1];
            words.erase(words.begin() + 1);
        }
        // Set ahead of the rules below, so a campaign with a plain --serial is refused just as
        // --pty with --serial is.
        options.pty = true; // every case's instrument on a pseudo-terminal of its own
    }
    CommandLine commandLine(options);
    if (!commandLine.parse(static_cast<int>(words.size()), words.data(), error))
        return false;
    // The command line alone needs this test, before the merge, because the campaign rows are all
    // barred from rig files.
    for (const OptionRow &row : optionTable())
        if (!options.campaign && row.help.compare(0, campaignMark.size(), campaignMark) == 0 &&
            commandLine.given(row.flag())) {
            error = row.flag() + " goes with campaign";
            return false;
        }
    if (!options.rig.empty() && !commandLine.mergeRigFile(error))
        return false;
    // Asks whether --speed was given, not what it holds, since the field has a default. Either
    // option may have come from the rig file.
    if (commandLine.given("--speed") && options.virtualClock) {
        error = "--speed goes with --clock real: the virtual clock moves only on advance";
        return false;
    }
    if (options.pty && !options.plain.device.empty()) {
        error = "--pty and --serial exclude each other";
        return false;
    }
    if (!options.plain.link.empty() && !options.pty) {
        error = "--link goes with --pty";
        return false;
    }
    if (!collectInstruments(options, error))
        return false;
    // Needs the finished instrument list and mode, so it can't move ahead of collectInstruments.
    if (!pseudoTerminalsAvailable && !checkSerialOnly(options, error))
        return false;
    // Console is left as the mode when there is no instrument list, no --pty and no --serial;
    // serve then runs the console and opens no control socket.
    if (!options.control.empty() && options.mode == HostOptions::Console) {
        error = "--control goes with --pty, --serial or --instrument";
        return false;
    }
    if (options.httpPort >= 0 && options.mode == HostOptions::Console) {
        error = "--http goes with --pty, --serial or --instrument";
        return false;
    }
    // Comes last so that it sees the options with the rig file merged and the instrument list
    // complete.
    return outputsApart(outputPaths(options), error);
}

// The idle time in microseconds that ends a chunk, which serve passes to the rig. The baud rate is
// a divisor and must be above 0, as the check of --baud ensures for a given one.
long chunkGapMicros(const HostOptions &options)
{
    // An explicit gap wins over the baud rate. Its lowest accepted value is 1 ms, so it needs no
    // lower limit here.
    if (options.gapMs > 0)
        return options.gapMs * 1000;
    // A character is 10 bits on an 8N1 line.
    const long micros = (35L * 1000000L + options.baud - 1) / options.baud;
    // The 35 is 3.5 characters of 10 bits, and adding baud - 1 rounds up. At 9600 baud the 3645.8
    // microseconds become 3646; at 38400 the result is 912, which is raised to the 1000 of the
    // minimum gap.
    return micros < 1000 ? 1000 : micros;
}
