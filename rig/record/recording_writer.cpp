#include "record/recording_writer.h"

#include "core/diagnostics.h"
#include "loader/native_path.h"
#include "record/event_json.h"
#include "record/output_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// How long the writer collects events after a write before it writes again: the most a line
// waits beyond the write before it.
const std::chrono::milliseconds collectFor(2);

} // namespace

RecordingWriter::RecordingWriter(std::uint64_t maxBytes, std::size_t queueEvents)
    : bound(maxBytes), queueLimit(queueEvents)
{}

RecordingWriter::~RecordingWriter()
{
    if (!writer.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    changed.notify_all();
    writer.join();
    std::fclose(file);
}

bool RecordingWriter::open(const std::string &name, std::string &reason)
{
    // Binary: lines end in LF on every platform.
    file = openFile(name, "wb");
    if (!file) {
        reason = std::strerror(errno);
        return false;
    }
    path = name;
    writer = std::thread(&RecordingWriter::run, this);
    return true;
}

void RecordingWriter::write(const RigEvent &event)
{
    if (!taking())
        return;
    std::unique_lock<std::mutex> lock(mutex);
    checkFailure(lock);
    if (stopped)
        return;
    if (queued >= queueLimit) { // the writer has fallen behind: no collecting
        hurry = true;
        changed.notify_all();
        changed.wait(lock, [this] { return queued < queueLimit; });
    }
    if (queued < queue.size())
        queue[queued] = event;
    else
        queue.push_back(event);
    ++queued;
    // A writer at work or collecting takes the queue when it is done, unwoken.
    const bool wake = sleeping;
    sleeping = false;
    lock.unlock();
    if (wake)
        changed.notify_all();
}

void RecordingWriter::flush()
{
    if (!file)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    hurry = true;
    changed.notify_all();
    changed.wait(lock, [this] { return queued == 0 && !writing; });
    checkFailure(lock);
}

bool RecordingWriter::lost()
{
    flush();
    return stopped;
}

void RecordingWriter::checkFailure(std::unique_lock<std::mutex> &lock)
{
    if (failure.empty() || stopped)
        return;
    stopped = true;
    const std::string why = failure;
    lock.unlock();
    diagnose(outputStopped("recording", path, why));
    lock.lock();
}

bool RecordingWriter::format(const std::vector<RigEvent> &taken, std::size_t count,
                             std::string &text)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::string line = eventToJson(taken[i]) + "\n";
        if (written + text.size() + line.size() > bound)
            return false;
        text += line;
    }
    return true;
}

void RecordingWriter::run()
{
    std::vector<RigEvent> taken;
    std::string text;
    bool failed = false; // what follows a failure is taken and dropped
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // After a write it collects for a while, so that a busy loop never has to wake it;
        // then, with nothing come, it sleeps until the next event wakes it.
        changed.wait_for(lock, collectFor, [this] { return hurry || ending; });
        if (queued == 0) {
            sleeping = true;
            changed.wait(lock, [this] { return queued > 0 || hurry || ending; });
            sleeping = false;
        }
        hurry = false;
        if (queued == 0) {
            if (ending)
                return;
            changed.notify_all(); // a flush of nothing
            continue;
        }
        taken.swap(queue);
        const std::size_t count = queued;
        queued = 0;
        writing = true;
        lock.unlock();
        std::string why;
        if (!failed) {
            if (!format(taken, count, text))
                why = "reached its bound of " + std::to_string(bound) + " bytes";
            errno = 0;
            if (std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
                std::fflush(file) != 0)
                why = std::strerror(errno != 0 ? errno : EIO);
            else
                written += text.size();
        }
        text.clear();
        lock.lock();
        writing = false;
        if (!why.empty()) {
            failure = why;
            failed = true;
        }
        changed.notify_all();
    }
}
