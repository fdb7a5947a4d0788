// The plug-in tesmora-host loads when --plugin names none.
#ifndef TESMORA_DEFAULT_PLUGIN_H
#define TESMORA_DEFAULT_PLUGIN_H

#include <string>

// The plug-in beside this executable (a build tree, the Windows archive); failing that, where
// cmake --install puts it relative to the executable (bin/../LIBDIR/tesmora-host), so an
// installed tree works wherever it is moved. Which of the two is named when the plug-in is
// missing follows the layout: the installed one wherever its folder is there.
std::string defaultPluginPath();

#endif
