// tesmora-host: a stand-in for the host runtime and for the plant behind the instrument. It
// loads the plug-in by path, performs the host's start-up calls, and serves the emulated
// instrument on the console, a pseudo-terminal or a serial port; or a rig of several.
#include "app/installed_scenarios.h"
#include "app/instrument_setup.h"
#ifdef TESMORA_CAMPAIGN
#include "app/campaign_command.h"
#endif
#include "app/instrument_keys.h"
#include "app/options.h"
#include "core/control_limits.h"
#include "line/event_loop.h"
#include "line/port_list.h"
#include "loader/default_plugin.h"
#include "loader/native_path.h"
#include "record/journal.h"
#include "record/recorder.h"
#include "record/replay.h"
#include "rig/control_server.h"
#include "rig/history_json.h"
#include "rig/rig.h"
#include "rig/rig_snapshot.h"
#include "rig/traffic_log.h"
#include "scenario/scenario.h"
#ifdef TESMORA_DASHBOARD
#include "app/view_command.h"
#include "dashboard/dashboard.h"
#endif

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>
#if defined(_WIN32)
#include "app/console_output_windows.h"

#include <fcntl.h>
#include <io.h>
#else
#include <sys/resource.h>
#endif

namespace {

const int usageStatus = 2;

int fail(const std::string &message)
{
    std::fprintf(stderr, "tesmora-host: %s\n", message.c_str());
    return usageStatus;
}

#ifdef TESMORA_DASHBOARD
// The dashboard sees the rig through its own narrow interface.
class DashboardView : public DashboardRig
{
public:
    DashboardView(Rig &shown, const Journal &kept) : rig(shown), journal(kept) {}
    void control(const std::string &line, ControlAnswer answer) override
    {
        rig.control(line, std::move(answer));
    }
    std::string snapshot() const override { return rigSnapshot(rig); }
    bool history(const std::string &instrument, double windowSeconds, double sinceSeconds, bool csv,
                 std::string &body, std::string &error) const override
    {
        HistoryRequest request;
        request.instrument = instrument;
        request.windowSeconds = windowSeconds;
        request.sinceSeconds = sinceSeconds;
        request.csv = csv;
        return historyAnswer(rig, request, body, error);
    }
    std::shared_ptr<const std::string> recording(std::size_t &leftOut) const override
    {
        leftOut = journal.leftOut();
        return journal.text();
    }
    std::int64_t realMicros() const override { return rig.rigClock().realMicros(); }
    std::int64_t plantMicros() const override { return rig.rigClock().plantMicros(); }

private:
    Rig &rig;
    const Journal &journal;
};
#endif

// Serves the rig's ports with the control socket and the dashboard until a stop signal.
int servePorts(const HostOptions &options, boost::asio::io_context &io, Rig &rig, EventHub &events,
               const Journal &journal)
{
    std::string error;
    if (!rig.openPorts(error))
        return fail(error);
    const ControlServer::Runner run = [&rig](const std::string &line, ControlAnswer answer) {
        rig.control(line, std::move(answer));
    };
    const JsonLines json(
        run, [&rig]() { return rigSnapshot(rig); }, events);
    ControlServer control(io, run, json);
    if (!options.control.empty() && !control.listen(options.control, error))
        return fail(error);
    control.takeStdin();

#ifdef TESMORA_DASHBOARD
    DashboardView view(rig, journal);
    std::unique_ptr<Dashboard> dashboard;
    EventHub::Subscription watching;
    if (options.httpPort >= 0) {
        dashboard.reset(new Dashboard(io, view));
        if (!dashboard->listen(options.httpAddress, options.httpPort, options.httpAllowRemote,
                               error))
            return fail(error);
        watching = events.subscribe(*dashboard);
    }
#else
    (void)journal;
    if (options.httpPort >= 0)
        return fail("--http: this tesmora-host was built without the dashboard "
                    "(TESMORA_DASHBOARD=OFF)");
#endif

    // Everything listens before the first line says so.
    rig.announce();
#ifdef TESMORA_DASHBOARD
    if (dashboard) {
        std::printf("dashboard on %s\n", dashboard->url().c_str());
        std::fflush(stdout);
    }
#endif
    // The last line: what a watcher asks for `"since"` one past, to see what follows.
    std::printf("events so far: %s\n", std::to_string(events.lastSeq()).c_str());
    std::fflush(stdout);
    return rig.run();
}

int serve(const HostOptions &options)
{
    // Every sink outlives its subscription, and the hub outlives both. A late watcher gets
    // what it missed from the hub's backlog.
    EventHub events(control_limits::backlogEvents, control_limits::backlogBytes);
    std::vector<std::unique_ptr<TrafficLog>> logs;
    Recorder recorder;
    Journal journal;
    std::vector<EventHub::Subscription> subscriptions;
    std::string error;
    for (const InstrumentOptions &instrument : options.instruments) {
        if (instrument.log.empty())
            continue;
        logs.emplace_back(new TrafficLog(instrument.name));
        if (!logs.back()->open(instrument.log, error))
            return fail(error);
        subscriptions.push_back(events.subscribe(*logs.back()));
    }
    if (!options.record.empty()) {
        if (!recorder.open(options.record, error))
            return fail(error);
        subscriptions.push_back(events.subscribe(recorder));
    }
    // The dashboard's export of the session, from the first event on.
    if (options.httpPort >= 0)
        subscriptions.push_back(events.subscribe(journal));

    std::vector<InstrumentSetup> setups(options.instruments.size());
    for (std::size_t i = 0; i < setups.size(); ++i)
        if (!buildSetup(options, i, setups[i], error))
            return fail(error);

    RigSettings settings;
    settings.baud = options.baud;
    settings.gap = std::chrono::microseconds(chunkGapMicros(options));
    settings.pace = options.pace;
    settings.quiet = options.quiet;
    RigClock clock(options.virtualClock, options.speed);
    // The loop outlives the rig: handlers still queued when it stops are destroyed unrun. It
    // runs on this thread (line/event_loop.h).
    boost::asio::io_context io(eventLoopConcurrency);
    Rig rig(io, settings, clock, events);
    for (const InstrumentSetup &setup : setups)
        if (!rig.add(setup, error))
            return fail(error);
    const int status = options.mode == HostOptions::Console
                           ? rig.serveConsole()
                           : servePorts(options, io, rig, events, journal);
    // A recording or log that stopped early has lost what followed: said on stderr as it
    // stopped, and in the exit status now.
    bool lost = recorder.lost();
    for (const std::unique_ptr<TrafficLog> &log : logs)
        lost = lost || log->lost();
    return status == 0 && lost ? 1 : status;
}

} // namespace

int main(int argc, char **argv)
{
#if defined(_WIN32)
    // Bytes as they are: no CR added before LF on the way out, none taken away on the way in.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    showUtf8OnConsoles();
#else
    // An instrument holds two descriptors (its pseudo-terminal's two sides), so a rig of a few
    // hundred needs more than the usual soft limit of 1,024: it takes what the hard limit allows.
    rlimit descriptors;
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 &&
        descriptors.rlim_cur < descriptors.rlim_max) {
        descriptors.rlim_cur = descriptors.rlim_max;
        setrlimit(RLIMIT_NOFILE, &descriptors);
    }
#endif
    // The arguments in UTF-8, as every path is inside the rig (native_path.h).
    std::vector<std::string> arguments = commandLineArguments(argc, argv);
    std::vector<char *> utf8Argv;
    for (std::string &argument : arguments)
        utf8Argv.push_back(&argument[0]);
    utf8Argv.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = utf8Argv.data();
#ifdef TESMORA_DASHBOARD
    if (argc > 1 && std::strcmp(argv[1], "view") == 0)
        return runView(argc - 1, argv + 1);
    const ReplayViewer viewer = writeMarkedTrace;
#else
    if (argc > 1 && std::strcmp(argv[1], "view") == 0)
        return fail("view: this tesmora-host was built without the dashboard "
                    "(TESMORA_DASHBOARD=OFF)");
    const ReplayViewer viewer;
#endif
    if (argc > 1 && std::strcmp(argv[1], "replay") == 0)
        return runReplay(argc - 1, argv + 1, viewer);
    if (argc > 1 && std::strcmp(argv[1], "campaign") == 0)
#ifdef TESMORA_CAMPAIGN
        return runCampaignCommand(argc, argv, viewer);
#else
        return fail("campaign: this tesmora-host was built without campaigns (POSIX systems "
                    "only)");
#endif
    HostOptions options;
    std::string error;
    if (!parseOptions(argc, argv, options, error))
        return fail(error + "\n" + usageText());
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("tesmora-host " TESMORA_VERSION);
        return 0;
    }
    for (const std::string &warning : options.warnings)
        std::fprintf(stderr, "tesmora-host: warning: %s\n", warning.c_str());
    if (options.listPorts) {
        for (const std::string &port : listSerialPorts())
            std::puts(port.c_str());
        return 0;
    }
    try {
        return serve(options);
    } catch (const std::exception &refused) {
        // What the system refuses the rig as it starts (descriptors): said, no abort.
        std::fprintf(stderr, "tesmora-host: %s\n", refused.what());
        return 1;
    }
}
