#include "rig/traffic_log.h"

#include "core/escape.h"

#include <chrono>
#include <cstdio>
#include <ctime>

bool TrafficLog::open(const std::string &path, std::string &error)
{
    std::string reason;
    if (file.open(path, "ab", reason))
        return true;
    error = "cannot open log " + path + ": " + reason;
    return false;
}

void TrafficLog::publish(const RigEvent &event)
{
    if (!file.isOpen() || event.instrument != instrument)
        return;
    const std::string bytes = "\"" + escapeBytes(event.bytes.data(), event.bytes.size()) + "\"";
    switch (event.kind) {
    case RigEvent::Chunk:
        line("rx " + bytes + (event.reason.empty() ? "" : " (no reply: " + event.reason + ")"));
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
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06ldZ ", micros);
    file.write(stamp + std::string(fraction) + text + "\n");
}
