// The floor a rig is measured against: a responder doing only the work that serving N
// pseudo-terminals with an idle-gap framing cannot avoid. One epoll, edge-triggered; one read
// per chunk; one timerfd for every gap, since every deadline is the same gap after its chunk's
// last byte, the pending chunks wait in one FIFO in deadline order; one write per reply. It
// answers every chunk with the same reply, and prints where it serves as the rig does.
//
// With --plugin, the floor of serving the instrument itself: each line has a load of the
// plug-in of its own (a private copy) and a register image, and each chunk goes through the
// plug-in as a host must hand it in (DataCom, ComCommunication, the markers cleared); the
// reply is the plug-in's. What the rig does beyond that is the rig's own.
//
// With --tcp, the floor of TCP lines framed by LF (the rig's `--framing line`): each line
// listens on a loopback port of its own and serves one connection; a chunk ends at each LF, at
// once, with no timer (GAP_US is not used).
//   floor_responder [--plugin PATH] [--tcp] GAP_US INSTRUMENTS [REPLY]
#include "host/host_session.h"
#include "loader/plugin_copy.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Line {
    int master;          // with --tcp: the connection, -1 before it
    int slave;           // kept open so that the client may close and reopen its side; with
                         // --tcp: the listening socket
    std::string held;    // with --tcp: the bytes after the last LF
    std::size_t pending; // bytes of the chunk read so far
    long long deadline;  // nanoseconds, while in the FIFO
    int next, previous;  // FIFO links; -1: none
    bool queued;
};

// A line's instrument, with --plugin.
struct Instrument {
    PluginLibrary library;
    InstrumentImage image = InstrumentImage::demo();
    std::unique_ptr<HostSession> session;
    QByteArray chunk;
    Exchange exchange;
};

struct Fifo {
    int head = -1, tail = -1;
};

long long nowNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void unlink(std::vector<Line> &lines, Fifo &fifo, int k)
{
    Line &line = lines[static_cast<std::size_t>(k)];
    (line.previous < 0 ? fifo.head : lines[static_cast<std::size_t>(line.previous)].next) =
        line.next;
    (line.next < 0 ? fifo.tail : lines[static_cast<std::size_t>(line.next)].previous) =
        line.previous;
    line.queued = false;
}

void append(std::vector<Line> &lines, Fifo &fifo, int k)
{
    Line &line = lines[static_cast<std::size_t>(k)];
    line.previous = fifo.tail;
    line.next = -1;
    (fifo.tail < 0 ? fifo.head : lines[static_cast<std::size_t>(fifo.tail)].next) = k;
    fifo.tail = k;
    line.queued = true;
}

void arm(int timer, long long deadline)
{
    itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(deadline / 1000000000LL);
    when.it_value.tv_nsec = static_cast<long>(deadline % 1000000000LL);
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
}

bool openLine(Line &line, std::string &path)
{
    line.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0)
        return false;
    path = ptsname(line.master);
    line.slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (line.slave < 0)
        return false;
    termios settings;
    tcgetattr(line.slave, &settings);
    cfmakeraw(&settings);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    tcsetattr(line.slave, TCSANOW, &settings);
    line.pending = 0;
    line.next = line.previous = -1;
    line.queued = false;
    return true;
}

// A listener on a free loopback port; `path` is where the rig would say it serves.
bool listenLine(Line &line, std::string &path)
{
    line.master = -1;
    line.slave = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    if (line.slave < 0 || bind(line.slave, reinterpret_cast<sockaddr *>(&local), size) != 0 ||
        listen(line.slave, 1) != 0 ||
        getsockname(line.slave, reinterpret_cast<sockaddr *>(&local), &size) != 0)
        return false;
    path = "socket://127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    return true;
}

const std::uint64_t listening = 1ULL << 32; // epoll data of line k's listener: listening | k

} // namespace

int main(int argc, char **argv)
{
    std::string plugin;
    if (argc > 2 && std::strcmp(argv[1], "--plugin") == 0) {
        plugin = argv[2];
        argv += 2;
        argc -= 2;
    }
    const bool tcp = argc > 1 && std::strcmp(argv[1], "--tcp") == 0;
    if (tcp) {
        ++argv;
        --argc;
    }
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: floor_responder [--plugin PATH] [--tcp] GAP_US INSTRUMENTS [REPLY]\n");
        return 2;
    }
    const long long gap = std::atoll(argv[1]) * 1000LL;
    const int count = std::atoi(argv[2]);
    const std::string reply = argc > 3 ? argv[3] : "+25.3 C$\r\n";
    static char buffer[4096];
    const int epoll = epoll_create1(0);
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    epoll_event interest = {};
    interest.events = EPOLLIN | EPOLLET;
    interest.data.u64 = static_cast<unsigned>(count);
    epoll_ctl(epoll, EPOLL_CTL_ADD, timer, &interest);

    std::vector<Line> lines(static_cast<std::size_t>(count));
    std::vector<std::unique_ptr<Instrument>> instruments;
    for (int k = 0; k < count && !plugin.empty(); ++k) {
        std::unique_ptr<Instrument> instrument(new Instrument);
        std::string error;
        if (!loadPrivateCopy(instrument->library, plugin, error)) {
            std::fprintf(stderr, "floor_responder: %s\n", error.c_str());
            return 1;
        }
        instrument->image.setOnline(true);
        instrument->session.reset(
            new HostSession(instrument->library.api(), instrument->image, false));
        instrument->session->start();
        instrument->chunk.reserve(sizeof buffer);
        instruments.push_back(std::move(instrument));
    }
    for (int k = 0; k < count; ++k) {
        std::string path;
        Line &line = lines[static_cast<std::size_t>(k)];
        if (!(tcp ? listenLine(line, path) : openLine(line, path))) {
            std::perror(tcp ? "floor_responder: listen" : "floor_responder: pseudo-terminal");
            return 1;
        }
        interest.data.u64 = static_cast<unsigned>(k) | (tcp ? listening : 0);
        epoll_ctl(epoll, EPOLL_CTL_ADD, tcp ? line.slave : line.master, &interest);
        std::printf("serving f%d on %s\n", k + 1, path.c_str());
    }
    std::fflush(stdout);

    // One chunk through the plug-in, or the fixed reply without it; written at once.
    const auto answer = [&](int k, const char *bytes, std::size_t size) {
        const std::string *out = &reply;
        if (!instruments.empty()) {
            Instrument &instrument = *instruments[static_cast<std::size_t>(k)];
            if (size > 0) // a pty's chunk is in already
                instrument.chunk.append(bytes, static_cast<int>(size));
            instrument.session->handle(instrument.chunk, instrument.exchange);
            instrument.chunk.resize(0);
            out = instrument.exchange.replied ? &instrument.exchange.reply : nullptr;
        }
        if (out && write(lines[static_cast<std::size_t>(k)].master, out->data(), out->size()) < 0)
            std::perror("floor_responder: write");
    };
    // With --tcp: a connection, or a line's bytes cut at each LF.
    const auto serveTcp = [&](std::uint64_t data) {
        Line &line = lines[static_cast<std::size_t>(data & 0xffffffffU)];
        const int k = static_cast<int>(data & 0xffffffffU);
        if (data & listening) {
            int connection;
            while ((connection = accept4(line.slave, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                if (line.master >= 0) {
                    close(connection); // one master at a time, as the rig's line
                    continue;
                }
                const int on = 1;
                setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                line.master = connection;
                epoll_event readable = {};
                readable.events = EPOLLIN | EPOLLET;
                readable.data.u64 = static_cast<unsigned>(k);
                epoll_ctl(epoll, EPOLL_CTL_ADD, connection, &readable);
            }
            return;
        }
        ssize_t got;
        while ((got = read(line.master, buffer, sizeof buffer)) > 0) {
            std::size_t start = 0;
            const std::size_t size = static_cast<std::size_t>(got);
            while (const void *found = std::memchr(buffer + start, '\n', size - start)) {
                const std::size_t end =
                    static_cast<std::size_t>(static_cast<const char *>(found) - buffer) + 1;
                if (line.held.empty()) {
                    answer(k, buffer + start, end - start);
                } else {
                    line.held.append(buffer + start, end - start);
                    answer(k, line.held.data(), line.held.size());
                    line.held.clear();
                }
                start = end;
            }
            line.held.append(buffer + start, size - start);
            if (size != sizeof buffer)
                return;
        }
        if (got == 0) { // the master closed: the next may connect
            close(line.master);
            line.master = -1;
            line.held.clear();
        }
    };

    Fifo fifo;
    for (;;) {
        epoll_event ready[256];
        const int n = epoll_wait(epoll, ready, 256, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        const long long now = nowNanos();
        bool timerDue = false;
        for (int i = 0; i < n; ++i) {
            if (tcp) {
                serveTcp(ready[i].data.u64);
                continue;
            }
            const int k = static_cast<int>(ready[i].data.u64);
            if (k == count) {
                timerDue = true;
                continue;
            }
            Line &line = lines[static_cast<std::size_t>(k)];
            // A read that does not fill the buffer has taken everything there is.
            ssize_t got;
            while ((got = read(line.master, buffer, sizeof buffer)) > 0) {
                line.pending += static_cast<std::size_t>(got);
                if (!instruments.empty())
                    instruments[static_cast<std::size_t>(k)]->chunk.append(buffer,
                                                                           static_cast<int>(got));
                if (got != static_cast<ssize_t>(sizeof buffer))
                    break;
            }
            if (line.pending == 0)
                continue;
            const bool wasEmpty = fifo.head < 0;
            if (line.queued)
                unlink(lines, fifo, k);
            line.deadline = now + gap;
            append(lines, fifo, k);
            if (wasEmpty)
                arm(timer, line.deadline);
        }
        if (!timerDue)
            continue;
        // Expired: serve every chunk due; re-arming resets the timer's count, so it is never
        // read.
        while (fifo.head >= 0 && lines[static_cast<std::size_t>(fifo.head)].deadline <= now) {
            const int k = fifo.head;
            unlink(lines, fifo, k);
            lines[static_cast<std::size_t>(k)].pending = 0;
            answer(k, nullptr, 0);
        }
        if (fifo.head >= 0)
            arm(timer, lines[static_cast<std::size_t>(fifo.head)].deadline);
    }
}
