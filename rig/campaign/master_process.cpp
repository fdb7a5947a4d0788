/*
 * Runs the master as a child process, passes on its output line by line, and tells when it ends by
 * itself. start launches it with a pipe for each output stream; reads on the loop cut the bytes
 * into lines, and a timer asks regularly whether it has exited. An exit found by the timer goes to
 * reap, which drains the pipes before it reports; stop ends the process without a report. pid is
 * positive only while there is a child left to wait for, and both ways out set it back to -1.
 */
#include "campaign/master_process.h"

#include <boost/asio/read.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

const char *const streamNames[2] = {"stdout", "stderr"};
// Tested before a line is added, so the last kept line may pass it; later lines still reach the
// line sink.
const std::size_t keptBytes = 1 << 20; // of each stream
const auto watchEvery = std::chrono::milliseconds(20);
const auto graceAfterTerm = std::chrono::seconds(2);

// Expects a status from waitpid of an ended process: "status 3" for an exit, "signal 9 (Killed)"
// for a kill.
std::string statusWords(int status)
{
    if (WIFEXITED(status))
        return "status " + std::to_string(WEXITSTATUS(status));
    return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
}

} // namespace

MasterProcess::MasterProcess(boost::asio::io_context &io, LineSink lineSink, EndSink endSink)
    : lines(std::move(lineSink)), ended(std::move(endSink)), streams{Stream(io), Stream(io)},
      watcher(io)
{}

MasterProcess::~MasterProcess()
{
    stop();
}

bool MasterProcess::start(const std::vector<std::string> &words, const std::string &folder,
                          std::string &error)
{
    int pipes[2][2];
    // Close-on-exec keeps these ends out of other masters, which cases in other threads may be
    // starting at the same moment.
    for (auto &ends : pipes)
        if (pipe2(ends, O_CLOEXEC) != 0) {
            error = std::string("cannot make a pipe for the master: ") + std::strerror(errno);
            return false;
        }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in their order, so the pipes must become 1 and 2 before everything from 3
    // up is closed.
    posix_spawn_file_actions_adddup2(&actions, pipes[0][1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], 2);
    // Nothing of the rig's: a pseudo-terminal's side held open in the master would outlive an
    // unplug.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Changes the folder in the child alone; the campaign's own is shared by its threads.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, and the signals as a program started from a shell has them (the
    // campaign blocks its stop signals and ignores SIGPIPE).
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE})
        sigaddset(&defaults, signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the master the leader of a new group numbered by its pid, which lets stop
    // signal it with -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    std::vector<char *> argv;
    // The pointers lead into `words`, which must stay unchanged until the spawn returns.
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    // The error number is returned, not left in errno.
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int s = 0; s < 2; ++s) {
        // The parent's copy of the writing end must go, or the reading end would not come to its
        // end when the master exits.
        close(pipes[s][1]);
        if (failed) {
            close(pipes[s][0]);
            continue;
        }
        streams[s].pipe.assign(pipes[s][0]);
        streams[s].open = true;
        read(s);
    }
    if (failed) {
        pid = -1;
        error = "cannot start the master \"" + words[0] + "\": " + std::strerror(failed);
        return false;
    }
    watch();
    return true;
}

void MasterProcess::read(int s)
{
    streams[s].pipe.async_read_some(
        boost::asio::buffer(streams[s].buffer),
        [this, s](const boost::system::error_code &failure, std::size_t size) {
            Stream &stream = streams[s];
            if (failure) {
                // The end of the stream arrives as a failure too; a last line without a newline is
                // still passed on.
                if (!stream.partial.empty())
                    line(s, stream.partial);
                stream.partial.clear();
                stream.open = false;
                return;
            }
            take(s, size);
            read(s);
        });
}

// A line may arrive in pieces: "ab\r\ncd" passes on "ab" and keeps "cd" until its newline comes.
void MasterProcess::take(int s, std::size_t size)
{
    std::string &partial = streams[s].partial;
    partial.append(streams[s].buffer.data(), size);
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
        std::string text = partial.substr(0, end);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        line(s, text);
        partial.erase(0, end + 1);
    }
}

void MasterProcess::line(int s, const std::string &text)
{
    if (kept[s].size() < keptBytes)
        kept[s] += text + "\n";
    lines(streamNames[s], text);
}

void MasterProcess::watch()
{
    watcher.expires_after(watchEvery);
    // WNOHANG keeps the loop from blocking; while the master runs, the timer is set again.
    watcher.async_wait([this](const boost::system::error_code &failure) {
        if (failure || pid < 0)
            return;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            reap(status);
        else
            watch();
    });
}

void MasterProcess::reap(int status)
{
    // The process has been waited for and its number may be used again, so stop must no longer
    // signal it.
    pid = -1;
    // What it wrote last is read before its end is told, as its evidence.
    for (int s = 0; s < 2; ++s) {
        if (!streams[s].open)
            continue;
        boost::system::error_code failure;
        // Without blocking, the loop ends once the pipe is empty, even if a child of the master
        // still holds the writing end.
        streams[s].pipe.non_blocking(true, failure);
        for (;;) {
            const std::size_t size =
                streams[s].pipe.read_some(boost::asio::buffer(streams[s].buffer), failure);
            if (failure)
                break;
            take(s, size);
        }
    }
    if (!stopping)
        ended(statusWords(status));
}

// Blocks the calling thread until the master is gone: SIGTERM first, then SIGKILL after the two
// seconds of grace. A second call, as from the destructor, finds no pid and signals nothing.
void MasterProcess::stop()
{
    stopping = true;
    watcher.cancel();
    if (pid > 0) {
        // The negative pid reaches the whole group, so programs the master started are told as
        // well.
        kill(-pid, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + graceAfterTerm;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(-pid, SIGKILL);
                // SIGKILL cannot be caught, so this wait may block; it also keeps the master from
                // being left a zombie.
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid = -1;
    }
    for (Stream &stream : streams) {
        boost::system::error_code ignored;
        stream.pipe.close(ignored);
        stream.open = false;
    }
}
