// A file the rig writes as it runs (a recording, a traffic log): line by line, each flushed at
// once. It stops at its first write error or when it would grow past its bound, says so once
// on stderr, and remembers that something was lost, for the exit status.
#ifndef TESMORA_OUTPUT_FILE_H
#define TESMORA_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace output_limits {

// A recording or a traffic log stops before this size.
const std::uint64_t maxFileBytes = 1ULL << 30;

} // namespace output_limits

// What is said once a file stops: "recording PATH: WHY; nothing more is written to it".
std::string outputStopped(const char *what, const std::string &path, const std::string &why);

class OutputFile
{
public:
    // `what` names the file in messages: "recording", "log".
    explicit OutputFile(const char *what, std::uint64_t maxBytes = output_limits::maxFileBytes)
        : kind(what), bound(maxBytes)
    {}
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Opens `path` with fopen's `mode` ("wb", "ab": the same bytes on every platform); false with
    // the system's reason.
    bool open(const std::string &path, const char *mode, std::string &reason);
    bool isOpen() const { return file != nullptr; }
    // Writes `line` (with its line end) whole, or stops the file.
    void write(const std::string &line);
    // Whether a line could not be written.
    bool lost() const { return stopped; }

private:
    void stop(const std::string &why);

    const char *kind;
    std::uint64_t bound;
    std::string path;
    std::FILE *file = nullptr;
    std::uint64_t written = 0;
    bool stopped = false;
};

#endif
