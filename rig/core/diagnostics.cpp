#include "core/diagnostics.h"

#include "core/escape.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unistd.h>
#if !defined(_WIN32)
#include <poll.h>
#endif

namespace {

struct Budget {
    double lines = diagnostics::burstLines;
    std::chrono::steady_clock::time_point refilled = std::chrono::steady_clock::now();
    unsigned long dropped = 0;
    unsigned long toldDropped = 0;

    bool take()
    {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - refilled).count();
        refilled = now;
        lines = std::min(diagnostics::burstLines, lines + seconds * diagnostics::linesPerSecond);
        if (lines < 1.0)
            return false;
        lines -= 1.0;
        return true;
    }
};

Budget budget;

#if defined(_WIN32)
// Windows cannot ask a console or an anonymous pipe whether it has room: the line goes out.
bool writableNow()
{
    return true;
}
#else
// Whether stderr takes a line of up to PIPE_BUF bytes now: a pipe or terminal that polls
// writable has room for it, a file always does.
bool writableNow()
{
    pollfd sink = {STDERR_FILENO, POLLOUT, 0};
    int ready;
    while ((ready = poll(&sink, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready == 1 && (sink.revents & POLLOUT) != 0;
}
#endif

bool writeAll(const std::string &line)
{
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void diagnose(const std::string &text)
{
    std::string line = "tesmora-host: " + oneLine(text).substr(0, diagnostics::maxLineBytes);
    const unsigned long untold = budget.dropped - budget.toldDropped;
    if (untold > 0)
        line += " (" + std::to_string(untold) + " earlier diagnostics dropped)";
    line += "\n";
    if (!budget.take() || !writableNow() || !writeAll(line)) {
        ++budget.dropped;
        return;
    }
    budget.toldDropped = budget.dropped;
}

unsigned long diagnosticsDropped()
{
    return budget.dropped;
}
