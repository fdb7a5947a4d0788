#include "loader/default_plugin.h"

#include "loader/native_path.h"
#include "loader/plugin_copy.h"

std::string defaultPluginPath()
{
    const std::string beside = pluginBesideExecutable();
    if (pathExists(beside))
        return beside;
    const std::string::size_type slash = beside.find_last_of("/\\") + 1;
    // TESMORA_INSTALLED_PLUGIN_FOLDER: the plug-in's install folder relative to the executable's.
    const std::string folder = beside.substr(0, slash) + TESMORA_INSTALLED_PLUGIN_FOLDER;
    return pathExists(folder) ? folder + "/" + beside.substr(slash) : beside;
}
