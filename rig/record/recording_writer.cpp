#include "record/recording_writer.h"

#include "core/diagnostics.h"
#include "record/output_file.h"

#include <cerrno>
#include <cstring>

RecordingWriter::RecordingWriter(std::uint64_t maxBytes, std::size_t queueBytes)
    : bound(maxBytes), queueLimit(queueBytes)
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
    file = std::fopen(name.c_str(), "w");
    if (!file) {
        reason = std::strerror(errno);
        return false;
    }
    path = name;
    writer = std::thread(&RecordingWriter::run, this);
    return true;
}

void RecordingWriter::write(const std::string &line)
{
    if (!file || stopped)
        return;
    if (accepted + line.size() > bound) {
        stop("reached its bound of " + std::to_string(bound) + " bytes");
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    checkFailure(lock);
    if (stopped)
        return;
    changed.wait(lock, [this] { return queue.size() < queueLimit; });
    const bool idle = queue.empty() && !writing;
    queue += line;
    accepted += line.size();
    lock.unlock();
    // A writer at work takes the queue when its write is done, unwoken.
    if (idle)
        changed.notify_all();
}

void RecordingWriter::flush()
{
    if (!file)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return queue.empty() && !writing; });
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
    const std::string why = failure;
    lock.unlock();
    stop(why);
    lock.lock();
}

void RecordingWriter::stop(const std::string &why)
{
    diagnose(outputStopped("recording", path, why));
    stopped = true;
}

void RecordingWriter::run()
{
    std::string taken;
    bool failed = false; // what follows a failed write is taken and dropped
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !queue.empty() || ending; });
        if (queue.empty())
            return;
        taken.swap(queue);
        writing = true;
        lock.unlock();
        errno = 0;
        const bool written = !failed &&
                             std::fwrite(taken.data(), 1, taken.size(), file) == taken.size() &&
                             std::fflush(file) == 0;
        const int error = errno;
        taken.clear();
        lock.lock();
        writing = false;
        if (!written && !failed)
            failure = std::strerror(error != 0 ? error : EIO);
        failed = failed || !written;
        changed.notify_all();
    }
}
