#include "traffic_log.h"

#include "escape.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

TrafficLog::~TrafficLog()
{
    if (file)
        std::fclose(file);
}

bool TrafficLog::open(const std::string &path, std::string &error)
{
    file = std::fopen(path.c_str(), "a");
    if (!file) {
        error = "cannot open log " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void TrafficLog::received(const char *bytes, std::size_t size)
{
    line("rx", bytes, size, -1);
}

void TrafficLog::sent(const std::string &bytes, long turnaroundMicros)
{
    line("tx", bytes.data(), bytes.size(), turnaroundMicros);
}

void TrafficLog::line(const char *direction, const char *bytes, std::size_t size,
                      long turnaroundMicros)
{
    if (!file)
        return;
    using namespace std::chrono;
    const system_clock::time_point now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const long micros =
        static_cast<long>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000);
    std::tm utc;
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::fprintf(file, "%s.%06ldZ %s \"%s\"", stamp, micros, direction,
                 escapeBytes(bytes, size).c_str());
    if (turnaroundMicros >= 0)
        std::fprintf(file, " turnaround_us=%ld", turnaroundMicros);
    std::fputc('\n', file);
    std::fflush(file);
}
