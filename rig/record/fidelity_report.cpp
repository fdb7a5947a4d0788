/*
 * Counts, for each command, how often the emulation's answers agreed with the unit's, and keeps
 * the first difference in each aspect. Exchanges enter through add(), called from outside or by
 * readRecorded(), which pairs each proxied chunk with the reply that follows it in the recording.
 * Each instrument has a judge of its own that lives on between exchanges, while the counts are
 * pooled over the instruments. text() and status() read what add() has gathered.
 */
#include "record/fidelity_report.h"

#include "core/escape.h"
#include "record/recording_reader.h"

#include <cstdio>

namespace {

// The command a chunk asks: its text up to the first space or line end ("SET1"), escaped.
std::string commandOf(const std::string &chunk)
{
    // With no space or line end the search gives npos, and substr then takes the whole chunk. A
    // chunk that starts with one gives an empty word.
    const std::string word = chunk.substr(0, chunk.find_first_of(" \r\n"));
    return word.empty() ? "(empty)" : escapeBytes(word.data(), word.size());
}

std::string quoted(const std::string &bytes)
{
    return "\"" + escapeBytes(bytes.data(), bytes.size()) + "\"";
}

std::string cell(std::uint64_t agreed, std::uint64_t compared)
{
    // The dash tells an aspect that was never compared from one that never agreed, such as 0/5.
    return compared == 0 ? "-" : std::to_string(agreed) + "/" + std::to_string(compared);
}

} // namespace

void FidelityReport::add(int line, const std::string &instrument, const std::string &chunk,
                         const fidelity::Answer &emulation, const fidelity::Answer &unit)
{
    const fidelity::Comparison result = judges[instrument].judge(chunk, emulation, unit).comparison;
    Tally &tally = commands[commandOf(chunk)];
    // Answering is compared always, the form where both answered, the value where it could be.
    const bool compared[fidelity::AspectCount] = {emulation.answered && unit.answered, true,
                                                  result.valueCompared};
    for (int aspect = 0; aspect < fidelity::AspectCount; ++aspect) {
        if (!compared[aspect])
            continue;
        ++tally.compared[aspect];
        if (!result.differs[aspect])
            ++tally.agreed[aspect];
        else if (first[aspect].line == 0)
            first[aspect] = First{line, "instrument " + quoted(instrument) + ", " + quoted(chunk) +
                                            ": " + result.words[aspect]};
    }
}

std::string FidelityReport::text() const
{
    char row[160];
    std::snprintf(row, sizeof row, "%-10s %10s %10s %10s\n", "command", "form", "answered",
                  "value");
    std::string out = std::string("fidelity against the unit (agreed/compared):\n") + row;
    for (const auto &command : commands) {
        const Tally &t = command.second;
        // The temporary strings behind c_str() live until the end of this statement, long enough
        // for snprintf.
        std::snprintf(row, sizeof row, "%-10s %10s %10s %10s\n", command.first.c_str(),
                      cell(t.agreed[fidelity::Form], t.compared[fidelity::Form]).c_str(),
                      cell(t.agreed[fidelity::Answered], t.compared[fidelity::Answered]).c_str(),
                      cell(t.agreed[fidelity::Value], t.compared[fidelity::Value]).c_str());
        out += row;
    }
    for (int aspect = 0; aspect < fidelity::AspectCount; ++aspect)
        if (first[aspect].line != 0)
            out += std::string("first ") + fidelity::aspectNames[aspect] + " difference, line " +
                   std::to_string(first[aspect].line) + ": " + first[aspect].text + "\n";
    return out;
}

int FidelityReport::status() const
{
    return first[fidelity::Form].line != 0 || first[fidelity::Answered].line != 0 ? 1 : 0;
}

bool FidelityReport::readRecorded(const std::string &recording, std::string &error)
{
    // Each instrument's proxied chunk waits for the shadow's reply up to its next chunk.
    struct Open {
        int line = 0;
        std::string chunk;
        fidelity::Answer unit;
        fidelity::Answer shadow;
    };
    std::map<std::string, Open> open;
    const auto settle = [this](const std::string &instrument, Open &exchange) {
        if (exchange.line != 0)
            add(exchange.line, instrument, exchange.chunk, exchange.shadow, exchange.unit);
        exchange = Open();
    };
    RecordingReader reader(recording);
    RigEvent event;
    std::string text;
    RecordingReader::Status status;
    while ((status = reader.next(event, text)) == RecordingReader::Event) {
        Open &exchange = open[event.instrument];
        if (event.kind == RigEvent::Chunk) {
            // Any chunk ends the instrument's open exchange, proxied or not. After one that was
            // not, the line stays 0 and replies are ignored.
            settle(event.instrument, exchange);
            if (event.proxied)
                exchange = Open{
                    reader.line(), event.bytes, {event.unitAnswered,      event.unitReply},
                      {                       }
                };
        } else if (event.kind == RigEvent::Reply && exchange.line != 0) {
            // A further reply before the next chunk replaces this one.
            exchange.shadow = fidelity::Answer{true, event.bytes};
        }
    }
    // The last exchange of each instrument has no next chunk to settle it. This also runs after a
    // reading error, so what was read until then is counted.
    for (auto &instrument : open)
        settle(instrument.first, instrument.second);
    error = reader.error();
    return status == RecordingReader::End;
}
