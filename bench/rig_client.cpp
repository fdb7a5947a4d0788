// A master that drives every instrument of a rig at full rate: on each pseudo-terminal it
// writes RTV1, waits for the whole reply, and writes the next one at once. It prints the
// turnaround beyond the framing gap (from the last byte written to the reply's last byte,
// less the gap) as p50, p99 and max over all instruments, and the commands per second.
//   rig_client GAP_US COMMANDS_PER_INSTRUMENT PATH...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/epoll.h>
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

int openRaw(const char *path)
{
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

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: rig_client GAP_US COMMANDS_PER_INSTRUMENT PATH...\n");
        return 2;
    }
    const long gapMicros = std::atol(argv[1]);
    const long commands = std::atol(argv[2]);
    const int epoll = epoll_create1(0);
    std::vector<Line> lines;
    for (int i = 3; i < argc; ++i) {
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
    for (Line &line : lines)
        send(line);
    std::size_t running = lines.size();
    while (running > 0) {
        epoll_event ready[64];
        const int n = epoll_wait(epoll, ready, 64, 5000);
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
            beyondGap.push_back(micros - gapMicros);
            if (++line.done < commands)
                send(line);
            else
                --running;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(beyondGap.begin(), beyondGap.end());
    const std::size_t count = beyondGap.size();
    std::printf(
        "instruments %zu commands %zu p50_us %ld p99_us %ld max_us %ld commands_per_s %.0f\n",
        lines.size(), count, beyondGap[count / 2], beyondGap[count * 99 / 100], beyondGap.back(),
        static_cast<double>(count) / seconds);
    return 0;
}
