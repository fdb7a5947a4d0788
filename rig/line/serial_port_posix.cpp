#include "line/serial_port.h"

#include "line/baud_rates.h"
#include "line/port_list.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct BaudRate {
    long rate;
    speed_t speed;
};

#define TESMORA_SPEED(rate) {rate, B##rate},
const BaudRate baudRates[] = {TESMORA_BAUD_RATES(TESMORA_SPEED)};
#undef TESMORA_SPEED

const BaudRate *findBaudRate(long baud)
{
    for (const BaudRate &rate : baudRates)
        if (rate.rate == baud)
            return &rate;
    return 0;
}

// A terminal's modes that change the bytes across a pseudo-terminal, by their stty names: an
// LF written goes out as CR LF, what the rig sends comes back to it, and its reads wait for
// a line.
struct CookedMode {
    const char *name;
    tcflag_t termios::*flags;
    tcflag_t bits; // all of them set
};

const CookedMode cookedModes[] = {
    {"onlcr",  &termios::c_oflag, OPOST | ONLCR},
    {"echo",   &termios::c_lflag, ECHO         },
    {"icanon", &termios::c_lflag, ICANON       },
};

std::string reason(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// Raw bytes, 8 data bits, no parity, one stop bit, no flow control. VMIN 1 with O_NONBLOCK:
// a read with nothing there fails with EAGAIN, so that a read of 0 bytes means the line hung up.
bool makeRaw(int fd, const BaudRate *rate, std::string &error)
{
    termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        error = reason("tcgetattr");
        return false;
    }
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (rate &&
        (cfsetispeed(&settings, rate->speed) != 0 || cfsetospeed(&settings, rate->speed) != 0)) {
        error = reason("cfsetspeed");
        return false;
    }
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        error = reason("tcsetattr");
        return false;
    }
    return true;
}

} // namespace

bool isSupportedBaudRate(long baud)
{
    return findBaudRate(baud) != 0;
}

bool readTerminalSettings(int fd, ComPortSettings &settings, std::string &cooked)
{
    termios line;
    if (tcgetattr(fd, &line) != 0)
        return false;
    cooked.clear();
    for (const CookedMode &mode : cookedModes)
        if ((line.*mode.flags & mode.bits) == mode.bits)
            cooked += std::string(cooked.empty() ? "" : " ") + mode.name;
    settings.baud = 0;
    for (const BaudRate &rate : baudRates)
        if (rate.speed == cfgetospeed(&line))
            settings.baud = rate.rate;
    const tcflag_t size = line.c_cflag & CSIZE;
    settings.dataBits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    const bool sticky = (line.c_cflag & CMSPAR) != 0;
    const bool odd = (line.c_cflag & PARODD) != 0;
    settings.parity = !(line.c_cflag & PARENB) ? 'N' : sticky ? (odd ? 'M' : 'S') : odd ? 'O' : 'E';
    settings.stopTenths = (line.c_cflag & CSTOPB) ? 20 : 10;
    return true;
}

bool openPseudoTerminal(PseudoTerminal &pty, long baud, std::string &error)
{
    pty.masterFd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (pty.masterFd < 0) {
        error = reason("posix_openpt");
        return false;
    }
    const char *name = 0;
    if (grantpt(pty.masterFd) != 0 || unlockpt(pty.masterFd) != 0 ||
        !(name = ptsname(pty.masterFd))) {
        error = reason("cannot prepare the pseudo-terminal");
        close(pty.masterFd);
        return false;
    }
    pty.slavePath = name;
    pty.slaveFd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (pty.slaveFd < 0 || !makeRaw(pty.slaveFd, findBaudRate(baud), error)) {
        if (error.empty())
            error = reason("cannot open " + pty.slavePath);
        if (pty.slaveFd >= 0)
            close(pty.slaveFd);
        close(pty.masterFd);
        return false;
    }
    return true;
}

int openSerialPort(const std::string &device, long baud, std::string &error)
{
    const BaudRate *rate = findBaudRate(baud);
    if (!rate) {
        error = "unsupported baud rate " + std::to_string(baud);
        return -1;
    }
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = reason("cannot open " + device);
        error += "; " + serialPortsHint();
        return -1;
    }
    if (!isatty(fd)) {
        error = device + " is not a serial port";
        close(fd);
        return -1;
    }
    // Another program holding the port, by lock or by exclusive mode, means busy.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = device + " is busy (locked by another program)";
        close(fd);
        return -1;
    }
    if (!makeRaw(fd, rate, error) || ioctl(fd, TIOCEXCL) != 0) {
        if (error.empty())
            error = reason("cannot take " + device + " exclusively");
        close(fd);
        return -1;
    }
    return fd;
}
