#include "loader/default_plugin.h"

#include "loader/plugin_copy.h"

#include <fstream>

std::string defaultPluginPath()
{
    const std::string beside = pluginBesideExecutable();
    if (std::ifstream(beside.c_str()).good())
        return beside;
    const std::string::size_type slash = beside.find_last_of("/\\") + 1;
    // TESMORA_INSTALLED_PLUGIN_FOLDER: the plug-in's install folder relative to the executable's.
    const std::string installed =
        beside.substr(0, slash) + TESMORA_INSTALLED_PLUGIN_FOLDER "/" + beside.substr(slash);
    return std::ifstream(installed.c_str()).good() ? installed : beside;
}
