#include "serve.h"

#include "control.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

// A chunk longer than this is handed in without waiting for a gap, so that a flood without
// pauses cannot grow the receive buffer without bound.
const std::size_t maxChunkSize = 4096;

int stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    const ssize_t ignored = write(stopPipe[1], &byte, 1);
    (void)ignored;
}

// Splits a byte stream into lines, dropping the line end (LF, or CR LF).
class LineReader
{
public:
    void add(const char *bytes, std::size_t size) { pending.append(bytes, size); }
    bool next(std::string &line)
    {
        const std::string::size_type end = pending.find('\n');
        if (end == std::string::npos)
            return false;
        line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line[line.size() - 1] == '\r')
            line.erase(line.size() - 1);
        return true;
    }
    // What is left after the last line end, at end of input.
    bool rest(std::string &line)
    {
        if (pending.empty())
            return false;
        line.swap(pending);
        pending.clear();
        return true;
    }

private:
    std::string pending;
};

// Writes everything, waiting up to a second for room; false when the channel will not take it.
bool writeAll(int fd, const char *bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd wait = {fd, POLLOUT, 0};
        if (poll(&wait, 1, 1000) <= 0)
            return false;
    }
    return true;
}

void print(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool stopRequested(const pollfd &stop)
{
    return (stop.revents & POLLIN) != 0;
}

// Whether a failed poll ends serving: an interrupting signal does not.
bool pollFailed()
{
    if (errno == EINTR)
        return false;
    std::perror("tesmora-host: poll");
    return true;
}

// A listening Unix socket for control commands; the socket file goes with the object.
class ControlSocket
{
public:
    ControlSocket() : fd(-1) {}
    ~ControlSocket()
    {
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
        }
        for (Client &client : clients)
            close(client.fd);
    }

    bool listenAt(const std::string &socketPath, std::string &error)
    {
        sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof address.sun_path) {
            error = "control socket path too long: " + socketPath;
            return false;
        }
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        // A socket left by an earlier run that ended abruptly is replaced; any other file is not.
        struct stat existing;
        if (lstat(socketPath.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode))
            unlink(socketPath.c_str());
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Whoever can connect can rewrite the register image: only the owner may.
        const mode_t previousMask = umask(0077);
        const bool bound =
            fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        umask(previousMask);
        if (!bound || listen(fd, 8) != 0) {
            error = "cannot listen on " + socketPath + ": " + std::strerror(errno);
            if (fd >= 0)
                close(fd);
            fd = -1;
            return false;
        }
        path = socketPath;
        return true;
    }

    void addPollFds(std::vector<pollfd> &fds) const
    {
        if (fd < 0)
            return;
        fds.push_back(pollfd{fd, POLLIN, 0});
        for (const Client &client : clients)
            fds.push_back(pollfd{client.fd, POLLIN, 0});
    }

    // Handles the listener's and clients' events, which addPollFds put from `first` on.
    void service(const std::vector<pollfd> &fds, std::size_t first, InstrumentImage &image)
    {
        if (fd < 0)
            return;
        std::vector<Client> kept;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client &client = clients[i];
            if (fds[first + 1 + i].revents == 0 || serve(client, image)) {
                kept.push_back(client);
            } else {
                close(client.fd);
            }
        }
        clients.swap(kept);
        if (fds[first].revents & POLLIN) {
            const int accepted = accept4(fd, 0, 0, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (accepted >= 0)
                clients.push_back(Client{accepted, LineReader()});
        }
    }

private:
    struct Client {
        int fd;
        LineReader lines;
    };

    // Reads what the client sent and answers each whole line; false once it has gone.
    static bool serve(Client &client, InstrumentImage &image)
    {
        char buffer[1024];
        const ssize_t n = read(client.fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (n > 0)
            client.lines.add(buffer, static_cast<std::size_t>(n));
        std::string line;
        while (client.lines.next(line)) {
            const std::string answer = runControlCommand(line, image);
            if (!writeAll(client.fd, answer.data(), answer.size()))
                return false;
        }
        return true;
    }

    int fd;
    std::string path;
    std::vector<Client> clients;
};

// Hands one chunk to the plug-in and sends back whatever it replied (on the console, portFd is
// -1 and the printed exchange is all there is). A reply the channel will not take (a master
// that never reads) is dropped with a warning; serving goes on.
void dispatch(HostSession &session, const HostOptions &options, TrafficLog &log, int portFd,
              const std::string &chunk, Clock::time_point lastByte)
{
    log.received(chunk.data(), chunk.size());
    const Exchange exchange =
        session.handle(QByteArray(chunk.data(), static_cast<int>(chunk.size())));
    bool sent = true;
    if (exchange.replied) {
        if (portFd >= 0)
            sent = writeAll(portFd, exchange.reply.data(), exchange.reply.size());
        const long turnaround = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - lastByte).count());
        if (sent)
            log.sent(exchange.reply, turnaround);
    }
    if (!options.quiet)
        print(describeExchange(exchange));
    if (!sent)
        std::fprintf(stderr, "tesmora-host: reply dropped: the channel does not take data\n");
}

} // namespace

bool installStopSignals(std::string &error)
{
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, 0);
    sigaction(SIGTERM, &action, 0);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

int serveConsole(HostSession &session, const HostOptions &options, TrafficLog &log)
{
    LineReader lines;
    bool input = true;
    while (input) {
        pollfd fds[2] = {
            {stopPipe[0],  POLLIN, 0},
            {STDIN_FILENO, POLLIN, 0}
        };
        if (poll(fds, 2, -1) < 0) {
            if (pollFailed())
                return 1;
            continue;
        }
        if (stopRequested(fds[0]))
            return 0;
        if (fds[1].revents == 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            input = false;
        else
            lines.add(buffer, static_cast<std::size_t>(n));

        const Clock::time_point arrived = Clock::now();
        std::string line;
        while (lines.next(line) || (!input && lines.rest(line)))
            dispatch(session, options, log, -1, line + "\r\n", arrived);
    }
    return 0;
}

int servePort(HostSession &session, const HostOptions &options, TrafficLog &log, int portFd)
{
    ControlSocket control;
    std::string error;
    if (!options.control.empty() && !control.listenAt(options.control, error)) {
        std::fprintf(stderr, "tesmora-host: %s\n", error.c_str());
        return 2;
    }
    const std::chrono::microseconds gap(chunkGapMicros(options));
    bool stdinOpen = true;
    LineReader commands;
    std::string chunk;
    Clock::time_point lastByte;

    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back(pollfd{stopPipe[0], POLLIN, 0});
        fds.push_back(pollfd{portFd, POLLIN, 0});
        fds.push_back(pollfd{stdinOpen ? STDIN_FILENO : -1, POLLIN, 0});
        control.addPollFds(fds);

        timespec wait = {0, 0};
        timespec *timeout = 0;
        if (!chunk.empty()) {
            const Clock::duration left = lastByte + gap - Clock::now();
            const long long nanos =
                left.count() > 0
                    ? static_cast<long long>(
                          std::chrono::duration_cast<std::chrono::nanoseconds>(left).count())
                    : 0;
            wait.tv_sec = static_cast<time_t>(nanos / 1000000000);
            wait.tv_nsec = static_cast<long>(nanos % 1000000000);
            timeout = &wait;
        }
        if (ppoll(fds.data(), fds.size(), timeout, 0) < 0) {
            if (pollFailed())
                return 1;
            continue;
        }
        if (stopRequested(fds[0]))
            return 0;

        // A serial port in polling mode reads 0 when it has nothing more, so only an error or
        // a hang-up tells that the channel has gone.
        const short portEvents = fds[1].revents;
        if (portEvents & POLLIN) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(portFd, buffer, sizeof buffer)) > 0) {
                lastByte = Clock::now();
                chunk.append(buffer, static_cast<std::size_t>(n));
                if (chunk.size() >= maxChunkSize) {
                    dispatch(session, options, log, portFd, chunk, lastByte);
                    chunk.clear();
                }
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                std::fprintf(stderr, "tesmora-host: the serial channel has gone (%s)\n",
                             std::strerror(errno));
                return 1;
            }
        }
        if (portEvents & (POLLERR | POLLHUP | POLLNVAL)) {
            std::fprintf(stderr, "tesmora-host: the serial channel has gone (hang-up)\n");
            return 1;
        }

        if (!chunk.empty() && Clock::now() - lastByte >= gap) {
            dispatch(session, options, log, portFd, chunk, lastByte);
            chunk.clear();
        }

        if (fds[2].revents) {
            char buffer[1024];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0)
                commands.add(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                stdinOpen = false; // keep serving without a console
            std::string line;
            while (commands.next(line))
                print(runControlCommand(line, session.image()));
        }
        control.service(fds, 3, session.image());
    }
}
