/*
 * Supplies the POSIX file name and wording that the option help shows.
 */
#include "app/host_platform.h"

const HostPlatform hostPlatform = {
    "Tesmora_Slave.so",
    "also take control commands on a Unix socket at PATH",
    "",
};
