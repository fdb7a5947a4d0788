// tesmora-host: a stand-in for the host runtime. It loads the plug-in by path, performs the
// host's start-up calls, and serves the emulated instrument on the console, a
// pseudo-terminal or a serial port.
#include "host_session.h"
#include "options.h"
#include "plugin_library.h"
#include "line/serial_port.h"
#include "serve.h"
#include "traffic_log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const int usageStatus = 2;

int fail(const std::string &message)
{
    std::fprintf(stderr, "tesmora-host: %s\n", message.c_str());
    return usageStatus;
}

// Tesmora_Slave.so in the folder of this executable.
std::string pluginBesideExecutable()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "Tesmora_Slave.so";
    std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + "Tesmora_Slave.so";
}

bool buildImage(const HostOptions &options, InstrumentImage &image, std::string &error)
{
    image = options.words.empty() && options.flags.empty() ? InstrumentImage::demo()
                                                           : InstrumentImage::blank();
    image.setOnline(!options.offline);
    for (const std::string &flag : options.flags)
        if (!image.setFlag(flag, error))
            return false;
    for (const std::string &word : options.words)
        if (!image.setWord(word, error))
            return false;
    return true;
}

// Removes the --link symlink when serving ends, however it ends, unless something else has
// taken its place meanwhile.
class LinkGuard
{
public:
    LinkGuard(const std::string &linkPath, const std::string &targetPath)
        : path(linkPath), target(targetPath)
    {}
    ~LinkGuard()
    {
        char current[PATH_MAX];
        const ssize_t n = path.empty() ? -1 : readlink(path.c_str(), current, sizeof current);
        if (n > 0 && std::string(current, static_cast<std::size_t>(n)) == target)
            unlink(path.c_str());
    }

private:
    std::string path;
    std::string target;
};

int serveOnPty(HostSession &session, const HostOptions &options, TrafficLog &log)
{
    PseudoTerminal pty;
    std::string error;
    if (!openPseudoTerminal(pty, error))
        return fail(error);
    if (!options.link.empty() && symlink(pty.slavePath.c_str(), options.link.c_str()) != 0)
        return fail("cannot make the link " + options.link + ": " + std::strerror(errno));
    LinkGuard link(options.link, pty.slavePath);
    std::printf("serving on %s\n", pty.slavePath.c_str());
    std::fflush(stdout);
    const int status = servePort(session, options, log, pty.masterFd);
    close(pty.slaveFd);
    close(pty.masterFd);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    HostOptions options;
    std::string error;
    if (!parseOptions(argc, argv, options, error))
        return fail(error + "\n" + usageText);
    if (options.help) {
        std::fputs(usageText, stdout);
        return 0;
    }
    InstrumentImage image = InstrumentImage::blank();
    if (!buildImage(options, image, error))
        return fail(error);
    TrafficLog log;
    if (!options.log.empty() && !log.open(options.log, error))
        return fail(error);
    if (!installStopSignals(error))
        return fail(error);

    int serialFd = -1;
    if (options.mode == HostOptions::Serial &&
        (serialFd = openSerialPort(options.device, options.baud, error)) < 0)
        return fail(error);

    PluginLibrary plugin;
    const std::string pluginPath =
        options.plugin.empty() ? pluginBesideExecutable() : options.plugin;
    if (!plugin.load(pluginPath, error))
        return fail(error);

    HostSession session(plugin.api(), image, options.keepMarkers);
    session.start();
    int status = 0;
    switch (options.mode) {
    case HostOptions::Console:
        status = serveConsole(session, options, log);
        break;
    case HostOptions::Pty:
        status = serveOnPty(session, options, log);
        break;
    case HostOptions::Serial:
        std::printf("serving on %s\n", options.device.c_str());
        std::fflush(stdout);
        status = servePort(session, options, log, serialFd);
        close(serialFd);
        break;
    }
    plugin.unload();
    return status;
}
