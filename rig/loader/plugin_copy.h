// A load of the plug-in of its own. The library holds one instance per load, and loading one
// path twice gives the same load, so each instrument of a rig loads a private copy.
#ifndef TESMORA_PLUGIN_COPY_H
#define TESMORA_PLUGIN_COPY_H

#include "loader/plugin_library.h"

#include <string>

// Copies `path` into a file of its own in the temporary folder, loads the copy and removes the
// file again (the load keeps the mapping; on Windows the copy goes at exit). On POSIX systems
// the copy holds only what the dynamic loader maps, not an unstripped build's debugging
// information. False with the reason.
bool loadPrivateCopy(PluginLibrary &library, const std::string &path, std::string &error);

// Tesmora_Slave.so (Tesmora_Slave.dll on Windows) in the folder of this executable: the
// plug-in loaded by default.
std::string pluginBesideExecutable();

#endif
