#include "rig/traffic_log.h"

#include "core/escape.h"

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

void TrafficLog::publish(const RigEvent &event)
{
    if (!file || event.instrument != instrument)
        return;
    const std::string bytes = "\"" + escapeBytes(event.bytes.data(), event.bytes.size()) + "\"";
    switch (event.kind) {
    case RigEvent::Chunk:
        line("rx " + bytes);
        break;
    case RigEvent::Sent:
        line("tx " + bytes + " turnaround_us=" + std::to_string(event.turnaroundMicros));
        break;
    case RigEvent::Fault:
        line("fault " + event.text);
        break;
    case RigEvent::Link:
        line("port " + event.text);
        break;
    case RigEvent::Line:
        line("line " + event.text);
        break;
    default:
        break;
    }
}

void TrafficLog::line(const std::string &text)
{
    using namespace std::chrono;
    const system_clock::time_point now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const long micros =
        static_cast<long>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000);
    std::tm utc;
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::fprintf(file, "%s.%06ldZ %s\n", stamp, micros, text.c_str());
    std::fflush(file);
}
