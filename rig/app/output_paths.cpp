/*
 * Flattens the options into a list of key and path pairs, then looks for two entries that lead to
 * the same file. Each path is first turned into an identity, by asking the system about the file
 * and its folder, and the identities are then compared pair by pair. Nothing is created or opened
 * here, so the answer holds for the file system as it stood at the call.
 */
#include "app/output_paths.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

// clang-format off
// The rig's own files, by option.
const struct {
    const char *key;
    std::string HostOptions::*path;
} rigPaths[] = {
    {"--rig",     &HostOptions::rig    },
    {"--record",  &HostOptions::record },
    {"--control", &HostOptions::control},
};

// Each instrument's, by its key.
const struct {
    const char *key;
    std::string InstrumentOptions::*path;
} instrumentPaths[] = {
    {"log=",    &InstrumentOptions::log   },
    {"link=",   &InstrumentOptions::link  },
    {"serial=", &InstrumentOptions::device},
};
// clang-format on

// What tells two files apart: the device and inode of one that exists (not on Windows, whose
// stat gives no inode), else its path made absolute with its folder's links resolved.
struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;

    // Inodes count only when both files exist; if either is missing, its zeros mean nothing and
    // the resolved paths decide.
    bool operator==(const Identity &other) const
    {
        return exists && other.exists ? device == other.device && inode == other.inode
                                      : resolved == other.resolved;
    }
};

// Resolves the folder alone, since realpath fails on a file not yet created: in /tmp, "a.log" and
// "./a.log" both give "/tmp/a.log".
std::string resolvedPath(const std::string &path)
{
    const std::string::size_type slash = path.find_last_of("/\\");
    // Keeps the slash, so "/a.log" has the folder "/" and not an empty one.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
#ifdef _WIN32
    char *full = _fullpath(nullptr, folder.c_str(), 0);
#else
    char *full = realpath(folder.c_str(), nullptr);
#endif
    if (!full)
        return path; // a folder that is not there: the path as given
    const std::string resolved = std::string(full) + "/" + name;
    // Both calls allocate the buffer when given null, so it is freed here once copied.
    std::free(full);
    return resolved;
}

Identity identityOf(const std::string &path)
{
    Identity identity;
    identity.resolved = resolvedPath(path);
#ifndef _WIN32
    struct stat info;
    // stat follows links, so a symbolic or hard link matches its target.
    if (stat(path.c_str(), &info) == 0) {
        identity.exists = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
#endif
    return identity;
}

} // namespace

std::vector<OutputPath> outputPaths(const HostOptions &options)
{
    std::vector<OutputPath> paths;
    // Unset paths must stay out: two empty ones would resolve alike and clash.
    for (const auto &row : rigPaths)
        if (!(options.*row.path).empty())
            paths.push_back({row.key, options.*row.path});
    for (const InstrumentOptions &instrument : options.instruments)
        for (const auto &row : instrumentPaths)
            if (!(instrument.*row.path).empty())
                paths.push_back(
                    {std::string(row.key) + " of " + instrument.name, instrument.*row.path});
    return paths;
}

bool outputsApart(const std::vector<OutputPath> &paths, std::string &error)
{
    std::vector<Identity> identities;
    for (const OutputPath &output : paths)
        identities.push_back(identityOf(output.path));
    // With j below i each pair is met once, and the earlier entry is named first.
    for (std::size_t i = 0; i < paths.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (identities[i] == identities[j]) {
                error = paths[j].key + " and " + paths[i].key + " name one file, " + paths[i].path +
                        ": give each its own";
                return false;
            }
    return true;
}
