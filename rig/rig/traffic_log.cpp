#include "rig/traffic_log.h"

#include "core/escape.h"
#include "core/utf8.h"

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

namespace {

// A reply as the log quotes it, or none.
std::string answer(bool answered, const std::string &reply)
{
    return answered ? "\"" + escapeBytes(reply.data(), reply.size()) + "\"" : "none";
}

} // namespace

void TrafficLog::publish(const RigEvent &event)
{
    if (!file.isOpen() || event.instrument != instrument)
        return;
    const std::string bytes = "\"" + escapeBytes(event.bytes.data(), event.bytes.size()) + "\"";
    switch (event.kind) {
    case RigEvent::Chunk:
        line("rx " + bytes + (event.reason.empty() ? "" : " (no reply: " + event.reason + ")"));
        if (event.proxied && event.unitAnswered)
            line("unit " + answer(true, event.unitReply));
        note.clear();
        break;
    case RigEvent::Reply:
        note = event.note;
        break;
    case RigEvent::Sent:
        line("tx " + bytes + " turnaround_us=" + std::to_string(event.turnaroundMicros) +
             (note.empty() ? "" : " (" + note + ")"));
        note.clear();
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
    case RigEvent::Upstream:
        line("upstream " + event.text);
        break;
    case RigEvent::Unsolicited:
        line("unit " + bytes + " (no chunk before it)");
        break;
    case RigEvent::Fidelity:
        line("fidelity " + event.aspect + " differs: unit " +
             answer(event.unitAnswered, event.unitReply) + ", emulation " +
             answer(event.answered, event.reply));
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
    // A port's note may quote what a peer sent: one line of UTF-8 whatever it holds.
    file.write(stamp + std::string(fraction) + escapedToUtf8(oneLine(text)) + "\n");
}
