#include "campaign/reports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace {

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Text as XML character data or an attribute's value: the five marks escaped, and what XML 1.0
// cannot hold (control bytes, bytes that are not UTF-8) as U+FFFD.
std::string xmlText(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '"':
            out += "&quot;";
            continue;
        case '\'':
            out += "&apos;";
            continue;
        default:
            break;
        }
        if (c < 0x20 && c != '\n' && c != '\t' && c != '\r') {
            out += "\xEF\xBF\xBD";
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        bool whole = length > 0 && i + length <= text.size() && c < 0xF5;
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        out += text.substr(i, length);
        i += length - 1;
    }
    return out;
}

bool writeFile(const std::string &path, const std::string &text, std::string &error)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.close();
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool makeDirectory(const std::string &path, std::string &error)
{
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST)
        return true;
    error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
}

} // namespace

std::string caseLine(const CaseResult &result)
{
    if (result.held)
        return "held    " + result.name + "  " + secondsText(result.seconds);
    return "FAILED  " + result.name + "  " + result.failed + ": " + result.message;
}

std::string summaryLine(const std::vector<CaseResult> &results, double seconds)
{
    std::size_t held = 0;
    std::string failed;
    for (const CaseResult &result : results) {
        if (result.held)
            ++held;
        else
            failed += (failed.empty() ? "" : ", ") + result.name;
    }
    std::string line = std::to_string(results.size()) + " cases: " + std::to_string(held) +
                       " held, " + std::to_string(results.size() - held) + " failed";
    if (!failed.empty())
        line += " (" + failed + ")";
    return line + " in " + secondsText(seconds);
}

std::string junitXml(const std::string &suite, const std::vector<CaseResult> &results)
{
    std::size_t failures = 0;
    double total = 0;
    for (const CaseResult &result : results) {
        failures += result.held ? 0 : 1;
        total += result.seconds;
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", total);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"" +
                      xmlText(suite) + "\" tests=\"" + std::to_string(results.size()) +
                      "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" time=\"" +
                      time + "\">\n";
    for (const CaseResult &result : results) {
        std::snprintf(time, sizeof time, "%.3f", result.seconds);
        xml += "  <testcase classname=\"" + xmlText(suite) + "\" name=\"" + xmlText(result.name) +
               "\" time=\"" + time + "\">\n";
        if (!result.held)
            xml += "    <failure message=\"" + xmlText(result.message) + "\" type=\"" +
                   xmlText(result.failed) + "\">" + xmlText(result.evidence) + "</failure>\n";
        xml += "    <system-out>" + xmlText(result.output[0]) + "</system-out>\n";
        xml += "    <system-err>" + xmlText(result.output[1]) + "</system-err>\n";
        xml += "  </testcase>\n";
    }
    return xml + "</testsuite>\n";
}

bool writeReports(const std::string &dir, std::vector<CaseResult> &results,
                  const ReplayViewer &trace, std::string &error)
{
    if (!makeDirectory(dir, error))
        return false;
    for (CaseResult &result : results) {
        if (result.held || result.setupFailed)
            continue;
        const std::string folder = dir + "/" + result.name;
        std::ifstream recorded(result.recording, std::ios::binary);
        const std::string recording((std::istreambuf_iterator<char>(recorded)),
                                    std::istreambuf_iterator<char>());
        if (!makeDirectory(folder, error) ||
            !writeFile(folder + "/recording.jsonl", recording, error) ||
            !writeFile(folder + "/failure.txt", result.message + "\n\n" + result.evidence, error) ||
            !writeFile(folder + "/master-stdout.txt", result.output[0], error) ||
            !writeFile(folder + "/master-stderr.txt", result.output[1], error))
            return false;
        if (trace) {
            if (!trace(folder + "/recording.jsonl", folder + "/trace.html", 0, "", error))
                return false;
            result.trace = folder + "/trace.html";
        }
    }
    return true;
}
