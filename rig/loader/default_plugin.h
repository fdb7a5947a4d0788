// The plug-in tesmora-host loads when --plugin names none.
#ifndef TESMORA_DEFAULT_PLUGIN_H
#define TESMORA_DEFAULT_PLUGIN_H

#include <string>

// The plug-in beside this executable (a build tree, the Windows archive); failing that, where
// cmake --install puts it relative to the executable (bin/../LIBDIR/tesmora-host), so an
// installed tree works wherever it is moved. The path beside the executable when neither exists.
std::string defaultPluginPath();

#endif
