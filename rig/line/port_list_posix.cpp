#include "line/port_list.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

namespace {

// The entries of `folder` whose names start with `prefix`, as full paths, sorted.
std::vector<std::string> entries(const std::string &folder, const char *prefix)
{
    std::vector<std::string> found;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return found;
    while (const dirent *entry = readdir(dir))
        if (std::strncmp(entry->d_name, prefix, std::strlen(prefix)) == 0 &&
            std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            found.push_back(folder + "/" + entry->d_name);
    closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

// The kernel makes a ttyS node for every UART slot it reserves; only those whose device is not
// the platform's placeholder are ports (a PC's own UARTs sit on pnp, adapters on usb).
bool hasRealDevice(const std::string &device)
{
    const std::string name = device.substr(device.rfind('/') + 1);
    char subsystem[PATH_MAX];
    const std::string link = "/sys/class/tty/" + name + "/device/subsystem";
    if (!realpath(link.c_str(), subsystem))
        return false;
    const std::string resolved = subsystem;
    return resolved.substr(resolved.rfind('/') + 1) != "platform";
}

} // namespace

std::vector<std::string> listSerialPorts()
{
    std::vector<std::string> ports = entries("/dev/serial/by-id", "");
    for (const char *kind : {"ttyS", "ttyUSB", "ttyACM"})
        for (const std::string &device : entries("/dev", kind))
            if (hasRealDevice(device))
                ports.push_back(device);
    return ports;
}
