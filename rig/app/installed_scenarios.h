// --scenario NAME: a scenario file at that path, else one of the example scenarios that come
// with tesmora-host, by name with or without ".yaml" (--scenario warm-up).
#ifndef TESMORA_INSTALLED_SCENARIOS_H
#define TESMORA_INSTALLED_SCENARIOS_H

#include <string>

// The installed scenario `name` names (a name without a folder): in scenarios/ beside this
// executable (a build tree, the Windows archive), else where cmake --install puts them relative
// to it (bin/../share/tesmora-host/scenarios), so that a moved tree still finds them; "" if none.
std::string installedScenario(const std::string &name);

// `given` when a file is there, else the installed scenario of that name, else `given` (whose
// error then names it).
std::string findScenario(const std::string &given);

#endif
