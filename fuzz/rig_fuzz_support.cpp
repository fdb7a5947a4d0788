/*
 * Cuts an input into lines or holds it in one in-memory file reused for the whole process, and
 * aborts on a finding.
 */
#include "rig_fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

std::vector<std::string> inputLines(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> lines;
    const char *text = reinterpret_cast<const char *>(data);
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (text[i] == '\n') {
            lines.emplace_back(text + start, i - start);
            start = i + 1;
        }
    // An LF at the very end adds no empty line: "a\n\nb" gives "a", "" and "b", but "a\n" only
    // "a".
    if (start < size)
        lines.emplace_back(text + start, size - start);
    return lines;
}

const std::string &inputFile(const std::uint8_t *data, std::size_t size)
{
    // In memory, so that a long run wears out no disk.
    static const int fd = memfd_create("fuzz-input", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Emptied first, or a shorter input would keep the tail of a longer one before it.
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        finding("cannot write the input file");
    return path;
}

void finding(const std::string &what)
{
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}
