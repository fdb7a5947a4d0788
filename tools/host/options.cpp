/*
 * Turns the command line into a HostOptions and works out the chunk gap from it. Each option is
 * stored as the scan meets it, with numbers checked on the spot, while rules that involve two
 * options wait until the scan has ended. Values for --word and --flag are collected as raw text
 * and not checked here. Parsing stops at the first error and reports it through the error string,
 * by which time the options may be partly filled in. The gap is computed on request, so it follows
 * the final baud rate whatever the option order.
 */
#include "options.h"

#include "line/serial_port.h"

#include <cerrno>
#include <cstdlib>
#include <getopt.h>

const char usageText[] =
    "usage: tesmora-host [options]\n"
    "Loads the Tesmora_Slave plug-in as its host runtime does and serves the emulated\n"
    "instrument: by default one command line per input line (stdin to stdout).\n"
    "\n"
    "  --plugin PATH     the plug-in to load (default: Tesmora_Slave.so beside this program)\n"
    "  --word N=V        set word register N (0-21) to V (-32768 to 65535)\n"
    "  --flag N=V        set flag byte N (0-100) to V (0-255)\n"
    "                    (without --word and --flag the image starts from demo values)\n"
    "  --offline         start with the online switch off\n"
    "  --keep-markers    leave the markers the plug-in sets (default: the host clears them)\n"
    "  --pty             serve on a new pseudo-terminal; prints \"serving on PATH\"\n"
    "  --link PATH       with --pty: a symbolic link to the terminal, removed on exit\n"
    "  --serial DEVICE   serve on a serial port, raw 8N1\n"
    "  --baud N          line rate (default 9600); sets the port and the default gap\n"
    "  --gap-ms N        idle time that ends a chunk (default 3.5 characters, at least 1 ms)\n"
    "  --control PATH    also take control commands on a Unix socket at PATH\n"
    "  --log FILE        log every chunk and reply with a timestamp and the turnaround\n"
    "  --quiet           do not print the exchanges\n"
    "  --help            this text\n"
    "\n"
    "With --pty or --serial, stdin takes control commands: word N=V, flag N=V, online 0|1,\n"
    "show, help.\n";

namespace {

// Accepts a decimal number only if it fills the whole text: "12x" stops at the x and an empty text
// consumes nothing, so both fail. The value is overwritten even when the result is false.
bool parseWhole(const char *text, long minimum, long &value)
{
    // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    char *end = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= minimum;
}

} // namespace

bool parseOptions(int argc, char **argv, HostOptions &options, std::string &error)
{
    // Numbering from 1000 keeps these values clear of the '?' that getopt_long returns for errors
    // and of any single-letter option it leaves in optopt.
    enum {
        Plugin = 1000,
        Word,
        Flag,
        Offline,
        KeepMarkers,
        UsePty,
        Link,
        UseSerial,
        Baud,
        GapMs,
        Control,
        Log,
        Quiet,
        Help
    };
    static const option longOptions[] = {
        {"plugin",       required_argument, 0, Plugin     },
        {"word",         required_argument, 0, Word       },
        {"flag",         required_argument, 0, Flag       },
        {"offline",      no_argument,       0, Offline    },
        {"keep-markers", no_argument,       0, KeepMarkers},
        {"pty",          no_argument,       0, UsePty     },
        {"link",         required_argument, 0, Link       },
        {"serial",       required_argument, 0, UseSerial  },
        {"baud",         required_argument, 0, Baud       },
        {"gap-ms",       required_argument, 0, GapMs      },
        {"control",      required_argument, 0, Control    },
        {"log",          required_argument, 0, Log        },
        {"quiet",        no_argument,       0, Quiet      },
        {"help",         no_argument,       0, Help       },
        {0,              0,                 0, 0          },
    };

    bool pty = false;
    // getopt keeps its position in globals: resetting optind starts the scan at the first
    // argument, and opterr = 0 silences its own messages, since the caller prints the error.
    optind = 1;
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, "", longOptions, 0)) != -1) {
        long number = 0;
        switch (option) {
        case Plugin:
            options.plugin = optarg;
            break;
        case Word:
            options.words.push_back(optarg);
            break;
        case Flag:
            options.flags.push_back(optarg);
            break;
        case Offline:
            options.offline = true;
            break;
        case KeepMarkers:
            options.keepMarkers = true;
            break;
        case UsePty:
            pty = true;
            break;
        case Link:
            options.link = optarg;
            break;
        case UseSerial:
            options.device = optarg;
            break;
        case Baud:
            // The minimum of 1 also protects chunkGapMicros, which divides by the baud rate.
            if (!parseWhole(optarg, 1, number) || !isSupportedBaudRate(number)) {
                error = std::string("unsupported baud rate \"") + optarg + "\"";
                return false;
            }
            options.baud = number;
            break;
        case GapMs:
            if (!parseWhole(optarg, 1, number) || number > 60000) {
                error =
                    std::string("--gap-ms takes 1 to 60000 milliseconds, not \"") + optarg + "\"";
                return false;
            }
            // At most 60,000,000, which fits even a 32-bit long.
            options.gapMicros = number * 1000;
            break;
        case Control:
            options.control = optarg;
            break;
        case Log:
            options.log = optarg;
            break;
        case Quiet:
            options.quiet = true;
            break;
        case Help:
            options.help = true;
            break;
        default:
            error = std::string("unknown option ") + argv[optind - 1];
            // For a known option without its value, optopt holds that option's number; for an
            // unknown long name it is 0, which must not match the table's closing row with its
            // null name. The struct keyword is needed because the local variable option hides the
            // type.
            for (const struct option &known : longOptions)
                if (optopt != 0 && known.val == optopt)
                    error = std::string("--") + known.name + " needs a value";
            return false;
        }
    }
    // getopt_long moves arguments that are not options to the end, so any left here are strays.
    if (optind < argc) {
        error = std::string("unexpected argument \"") + argv[optind] + "\"";
        return false;
    }
    if (pty && !options.device.empty()) {
        error = "--pty and --serial exclude each other";
        return false;
    }
    // Settled only after the scan, so --link may come before --pty.
    options.mode = pty                      ? HostOptions::Pty
                   : options.device.empty() ? HostOptions::Console
                                            : HostOptions::Serial;
    if (!options.link.empty() && options.mode != HostOptions::Pty) {
        error = "--link goes with --pty";
        return false;
    }
    if (!options.control.empty() && options.mode == HostOptions::Console) {
        error = "--control goes with --pty or --serial";
        return false;
    }
    return true;
}

long chunkGapMicros(const HostOptions &options)
{
    // An explicit gap wins, even below the default for the line rate.
    if (options.gapMicros > 0)
        return options.gapMicros;
    // A character is 10 bits on an 8N1 line.
    const long micros = (35L * 1000000L + options.baud - 1) / options.baud;
    // At 9600 baud the rounded-up quotient is 3646; at 115200 it is 304, raised to 1000.
    return micros < 1000 ? 1000 : micros;
}
