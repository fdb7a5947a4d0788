/*
 * Supplies the Windows file name and wording that the option help shows.
 */
#include "app/host_platform.h"

const HostPlatform hostPlatform = {
    "Tesmora_Slave.dll",
    "also take control commands on a loopback TCP port; PATH gets its address and token",
    " (not on Windows)",
};
