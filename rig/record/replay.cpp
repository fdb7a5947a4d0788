#include "record/replay.h"

#include "core/escape.h"
#include "host/host_session.h"
#include "loader/default_plugin.h"
#include "loader/plugin_copy.h"
#include "record/fidelity_report.h"
#include "record/recording_reader.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

const char replaySynopsis[] = "tesmora-host replay FILE [--plugin PATH] [--quiet] [--view PAGE]";

namespace {

const std::size_t maxInstruments = 256; // each loads its own copy of the plug-in

enum Status { GoOn = -1, Matched = 0, Differs = 1, Unusable = 2 };

const std::string usageText =
    std::string("usage: ") + replaySynopsis + "\n" +
    "  Feeds the recording FILE to the plug-in at PATH (default: the one\n"
    "  tesmora-host loads) and compares its replies and\n"
    "  image changes with the recorded ones. Exit status 0: all matched;\n"
    "  1: the first difference is printed; 2: unusable input.\n"
    "  An instrument with a unit behind it is judged against the unit's\n"
    "  replies: the fidelity report, exit 1 where a form or an answer\n"
    "  differs, 0 where only values do.\n"
    "  --quiet      print nothing when all matched\n"
    "  --view PAGE  at a difference, also write the recording's trace page\n"
    "               (as tesmora-host view writes it) with the difference marked\n";

struct ReplayOptions {
    std::string file;
    std::string plugin;
    std::string view;
    bool quiet = false;
    bool help = false;
};

bool parseReplayOptions(int argc, char **argv, ReplayOptions &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--help") {
            options.help = true;
        } else if (argument == "--plugin" || argument == "--view") {
            if (++i == argc) {
                error = argument + " needs a path";
                return false;
            }
            (argument == "--plugin" ? options.plugin : options.view) = argv[i];
        } else if (!takeRecordingArgument(argument, options.file, error)) {
            return false;
        }
    }
    if (!recordingNamed(options.file, options.help, error))
        return false;
    if (options.plugin.empty())
        options.plugin = defaultPluginPath();
    return true;
}

std::string quoted(const std::string &bytes)
{
    return "\"" + escapeBytes(bytes.data(), bytes.size()) + "\"";
}

std::string listed(const std::vector<ImageChange> &changes)
{
    std::string text;
    for (const ImageChange &change : changes)
        text += (text.empty() ? "" : ", ") + InstrumentImage::describe(change);
    return "[" + text + "]";
}

bool sameChanges(const std::vector<ImageChange> &a, const std::vector<ImageChange> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ImageChange &x, const ImageChange &y) {
                          return x.area == y.area && x.index == y.index && x.value == y.value;
                      });
}

// One instrument of the recording, played by this build.
struct Instrument {
    Instrument(const std::string &instrumentName, const InstrumentImage &start)
        : name(instrumentName), image(start)
    {}

    std::string name;
    InstrumentImage image; // bound to the plug-in, so it stays where it is
    PluginLibrary plugin;  // unloaded before the image goes
    std::unique_ptr<HostSession> session;
    // The last chunk, and what of this build's answer to it the recording has yet to show.
    int chunkLine = 0; // 0: no chunk yet
    std::string chunk;
    bool replyOwed = false;
    std::string reply;
    std::vector<ImageChange> changes;
    // A unit behind it: its replies are what this build is judged against.
    bool proxied = false;
};

// "reply to "RTV1\r\n"", or "reply before any chunk".
std::string about(const Instrument &instrument, const std::string &what, const char *linking)
{
    return instrument.chunkLine == 0 ? what + " before any chunk"
                                     : what + " " + linking + " " + quoted(instrument.chunk);
}

class Replay
{
public:
    Replay(const ReplayOptions &replayOptions, const ReplayViewer &replayViewer)
        : options(replayOptions), viewer(replayViewer)
    {}

    int run();

private:
    int step(const RigEvent &event);
    int start(const RigEvent &event);
    int chunk(Instrument &instrument, const RigEvent &event);
    int reply(Instrument &instrument, const RigEvent &event);
    int image(Instrument &instrument, const RigEvent &event);
    // What this build gave for the last chunk and the recording never showed: at the
    // instrument's next chunk and at the end of the recording.
    int settle(Instrument &instrument);

    int differ(int at, const Instrument &instrument, const std::string &what) const;
    int fail(const std::string &what) const;
    int failHere(const std::string &what) const;

    const ReplayOptions &options;
    const ReplayViewer &viewer;
    std::map<std::string, std::unique_ptr<Instrument>> instruments;
    FidelityReport fidelityReport;
    int line = 0;
    int chunks = 0;
    int proxiedChunks = 0;
    int replies = 0;
    int changes = 0;
};

int Replay::run()
{
    RecordingReader reader(options.file);
    RigEvent event;
    std::string text;
    for (;;) {
        const RecordingReader::Status read = reader.next(event, text);
        if (read == RecordingReader::End)
            break;
        if (read == RecordingReader::Unusable)
            return fail(reader.error());
        line = reader.line();
        const int status = step(event);
        if (status != GoOn)
            return status;
    }
    if (chunks == 0)
        return fail(options.file + ": no chunk to replay (a recording that lost everything "
                                   "proves nothing)");

    // Only the last exchange of each instrument is still open: settle them in file order.
    std::vector<Instrument *> open;
    for (auto &entry : instruments)
        open.push_back(entry.second.get());
    std::sort(open.begin(), open.end(),
              [](const Instrument *a, const Instrument *b) { return a->chunkLine < b->chunkLine; });
    for (Instrument *instrument : open) {
        const int status = settle(*instrument);
        if (status != GoOn)
            return status;
    }
    // A unit's exchanges are the fidelity report's, not matched.
    if (!options.quiet && chunks > proxiedChunks)
        std::printf("replay: %d chunks, %d replies, %d image changes matched (%s)\n",
                    chunks - proxiedChunks, replies, changes, options.file.c_str());
    if (fidelityReport.empty())
        return Matched;
    if (!options.quiet || fidelityReport.status() != Matched)
        std::fputs(fidelityReport.text().c_str(), stdout);
    return fidelityReport.status();
}

int Replay::step(const RigEvent &event)
{
    if (event.kind == RigEvent::Start)
        return start(event);
    if (event.kind != RigEvent::Chunk && event.kind != RigEvent::Reply &&
        event.kind != RigEvent::Image)
        return GoOn;
    // The reader has seen this instrument start.
    Instrument &instrument = *instruments.at(event.instrument);
    switch (event.kind) {
    case RigEvent::Chunk:
        return chunk(instrument, event);
    case RigEvent::Reply:
        return reply(instrument, event);
    default:
        return image(instrument, event);
    }
}

int Replay::start(const RigEvent &event)
{
    if (instruments.size() == maxInstruments)
        return failHere("more than " + std::to_string(maxInstruments) + " instruments");
    InstrumentImage startImage = InstrumentImage::blank();
    for (std::size_t i = 0; i < event.flags.size(); ++i)
        startImage.apply(ImageChange{ImageChange::Flag, static_cast<int>(i), event.flags[i]});
    for (std::size_t i = 0; i < event.words.size(); ++i)
        startImage.apply(ImageChange{ImageChange::Word, static_cast<int>(i), event.words[i]});
    std::unique_ptr<Instrument> instrument(new Instrument(event.instrument, startImage));
    std::string error;
    if (!loadPrivateCopy(instrument->plugin, options.plugin, error))
        return fail(error);
    instrument->session.reset(
        new HostSession(instrument->plugin.api(), instrument->image, event.keepMarkers));
    instrument->session->start();
    instruments[event.instrument] = std::move(instrument);
    return GoOn;
}

int Replay::chunk(Instrument &instrument, const RigEvent &event)
{
    const int status = settle(instrument);
    if (status != GoOn)
        return status;
    const Exchange exchange = instrument.session->handle(
        QByteArray(event.bytes.data(), static_cast<int>(event.bytes.size())));
    instrument.chunkLine = line;
    instrument.chunk = event.bytes;
    ++chunks;
    if (event.proxied) {
        instrument.proxied = true;
        ++proxiedChunks;
        // The image follows the unit in the recording's image events of source unit.
        fidelityReport.add(line, instrument.name, event.bytes,
                           fidelity::Answer{exchange.replied, exchange.reply},
                           fidelity::Answer{event.unitAnswered, event.unitReply});
        return GoOn;
    }
    instrument.replyOwed = exchange.replied;
    instrument.reply = exchange.reply;
    instrument.changes = exchange.changes;
    return GoOn;
}

int Replay::reply(Instrument &instrument, const RigEvent &event)
{
    if (instrument.proxied)
        return GoOn; // the recorded shadow's: this build is judged against the unit
    const std::string built = instrument.replyOwed ? quoted(instrument.reply) : "none";
    if (!instrument.replyOwed || instrument.reply != event.bytes)
        return differ(line, instrument,
                      about(instrument, "reply", "to") + " differs: recorded " +
                          quoted(event.bytes) + ", this build " + built);
    instrument.replyOwed = false;
    ++replies;
    return GoOn;
}

int Replay::image(Instrument &instrument, const RigEvent &event)
{
    if (event.source == RigEvent::Plugin && instrument.proxied)
        return GoOn; // the recorded shadow's: this build makes its own
    if (event.source != RigEvent::Plugin) {
        for (const ImageChange &change : event.changes)
            instrument.image.apply(change);
        return GoOn;
    }
    if (!sameChanges(event.changes, instrument.changes))
        return differ(line, instrument,
                      about(instrument, "plug-in's changes", "after") + " differ: recorded " +
                          listed(event.changes) + ", this build " + listed(instrument.changes));
    changes += static_cast<int>(event.changes.size());
    instrument.changes.clear();
    return GoOn;
}

int Replay::settle(Instrument &instrument)
{
    if (instrument.replyOwed)
        return differ(instrument.chunkLine, instrument,
                      about(instrument, "reply", "to") + " differs: recorded none, this build " +
                          quoted(instrument.reply));
    if (!instrument.changes.empty())
        return differ(instrument.chunkLine, instrument,
                      about(instrument, "plug-in's changes", "after") +
                          " differ: recorded [], this build " + listed(instrument.changes));
    return GoOn;
}

int Replay::differ(int at, const Instrument &instrument, const std::string &what) const
{
    const std::string difference = "instrument " + quoted(instrument.name) + ": " + what;
    std::printf("%s:%d: %s\n", options.file.c_str(), at, difference.c_str());
    std::fflush(stdout);
    std::string error;
    if (!options.view.empty() && !viewer(options.file, options.view, at, difference, error))
        std::fprintf(stderr, "replay: --view: %s\n", error.c_str());
    return Differs;
}

int Replay::fail(const std::string &what) const
{
    std::fprintf(stderr, "replay: %s\n", what.c_str());
    return Unusable;
}

int Replay::failHere(const std::string &what) const
{
    return fail(options.file + ":" + std::to_string(line) + ": " + what);
}

} // namespace

int runReplay(int argc, char **argv, const ReplayViewer &viewer)
{
    ReplayOptions options;
    std::string error;
    if (parseReplayOptions(argc, argv, options, error) && !options.view.empty() && !viewer)
        error = "--view: this tesmora-host was built without the dashboard (TESMORA_DASHBOARD=OFF)";
    if (!error.empty()) {
        std::fprintf(stderr, "replay: %s\n%s", error.c_str(), usageText.c_str());
        return Unusable;
    }
    if (options.help) {
        std::fputs(usageText.c_str(), stdout);
        return Matched;
    }
    const int status = Replay(options, viewer).run();
    std::fflush(stdout);
    return status;
}
