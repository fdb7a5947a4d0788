#include "line/line_port.h"

#include "line/serial_port.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

bool linkPointsAt(const std::string &link, const std::string &target)
{
    char current[PATH_MAX];
    const ssize_t n = link.empty() ? -1 : readlink(link.c_str(), current, sizeof current);
    return n > 0 && std::string(current, static_cast<std::size_t>(n)) == target;
}

// Points `link` at `target`, replacing a link of ours atomically (a master polling the path
// never sees it missing), but never any other file.
bool pointLink(const std::string &link, const std::string &target, bool replace, std::string &error)
{
    const std::string fresh = link + ".tesmora-new";
    unlink(fresh.c_str());
    if (symlink(target.c_str(), (replace ? fresh : link).c_str()) != 0 ||
        (replace && rename(fresh.c_str(), link.c_str()) != 0)) {
        error = "cannot make the link " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool openLinePort(LinePort &port, const std::string &link, const std::string &device, long baud,
                  std::string &error)
{
    int fd = -1;
    if (device.empty()) {
        PseudoTerminal pty;
        if (!openPseudoTerminal(pty, error))
            return false;
        const bool reopening = !port.path.empty();
        if (!link.empty() && !pointLink(link, pty.slavePath, reopening, error)) {
            close(pty.slaveFd);
            close(pty.masterFd);
            return false;
        }
        fd = pty.masterFd;
        port.keptSlave = pty.slaveFd;
        port.path = pty.slavePath;
    } else {
        fd = openSerialPort(device, baud, error);
        if (fd < 0)
            return false;
        port.path = device;
    }
    port.stream.assign(fd);
    return true;
}

bool writeToLine(LinePort &port, const std::string &bytes)
{
    // The descriptor is non-blocking: a full channel takes less, or nothing.
    return ::write(port.stream.native_handle(), bytes.data(), bytes.size()) ==
           static_cast<ssize_t>(bytes.size());
}

void closeLinePort(LinePort &port) noexcept
{
    boost::system::error_code ignored;
    port.stream.close(ignored);
    if (port.keptSlave >= 0)
        ::close(port.keptSlave);
    port.keptSlave = -1;
}

void removeLink(const std::string &link, const LinePort &port)
{
    if (linkPointsAt(link, port.path))
        unlink(link.c_str());
}
