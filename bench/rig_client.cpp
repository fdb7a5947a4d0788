// A master that drives every instrument of a rig: on each pseudo-terminal it writes RTV1,
// waits for the whole reply, and writes the next one at once (full rate) or, with --rate, one
// period after the previous one was written (the instruments' first commands spread over one
// period). It prints the turnaround beyond the framing gap (from the last byte written to the
// reply's last byte, less the gap) as p50, p99 and max over all instruments, and the commands
// per second. A PATH socket://127.0.0.1:PORT is a TCP line (with TCP_NODELAY, as a serial
// device server's master would). With --warmup N, each line's first N exchanges are left out of
// the turnarounds (they are counted in the commands). `late_1s` counts the replies that took
// over a second.
//   rig_client [--rate COMMANDS_PER_S] [--warmup N] GAP_US COMMANDS_PER_INSTRUMENT PATH...
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <queue>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

const char command[] = "RTV1\r\n";
const std::size_t replySize = 10; // "+25.3 C$\r\n"

struct Line {
    int fd;
    std::size_t received;
    long done;
    Clock::time_point sent;
};

bool send(Line &line)
{
    line.received = 0;
    if (write(line.fd, command, sizeof command - 1) != static_cast<ssize_t>(sizeof command - 1))
        return false;
    line.sent = Clock::now();
    return true;
}

// A connection to socket://ADDRESS:PORT, blocking until made and then non-blocking.
int connectTcp(const char *where)
{
    const char *colon = std::strrchr(where, ':');
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<unsigned short>(std::atoi(colon + 1)));
    const std::string address(where, static_cast<std::size_t>(colon - where));
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0)
        return -1;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

int openRaw(const char *path)
{
    const char scheme[] = "socket://";
    if (std::strncmp(path, scheme, sizeof scheme - 1) == 0)
        return connectTcp(path + sizeof scheme - 1);
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    termios settings;
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

// A line's next command, due at `when`.
struct Due {
    Clock::time_point when;
    std::size_t line;
    bool operator>(const Due &other) const { return when > other.when; }
};

typedef std::priority_queue<Due, std::vector<Due>, std::greater<Due>> Schedule;

// Sends what is due; the time until the next one is due, in ms for epoll_wait (-1: none).
int sendDue(Schedule &schedule, std::vector<Line> &lines)
{
    while (!schedule.empty()) {
        const Clock::time_point now = Clock::now();
        if (schedule.top().when > now) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::microseconds>(schedule.top().when - now);
            return static_cast<int>((wait.count() + 999) / 1000);
        }
        send(lines[schedule.top().line]);
        schedule.pop();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    double rate = 0.0; // per instrument; 0: full rate
    long warmup = 0;
    int first = 1;
    if (argc > first + 1 && std::strcmp(argv[first], "--rate") == 0) {
        rate = std::atof(argv[first + 1]);
        first += 2;
        if (rate <= 0.0)
            argc = 0;
    }
    if (argc > first + 1 && std::strcmp(argv[first], "--warmup") == 0) {
        warmup = std::atol(argv[first + 1]);
        first += 2;
    }
    if (argc < first + 3) {
        std::fprintf(stderr, "usage: rig_client [--rate COMMANDS_PER_S] [--warmup N] GAP_US "
                             "COMMANDS_PER_INSTRUMENT PATH...\n");
        return 2;
    }
    const long gapMicros = std::atol(argv[first]);
    const long commands = std::atol(argv[first + 1]);
    const int epoll = epoll_create1(0);
    std::vector<Line> lines;
    for (int i = first + 2; i < argc; ++i) {
        const int fd = openRaw(argv[i]);
        if (fd < 0) {
            std::perror(argv[i]);
            return 2;
        }
        lines.push_back(Line{fd, 0, 0, Clock::time_point()});
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        epoll_event interest = {};
        interest.events = EPOLLIN;
        interest.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, lines[i].fd, &interest);
    }

    std::vector<long> beyondGap;
    beyondGap.reserve(static_cast<std::size_t>(commands) * lines.size());
    const Clock::time_point start = Clock::now();
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(rate > 0.0 ? 1.0 / rate : 0.0));
    Schedule schedule;
    for (std::size_t i = 0; i < lines.size(); ++i)
        schedule.push(
            Due{start + period * static_cast<long>(i) / static_cast<long>(lines.size()), i});
    std::size_t running = lines.size();
    Clock::time_point lastReply = Clock::now();
    while (running > 0) {
        const int wait = sendDue(schedule, lines);
        epoll_event ready[64];
        const int n = epoll_wait(epoll, ready, 64, wait < 0 ? 5000 : wait);
        if (n == 0 && Clock::now() - lastReply < std::chrono::seconds(5))
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "rig_client: no reply for 5 s\n");
            return 1;
        }
        for (int k = 0; k < n; ++k) {
            Line &line = lines[static_cast<std::size_t>(ready[k].data.u64)];
            char buffer[64];
            const ssize_t got = read(line.fd, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            line.received += static_cast<std::size_t>(got);
            if (line.received < replySize)
                continue;
            const long micros = static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - line.sent)
                    .count());
            if (line.done >= warmup)
                beyondGap.push_back(micros - gapMicros);
            lastReply = Clock::now();
            if (++line.done < commands)
                schedule.push(Due{line.sent + period, static_cast<std::size_t>(&line - &lines[0])});
            else
                --running;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(beyondGap.begin(), beyondGap.end());
    const std::size_t count = beyondGap.size();
    const std::size_t all = static_cast<std::size_t>(commands) * lines.size();
    const std::size_t late = static_cast<std::size_t>(
        beyondGap.end() -
        std::upper_bound(beyondGap.begin(), beyondGap.end(), 1000000L - gapMicros));
    if (count == 0) {
        std::fprintf(stderr, "rig_client: every exchange was a warm-up\n");
        return 2;
    }
    std::printf("instruments %zu commands %zu p50_us %ld p99_us %ld max_us %ld commands_per_s %.0f "
                "late_1s %zu\n",
                lines.size(), all, beyondGap[count / 2], beyondGap[count * 99 / 100],
                beyondGap.back(), static_cast<double>(all) / seconds, late);
    return 0;
}
