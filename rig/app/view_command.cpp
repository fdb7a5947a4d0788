/*
 * Runs the `view` command: parses its arguments, has makeTracePage build the page in memory, then
 * either writes it to a file or serves it. Results go to stdout, while errors and the note on
 * events left out go to stderr. writeMarkedTrace takes the same path without a command line, for a
 * page with one event marked. Nothing is written or served until the whole page has been made, so
 * a bad recording leaves an existing page untouched.
 */
#include "app/view_command.h"

#include "app/options.h"
#include "app/trace_page.h"
#include "core/number_grammar.h"
#include "dashboard/page_server.h"
#include "loader/native_path.h"
#include "record/fidelity_report.h"
#include "record/recording_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const int unusable = 2;

const std::string viewUsage =
    std::string("usage: ") + viewSynopsis + "\n" +
    "  Writes the trace page of RECORDING (made by --record, the dashboard or the\n"
    "  pytest fixture): one HTML file that opens in a browser from disk, with the\n"
    "  session's plots, traffic and events on one time axis; with a unit behind an\n"
    "  instrument, it also prints how the shadow compared with the unit.\n"
    "  -o PAGE       where to write it (default: RECORDING with .html for .jsonl)\n"
    "  --http PORT   serve it on 127.0.0.1:PORT instead (0: a free port) until stopped\n"
    "  --max-mb N    at most N MiB of events in the page (default 48); a longer\n"
    "                recording keeps its first and last events and names the rest\n";

struct ViewOptions {
    std::string recording;
    std::string page;
    // Negative means a file is written. Zero cannot stand for that, since it is a valid value of
    // --http.
    int httpPort = -1;
    // Held in MiB: the default of 48 << 20 bytes shifts back to 48 here, and runView shifts the
    // number up again.
    long maxMegabytes = TraceRequest::DefaultMaxBytes >> 20;
    bool help = false;
};

// Both bounds are included. On false, `value` may still hold a number out of range, so it is of
// use only on true.
bool whole(const char *text, std::int64_t low, std::int64_t high, std::int64_t &value)
{
    return parseWholeNumber(text, value) && value >= low && value <= high;
}

bool parseViewOptions(int argc, char **argv, ViewOptions &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool valued = argument == "-o" || argument == "--http" || argument == "--max-mb";
        // Moves i on to the option's value, so argv[i] below is that value and the loop does not
        // take it for an argument. When the option is the last word, i reaches argc and nothing is
        // read.
        if (valued && ++i == argc) {
            error = argument + " needs a value";
            return false;
        }
        std::int64_t number = 0;
        if (argument == "--help") {
            options.help = true;
        } else if (argument == "-o") {
            options.page = argv[i];
        } else if (argument == "--http") {
            if (!whole(argv[i], 0, 65535, number)) {
                error = "--http takes a port, 0 to 65535, not \"" + std::string(argv[i]) + "\"";
                return false;
            }
            options.httpPort = static_cast<int>(number);
        } else if (argument == "--max-mb") {
            if (!whole(argv[i], 1, 4096, number)) {
                error = "--max-mb takes 1 to 4096, not \"" + std::string(argv[i]) + "\"";
                return false;
            }
            options.maxMegabytes = static_cast<long>(number);
        } else if (!takeRecordingArgument(argument, options.recording, error)) {
            return false;
        }
    }
    // Waits for the whole line, since --help or the recording may be its last word.
    if (!recordingNamed(options.recording, options.help, error))
        return false;
    if (options.page.empty()) {
        const std::string &r = options.recording;
        // "run.jsonl" gives "run.html" and "run.txt" gives "run.txt.html". A name that is just
        // ".jsonl" has nothing before the ending, so it is kept whole and gives ".jsonl.html".
        const bool jsonl = r.size() > 6 && r.compare(r.size() - 6, 6, ".jsonl") == 0;
        options.page = (jsonl ? r.substr(0, r.size() - 6) : r) + ".html";
    }
    return true;
}

bool writeFile(const std::string &path, const std::string &text, std::string &error)
{
    std::FILE *file = openFile(path, "wb");
    const bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closed even after a short write, to give the handle back. The result counts too: fwrite may
    // only have filled a buffer, and a full disk then shows when fclose flushes it.
    const bool closed = file && std::fclose(file) == 0;
    if (!written || !closed)
        error = "cannot write " + path + ": " + std::strerror(errno);
    return written && closed;
}

} // namespace

bool writeMarkedTrace(const std::string &recording, const std::string &path, int line,
                      const std::string &difference, std::string &error)
{
    // maxBytes keeps its default, as there is no --max-mb to set it here.
    TraceRequest request;
    request.recording = recording;
    request.markLine = line;
    request.markText = difference;
    TracePage page;
    return makeTracePage(request, page, error) && writeFile(path, page.html, error);
}

int runView(int argc, char **argv)
{
    ViewOptions options;
    std::string error;
    if (!parseViewOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "view: %s\n%s", error.c_str(), viewUsage.c_str());
        return unusable;
    }
    if (options.help) {
        std::fputs(viewUsage.c_str(), stdout);
        return 0;
    }
    TraceRequest request;
    request.recording = options.recording;
    // Cast before the shift: 4096 << 20 is 4294967296, more than a 32-bit long can hold.
    request.maxBytes = static_cast<std::size_t>(options.maxMegabytes) << 20;
    TracePage page;
    if (!makeTracePage(request, page, error)) {
        std::fprintf(stderr, "view: %s\n", error.c_str());
        return unusable;
    }
    // Only a note: the page was made, and the exit status does not change.
    if (page.leftOut)
        std::fprintf(stderr, "view: %s: %zu events left out (%s), over %ld MiB\n",
                     options.recording.c_str(), page.leftOut, page.leftOutSpan.c_str(),
                     options.maxMegabytes);
    const bool done =
        options.httpPort >= 0
            ? servePage(page.html, std::string(tracePagePolicy) + "; " + tracePageFraming,
                        options.httpPort, error)
            : writeFile(options.page, page.html, error);
    if (!done) {
        std::fprintf(stderr, "view: %s\n", error.c_str());
        return unusable;
    }
    // Serving has ended and no file was written, so there is no page to name below.
    if (options.httpPort >= 0)
        return 0;
    std::printf("view: %s (%zu events, %zu bytes)\n", options.page.c_str(), page.events,
                page.html.size());
    // With a unit behind: how the rig's own shadow compared with it, as the page's notes say.
    FidelityReport fidelity;
    // The page is already written, so a recording that gives no report prints nothing more and the
    // status stays 0.
    if (fidelity.readRecorded(options.recording, error) && !fidelity.empty())
        std::fputs(fidelity.text().c_str(), stdout);
    return 0;
}
