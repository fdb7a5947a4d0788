// The file of a recording, written by a thread of its own so that the loop never waits on the
// disk: the loop hands each line to a bounded queue, and the writer takes all that is queued
// in one write as soon as it is free, so a line is in the file within the time of the write
// before it (a millisecond or so; flush() waits for it). Only a loop that queues faster than
// the disk takes waits, at `queueBytes` queued, so that nothing is lost. The file stops at its
// first write error or before it would grow past its bound, which the loop says once on
// stderr (in the next write or flush after it) and remembers, for the exit status.
#ifndef TESMORA_RECORDING_WRITER_H
#define TESMORA_RECORDING_WRITER_H

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

class RecordingWriter
{
public:
    RecordingWriter(std::uint64_t maxBytes, std::size_t queueBytes);
    // Writes what is queued, then ends the writer.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // Creates or truncates `path` and starts the writer; false with the system's reason.
    bool open(const std::string &path, std::string &reason);
    // Open and not stopped: a line written now would reach the file.
    bool taking() const { return file && !stopped; }
    // Queues `line` (with its line end) whole, or stops the file.
    void write(const std::string &line);
    // Returns once every line queued so far is in the file.
    void flush();
    // Whether a line could not be written.
    bool lost();

private:
    void run();
    // On the loop: the writer's failure, said once.
    void checkFailure(std::unique_lock<std::mutex> &lock);
    void stop(const std::string &why);

    const std::uint64_t bound;
    const std::size_t queueLimit;
    std::string path;
    std::FILE *file = nullptr;
    std::uint64_t accepted = 0; // bytes taken for the file, queued or written
    bool stopped = false;       // on the loop: nothing more is taken

    std::mutex mutex; // guards what follows
    std::condition_variable changed;
    std::string queue;    // lines not yet taken by the writer
    bool writing = false; // the writer has taken lines it has not written yet
    bool ending = false;
    std::string failure; // the writer's error, for the loop to tell
    std::thread writer;
};

#endif
