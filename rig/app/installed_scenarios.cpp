#include "app/installed_scenarios.h"

#include "app/file_paths.h"
#include "loader/plugin_copy.h"

std::string installedScenario(const std::string &name)
{
    if (name.empty() || name.find_first_of("/\\") != std::string::npos)
        return std::string();
    // The executable's folder, as the plug-in beside it names it.
    const std::string here = folderOf(pluginBesideExecutable());
    // TESMORA_INSTALLED_SCENARIO_FOLDER: the scenarios' install folder relative to the
    // executable's.
    for (const std::string &folder :
         {here + "scenarios/", here + TESMORA_INSTALLED_SCENARIO_FOLDER "/"})
        for (const std::string &file : {folder + name, folder + name + ".yaml"})
            if (fileExists(file))
                return file;
    return std::string();
}

std::string findScenario(const std::string &given)
{
    if (fileExists(given))
        return given;
    const std::string installed = installedScenario(given);
    return installed.empty() ? given : installed;
}
