// What tesmora-host's command line says differently on each platform, as data: one definition
// in host_platform_posix.cpp, one in host_platform_windows.cpp, the build taking its own.
#ifndef TESMORA_HOST_PLATFORM_H
#define TESMORA_HOST_PLATFORM_H

struct HostPlatform {
    const char *pluginFile;  // the plug-in tesmora-host loads from beside itself
    const char *controlHelp; // what --control listens on
    // The help's remark on --pty and --link where there are no pseudo-terminals
    // (pseudoTerminalsAvailable, line/serial_port.h).
    const char *noPseudoTerminals;
};

extern const HostPlatform hostPlatform;

#endif
