// What the rig's fuzz targets share: the input as lines, and as a file for the parsers that
// read one by path.
#ifndef TESMORA_RIG_FUZZ_SUPPORT_H
#define TESMORA_RIG_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The input split at each LF (a last line without one included).
std::vector<std::string> inputLines(const std::uint8_t *data, std::size_t size);

// The input as the content of one file, rewritten for each input: its path.
const std::string &inputFile(const std::uint8_t *data, std::size_t size);

// Aborts, so that libFuzzer keeps the input, with `what` on stderr.
[[noreturn]] void finding(const std::string &what);

#endif
