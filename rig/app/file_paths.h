// Paths a file gives (a rig file's scenario, record, log, link, ...), read from that file's
// folder rather than the working directory.
#ifndef TESMORA_FILE_PATHS_H
#define TESMORA_FILE_PATHS_H

#include <string>

// Whether something is at `path`.
bool fileExists(const std::string &path);

// The folder part of `file`, its last separator kept ("conf/rig.yaml": "conf/"); "" for none.
std::string folderOf(const std::string &file);

// `path` as the file in `folder` means it: itself when absolute, else inside `folder`. A
// relative path found only from the working directory, as one was read before, stays as it is
// and `warning` (else left empty) says so.
std::string pathInFolder(const std::string &folder, const std::string &path, std::string &warning);

#endif
