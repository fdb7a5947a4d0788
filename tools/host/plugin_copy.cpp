/*
 * Copies the plug-in into a fresh temporary folder and loads it from there, so the loader sees a
 * file distinct from the original; the copy is flushed and closed before loading.
 */
#include "plugin_copy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

bool loadPrivateCopy(PluginLibrary &library, const std::string &path, std::string &error)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tesmora-plugin-XXXXXX";
    if (!mkdtemp(&folder[0])) {
        error = "cannot make a folder for a copy of " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string copy = folder + "/" + path.substr(path.rfind('/') + 1);
    std::ifstream source(path.c_str(), std::ios::binary);
    bool copied = false;
    if (source) {
        std::ofstream target(copy.c_str(), std::ios::binary);
        target << source.rdbuf();
        copied = static_cast<bool>(target.flush());
    }
    const bool loaded = copied && library.load(copy, error);
    if (!copied)
        error = "cannot copy " + path;
    // Runs on success and failure alike; a library already mapped stays usable after its file name
    // is removed.
    unlink(copy.c_str());
    rmdir(folder.c_str());
    return loaded;
}
