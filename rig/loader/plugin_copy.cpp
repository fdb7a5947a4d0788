#include "loader/plugin_copy.h"

#include <cerrno>
#include <climits>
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
    std::ofstream target(copy.c_str(), std::ios::binary);
    const bool copied = source && target << source.rdbuf() && target.flush();
    target.close();
    const bool loaded = copied && library.load(copy, error);
    if (!copied)
        error = "cannot copy " + path;
    else if (!loaded)
        error = path + " (a private copy): " + error;
    unlink(copy.c_str());
    rmdir(folder.c_str());
    return loaded;
}

std::string pluginBesideExecutable()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "Tesmora_Slave.so";
    std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + "Tesmora_Slave.so";
}
