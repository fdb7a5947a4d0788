/*
 * Builds the trace page in two readings of the recording. The first notes only the size and kind
 * of each event, from which chooseKept picks what fits; the second copies the kept lines as they
 * are and follows each instrument's state through the lines it drops. makeTracePage then joins a
 * header, the register description and the events into one JSON text, and assemble puts it with
 * the style and script into the dashboard's index page. The two readings are matched by position,
 * so they must see the same events.
 */
#include "app/trace_page.h"

#include "core/utf8.h"
#include "dashboard/assets.h"
#include "record/recording_reader.h"
#include "rig/rig_snapshot.h"

#include <boost/json.hpp>

#include <map>
#include <vector>

namespace json = boost::json;

const char tracePagePolicy[] = "default-src 'none'; script-src 'unsafe-inline'; style-src "
                               "'unsafe-inline'; img-src data:; form-action 'none'; base-uri "
                               "'none'";
const char tracePageFraming[] = "frame-ancestors 'none'";

namespace {

// What the first pass keeps of each event, to choose what the page holds.
struct Seen {
    int line;
    // The event's text and one byte for its newline, as counted against maxBytes.
    std::size_t bytes;
    bool start;
};

// What an instrument shows, followed through the recording: where the page resumes after the
// span it leaves out, as it was at the span's end.
struct Resume {
    // Empty until a Start event gives both areas their size.
    std::vector<int> flags, words;
    bool plugged = true;
    bool running = false;
};

// Every event in file order.
bool firstPass(const std::string &file, std::vector<Seen> &seen, std::string &error)
{
    RecordingReader reader(file);
    RigEvent event;
    std::string text;
    RecordingReader::Status status;
    while ((status = reader.next(event, text)) == RecordingReader::Event)
        seen.push_back(Seen{reader.line(), text.size() + 1, event.kind == RigEvent::Start});
    // The loop also stops at a line it cannot read, so only the status End means the recording was
    // read whole.
    error = reader.error();
    return status == RecordingReader::End;
}

// Which events the page keeps: all, or the starts with the first quarter and the last three
// quarters of `maxBytes`.
std::vector<bool> chooseKept(const std::vector<Seen> &seen, std::size_t maxBytes)
{
    std::size_t total = 0;
    // Starts are kept whatever their size, so they do not count against the limit.
    for (const Seen &s : seen)
        total += s.start ? 0 : s.bytes;
    std::vector<bool> kept(seen.size(), true);
    if (total <= maxBytes)
        return kept;
    // The head may use a quarter, and the tail gets whatever the head did not use. With maxBytes
    // 100 and twenty events of 10 bytes, the head takes 2 (20 of 25 bytes), the tail's budget is
    // 80 and takes 8, and indexes 2 to 11 are left out.
    std::size_t head = 0, budget = maxBytes / 4;
    std::size_t i = 0;
    for (; i < seen.size() && (seen[i].start || head + seen[i].bytes <= budget); ++i)
        head += seen[i].start ? 0 : seen[i].bytes;
    std::size_t tail = 0, j = seen.size();
    budget = maxBytes - head;
    // Never goes below i, so no event is counted in both head and tail. Like the head, it stops at
    // the first event that does not fit and does not try smaller ones beyond it, which keeps each
    // side unbroken.
    for (; j > i && (seen[j - 1].start || tail + seen[j - 1].bytes <= budget); --j)
        tail += seen[j - 1].start ? 0 : seen[j - 1].bytes;
    for (std::size_t k = i; k < j; ++k)
        kept[k] = seen[k].start;
    return kept;
}

// Applies one event to an instrument's state. It has to see the events in file order, kept or not,
// because an Image event holds only changes to what earlier events left.
void follow(Resume &resume, const RigEvent &event)
{
    switch (event.kind) {
    case RigEvent::Start:
        resume.flags.assign(event.flags.begin(), event.flags.end());
        resume.words.assign(event.words.begin(), event.words.end());
        break;
    case RigEvent::Image:
        for (const ImageChange &change : event.changes) {
            std::vector<int> &area = change.area == ImageChange::Flag ? resume.flags : resume.words;
            // The sign is tested before the cast, which would turn a negative index into a huge
            // one. A change outside the area, or before a Start has sized it, is dropped.
            if (change.index >= 0 && static_cast<std::size_t>(change.index) < area.size())
                area[static_cast<std::size_t>(change.index)] = change.value;
        }
        break;
    case RigEvent::Link:
        resume.plugged = event.text == "online";
        break;
    case RigEvent::Plant:
        resume.running = event.plant.running;
        break;
    default:
        break;
    }
}

json::object resumeJson(const std::map<std::string, Resume> &resume)
{
    json::object states;
    for (const auto &entry : resume) {
        // Events without an instrument's name gather under the empty key, which is no instrument
        // to resume.
        if (entry.first.empty())
            continue;
        const Resume &r = entry.second;
        states[entry.first] = json::object{
            {"flags",   json::value_from(r.flags)},
            {"words",   json::value_from(r.words)},
            {"plugged", r.plugged                },
            {"running", r.running                }
        };
    }
    return states;
}

// A JSON text safe inside <script>: "<" only appears in its strings, where \u003c reads the same.
std::string scriptSafe(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 64);
    for (char c : text)
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    return out;
}

// For text between tags only: quotes are left as they are, so the result does not suit an
// attribute's value.
std::string htmlText(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return out;
}

// A missing asset gives an empty string, in which assemble finds neither a script nor a tag to
// replace.
std::string assetText(const char *path)
{
    const Asset *asset = findAsset(path);
    return asset ? std::string(reinterpret_cast<const char *>(asset->bytes), asset->size)
                 : std::string();
}

bool replaceOnce(std::string &text, const std::string &from, const std::string &to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    return true;
}

// The page's own index.html with its style, the trace and its script inline.
bool assemble(const std::string &title, const std::string &data, std::string &html,
              std::string &error)
{
    html = assetText("/");
    const std::string script = assetText("/trace.js");
    const std::string style = assetText("/trace.css");
    // Each tag must be in the page exactly as written here, and the chain stops at the first one
    // missing. The policy stands right after the charset, ahead of the style and script, since a
    // policy in a meta tag does not govern what comes before it. The trace goes in last, so no
    // search runs over recorded text.
    const bool whole =
        !script.empty() &&
        replaceOnce(html, "<meta charset=\"utf-8\">",
                    std::string("<meta charset=\"utf-8\">\n<meta "
                                "http-equiv=\"Content-Security-Policy\" content=\"") +
                        tracePagePolicy + "\">") &&
        replaceOnce(html, "<title>tesmora-host dashboard</title>",
                    "<title>" + htmlText(title) + "</title>") &&
        replaceOnce(html, "<link rel=\"stylesheet\" href=\"/app.css\">",
                    "<style>\n" + style + "</style>") &&
        replaceOnce(html, "<script src=\"/app.js\"></script>",
                    "<script type=\"application/json\" id=\"tesmora-trace\">" + data +
                        "</script>\n<script>\n" + script + "</script>");
    if (!whole)
        error = "this tesmora-host's page has no trace mode (its index.html or trace.js differ)";
    return whole;
}

std::string baseName(const std::string &path)
{
    // Takes either separator, so "a/b\c.jsonl" gives "c.jsonl" on any platform.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool makeTracePage(const TraceRequest &request, TracePage &page, std::string &error)
{
    std::vector<Seen> seen;
    if (!firstPass(request.recording, seen, error))
        return false;
    const std::vector<bool> kept = chooseKept(seen, request.maxBytes);

    RecordingReader reader(request.recording);
    RigEvent event;
    std::string text;
    std::string events = "[";
    json::array runs;
    std::map<std::string, Resume> resume;
    json::object omitted;
    std::size_t index = 0;
    // `index` pairs each event with its entry in `seen` and `kept`. Events added to the file since
    // the first reading are past the end of `seen` and are ignored.
    while (reader.next(event, text) == RecordingReader::Event && index < seen.size()) {
        const int line = seen[index].line;
        const bool keep = kept[index++];
        // Taken once, and before follow() applies this kept event, which the page will play
        // itself.
        if (keep && page.leftOut && !omitted.if_contains("resume"))
            omitted["resume"] = resumeJson(resume); // as the span left them
        follow(resume[event.instrument], event);
        if (keep) {
            // The count doubles as the test for a separator: zero means the first event, which
            // gets no comma. The caller's page must therefore come with its counts at zero.
            events += page.events++ ? ",\n" : "\n";
            events += text;
            json::array *last = runs.empty() ? nullptr : &runs.back().as_array();
            if (last && (*last)[0].as_int64() + (*last)[1].as_int64() == line)
                (*last)[1] = (*last)[1].as_int64() + 1;
            else
                runs.push_back(json::array{line, 1});
            continue;
        }
        // The first event left out opens the span. `at` is the number of events the page holds
        // before it, and so the index in `events` where the gap falls. The three "to" fields move
        // on with each later one.
        if (page.leftOut++ == 0)
            omitted = json::object{
                {"at",          page.events      },
                {"fromLine",    line             },
                {"fromUs",      event.micros     },
                {"fromPlantUs", event.plantMicros}
            };
        omitted["toLine"] = line;
        omitted["toUs"] = event.micros;
        omitted["toPlantUs"] = event.plantMicros;
    }
    // The second reading ended sooner than the first, so the page would lack events that were
    // chosen for it.
    if (kept.size() > index) {
        error = "cannot read " + request.recording + " again";
        return false;
    }
    events += "\n]";
    if (page.leftOut) {
        omitted["events"] = page.leftOut;
        // No kept event came after the span, as when the last event alone is over the tail's
        // budget.
        if (!omitted.if_contains("resume"))
            omitted["resume"] = resumeJson(resume);
        page.leftOutSpan = "lines " + std::to_string(omitted["fromLine"].as_int64()) + " to " +
                           std::to_string(omitted["toLine"].as_int64());
    }
    // The page is UTF-8 whatever bytes the recording's name holds.
    const std::string source = escapedToUtf8(baseName(request.recording));
    json::object header{
        {"type",     "trace"        },
        {"source",   source         },
        {"lineRuns", std::move(runs)}
    };
    header["omitted"] = page.leftOut ? json::value(std::move(omitted)) : json::value(nullptr);
    header["mark"] =
        request.markLine > 0
            ? json::value(json::object{
                  {"line", request.markLine               },
                  {"text", escapedToUtf8(request.markText)}
    })
            : json::value(nullptr);
    std::string data = json::serialize(header);
    data.pop_back(); // the closing brace: the description and the events follow
    const std::string description = registerDescription();
    // Both are JSON texts already and are joined as they stand; as string values of the header
    // they would be quoted.
    data += ",\"description\":" + description + ",\"events\":" + events + "}";
    return assemble("tesmora-host trace: " + source, scriptSafe(data), page.html, error);
}
