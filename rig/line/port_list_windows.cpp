/*
 * Finds the COM ports by asking Windows for its whole list of DOS device names, keeping those made
 * of COM and digits alone.
 */
#include "line/port_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <windows.h>

std::vector<std::string> listSerialPorts()
{
    // Every DOS device name, NUL-separated; the buffer grows until the list fits.
    std::vector<char> names(16384);
    DWORD length = 0;
    // Any other error, or a list too long even for 16 MiB, leaves length at 0, and the result is
    // then empty.
    while ((length = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()))) ==
               0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < (1u << 24))
        names.resize(names.size() * 2);
    std::vector<std::string> ports;
    for (const char *name = names.data(); name < names.data() + length && *name;
         name += std::strlen(name) + 1) {
        const std::string device = name;
        if (device.size() > 3 && device.compare(0, 3, "COM") == 0 &&
            device.find_first_not_of("0123456789", 3) == std::string::npos)
            ports.push_back(device);
    }
    // COM2 before COM10.
    std::sort(ports.begin(), ports.end(), [](const std::string &a, const std::string &b) {
        // Compares the digits after COM as numbers, since as text "COM10" sorts before "COM2".
        return std::atoi(a.c_str() + 3) < std::atoi(b.c_str() + 3);
    });
    return ports;
}
