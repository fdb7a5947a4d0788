// The master program of one campaign case: a child process in a process group of its own, its
// stdout and stderr read line by line on the case's loop, its end noticed on a timer.
#ifndef TESMORA_MASTER_PROCESS_H
#define TESMORA_MASTER_PROCESS_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <functional>
#include <string>
#include <vector>

class MasterProcess
{
public:
    // A line the master wrote: its stream ("stdout" or "stderr") and its text.
    typedef std::function<void(const char *stream, const std::string &text)> LineSink;
    // The master has ended by itself: its status as a shell tells it ("status 1", "signal 9").
    typedef std::function<void(const std::string &status)> EndSink;

    MasterProcess(boost::asio::io_context &io, LineSink lines, EndSink ended);
    ~MasterProcess();
    MasterProcess(const MasterProcess &) = delete;
    MasterProcess &operator=(const MasterProcess &) = delete;

    // Starts `words` (the program looked up on PATH) in `folder` (empty: this process's);
    // false with the reason.
    bool start(const std::vector<std::string> &words, const std::string &folder,
               std::string &error);
    // Ends it (SIGTERM to its group, SIGKILL after a grace period) and waits for it. Its end is
    // then not told.
    void stop();

    // Everything it wrote on each stream so far, up to a bound.
    const std::string &output(int stream) const { return kept[stream]; }

private:
    struct Stream {
        explicit Stream(boost::asio::io_context &io) : pipe(io) {}
        boost::asio::posix::stream_descriptor pipe;
        std::array<char, 4096> buffer;
        std::string partial;
        bool open = false;
    };
    void read(int stream);
    // The `size` bytes just read into the stream's buffer, told a whole line at a time.
    void take(int stream, std::size_t size);
    void line(int stream, const std::string &text);
    void watch();
    void reap(int status);

    LineSink lines;
    EndSink ended;
    Stream streams[2];
    std::string kept[2];
    boost::asio::steady_timer watcher;
    int pid = -1;
    bool stopping = false;
};

#endif
