// The file of a recording, written by a thread of its own so that the loop neither formats
// nor waits on the disk: the loop hands a copy of each event to a bounded queue, and the writer
// takes all that is queued and writes them as lines of JSON in one write, 2 ms after its write
// before (at once when it was idle), so an event is in the file within 2 ms and the time of a
// write (flush() waits for it, and does not wait the 2 ms). Only a loop that queues faster than the
// writer keeps up waits, at `queueEvents` queued, so that nothing is lost. The file stops at its
// first write error or before a line would grow it past its bound, which the loop says once on
// stderr (in the next write or flush after it) and remembers, for the exit status.
#ifndef TESMORA_RECORDING_WRITER_H
#define TESMORA_RECORDING_WRITER_H

#include "events/rig_event.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecordingWriter
{
public:
    RecordingWriter(std::uint64_t maxBytes, std::size_t queueEvents);
    // Writes what is queued, then ends the writer.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // Creates or truncates `path` and starts the writer; false with the system's reason.
    bool open(const std::string &path, std::string &reason);
    // Open and not stopped: an event written now would reach the file.
    bool taking() const { return file && !stopped; }
    // Queues `event` for the file, or says why the file stopped.
    void write(const RigEvent &event);
    // Returns once every event queued so far is in the file.
    void flush();
    // Whether an event could not be written; flushes first.
    bool lost();

private:
    void run();
    // Formats the first `count` of `taken` into `text` up to the bound; false at the bound.
    bool format(const std::vector<RigEvent> &taken, std::size_t count, std::string &text);
    // On the loop: the writer's failure, said once.
    void checkFailure(std::unique_lock<std::mutex> &lock);

    const std::uint64_t bound;
    const std::size_t queueLimit;
    std::string path;
    std::FILE *file = nullptr;
    bool stopped = false; // on the loop: nothing more is taken

    std::mutex mutex; // guards what follows
    std::condition_variable changed;
    // The first `queued` are the events not yet taken by the writer; the rest, and those of
    // the writer's taken batch, keep their storage, so that a copy into them allocates nothing
    // once they have held events as large.
    std::vector<RigEvent> queue;
    std::size_t queued = 0;
    bool writing = false; // the writer has taken events it has not written yet
    bool ending = false;
    bool sleeping = false; // the writer waits for the next event, which wakes it
    bool hurry = false;    // a flush waits: no collecting
    std::string failure;   // the writer's reason to stop, for the loop to tell

    std::uint64_t written = 0; // on the writer: bytes in the file
    std::thread writer;
};

#endif
