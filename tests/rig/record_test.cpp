// Recordings: every event kind as a line of JSON and back, what the reader rejects, the
// recorder's file, and replays of real recordings (made through private copies of the built
// plug-in) against that build, against a build with a changed reply and after tampering.
#include "host/host_session.h"
#include "loader/plugin_copy.h"
#include "record/event_json.h"
#include "record/journal.h"
#include "record/recorder.h"
#include "record/replay.h"
#include "support/doc_tables.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

// A folder of its own for one test's files, removed with them afterwards.
class TempFolder
{
public:
    // mkdtemp overwrites the X's in place, so it needs a writable buffer, and path holds the
    // folder's real name from then on. A failure is reported with EXPECT, since a fatal assertion
    // cannot be used in a constructor.
    TempFolder() : path(::testing::TempDir() + "record_test_XXXXXX")
    {
        EXPECT_TRUE(mkdtemp(&path[0])) << path;
    }
    ~TempFolder()
    {
        // The files go first because rmdir removes only an empty folder. The result of remove is
        // ignored: some tests ask for a name and never create the file.
        for (const std::string &file : files)
            std::remove(file.c_str());
        rmdir(path.c_str());
    }
    // Makes up a path and notes it for removal, without creating anything. Tests that need a
    // missing file rely on that. A file put in the folder under a name not asked for here would
    // keep the destructor's rmdir from removing the folder.
    std::string file(const std::string &name)
    {
        files.push_back(path + "/" + name);
        return files.back();
    }

private:
    std::string path;
    std::vector<std::string> files;
};

std::string readFile(const std::string &path)
{
    // Binary, because the same helper reads the plug-in library, whose bytes must come through
    // unchanged. A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Element n - 1 is line n of the file, which is how the tests turn recorded line numbers into
// indexes. The line ends are dropped, and a final newline adds no empty element.
std::vector<std::string> readLines(const std::string &path)
{
    std::istringstream in(readFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed by the
// end of the statement and a replay can read the whole file straight afterwards.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The reverse of readLines: each line gets its "\n" back, so a recording read, edited in one line
// and written again differs in that line alone.
void writeLines(const std::string &path, const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    writeFile(path, text);
}

// `line` with its first `from` replaced by `to`; the test fails when there is none.
std::string replaced(std::string line, const std::string &from, const std::string &to)
{
    const std::string::size_type at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << line;
    // Without a match the line is returned as it came: calling replace at npos would throw and
    // hide the failed expectation above.
    return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

// ---- events as JSON ----

RigEvent event(RigEvent::Kind kind)
{
    // The times and the instrument are the ones spelled out in `common`, so an event made here and
    // a line that starts with `common` agree. The two times differ on purpose: a mix-up of the two
    // fields would show.
    RigEvent e;
    e.kind = kind;
    e.micros = 1250730;
    e.plantMicros = 1200000;
    e.instrument = "bath";
    return e;
}

void expectSameEvent(const RigEvent &expected, const RigEvent &actual)
{
    EXPECT_EQ(expected.kind, actual.kind);
    EXPECT_EQ(expected.micros, actual.micros);
    EXPECT_EQ(expected.plantMicros, actual.plantMicros);
    EXPECT_EQ(expected.instrument, actual.instrument);
    EXPECT_EQ(expected.bytes, actual.bytes);
    EXPECT_EQ(expected.turnaroundMicros, actual.turnaroundMicros);
    EXPECT_EQ(expected.text, actual.text);
    EXPECT_EQ(expected.answer, actual.answer);
    EXPECT_EQ(expected.stream, actual.stream);
    EXPECT_EQ(expected.source, actual.source);
    // The loop below indexes both lists by the expected size, so a different size has to end the
    // comparison here. The assertion leaves this helper only; the calling test goes on.
    ASSERT_EQ(expected.changes.size(), actual.changes.size());
    for (std::size_t i = 0; i < expected.changes.size(); ++i) {
        EXPECT_EQ(expected.changes[i].area, actual.changes[i].area) << i;
        EXPECT_EQ(expected.changes[i].index, actual.changes[i].index) << i;
        EXPECT_EQ(expected.changes[i].value, actual.changes[i].value) << i;
    }
    EXPECT_EQ(expected.flags, actual.flags);
    EXPECT_EQ(expected.words, actual.words);
    EXPECT_EQ(expected.keepMarkers, actual.keepMarkers);
    // The figures are compared for equality, not nearness: a double must read back as the very
    // same number. Equality cannot tell -0.0 from 0.0, so the sign of zero has a test of its own.
    EXPECT_EQ(expected.plant.running, actual.plant.running);
    EXPECT_EQ(expected.plant.setPoint, actual.plant.setPoint);
    EXPECT_EQ(expected.plant.internal, actual.plant.internal);
    EXPECT_EQ(expected.plant.process, actual.plant.process);
    EXPECT_EQ(expected.plant.flow, actual.plant.flow);
    EXPECT_EQ(expected.plant.pressure, actual.plant.pressure);
    EXPECT_EQ(expected.plant.seconds, actual.plant.seconds);
}

// "[v,v,...]" with `count` values, `set` at its indexes.
std::string jsonInts(int count, const std::map<int, int> &set = {})
{
    // For example, jsonInts(3, {{1, 5}}) gives "[0,5,0]". An index at or above `count` is never
    // reached and so has no effect.
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        const auto found = set.find(i);
        text += (i ? "," : "") + std::to_string(found == set.end() ? 0 : found->second);
    }
    return text + "]";
}

// Opens the object and ends with a comma, so a case appends its "kind" and further fields and
// closes the brace itself. The figures must stay those of event().
const char common[] = R"({"us":1250730,"plant_us":1200000,"instrument":"bath",)";

// An event and the exact text of its line, without the line end. The text is compared as a string,
// so the order of the fields and the form of the numbers count as well.
struct JsonCase {
    RigEvent event;
    std::string line;
};

// Shared by the JSON round trip, the check against the documentation and the recorder's test. A
// new kind needs a case here, or the documentation's table and the kinds collected from these
// lines no longer agree. Each case starts from a fresh event(), so fields it does not set keep
// their defaults.
std::vector<JsonCase> everyKind()
{
    std::vector<JsonCase> cases;

    RigEvent start = event(RigEvent::Start);
    start.text = "/opt/rig/Tesmora_Slave.so";
    start.keepMarkers = true;
    start.framing = "line";
    // Both arrays are written out in full, zeros included. Flag 100 is the last of the 101, so an
    // array cut one short would show.
    start.flags.assign(InstrumentImage::FlagCount, 0);
    start.flags[7] = 1;
    start.flags[100] = 1;
    start.words.assign(InstrumentImage::WordCount, 0);
    // The word holds its unsigned 16-bit form: -4.1 in tenths is -41, and 65536 - 41 = 65495. The
    // line carries 65495, not -41.
    start.words[2] = 65495; // -4.1 C
    start.words[6] = 123;
    cases.push_back({
        start, common + std::string(R"("kind":"start","plugin":"/opt/rig/)") +
                   R"(Tesmora_Slave.so","keep_markers":true,"framing":"line","flags":)" +
                   jsonInts(101, {{7, 1},     {100, 1}}
                    ) + R"(,"words":)" +
                   jsonInts(22, {{2, 65495}, {6, 123}}
                    ) + "}"
    });

    RigEvent chunk = event(RigEvent::Chunk);
    // The event holds a real carriage return and line feed, while the raw string below holds a
    // backslash and a letter for each, so the case also checks the escaping.
    chunk.bytes = "RTV1\r\n";
    cases.push_back({chunk, common + std::string(R"("kind":"chunk","bytes":"RTV1\r\n"})")});

    RigEvent reply = event(RigEvent::Reply);
    reply.bytes = "12.3 L/min$\r\n";
    cases.push_back({reply, common + std::string(R"("kind":"reply","bytes":"12.3 L/min$\r\n"})")});
    // The reply before this one has no note, and its line has no "note" field either; the field
    // appears once there is a text for it.
    RigEvent noted = event(RigEvent::Reply);
    noted.bytes = "$\r\n";
    noted.note = "taken as 4.1 C";
    cases.push_back(
        {noted,
         common + std::string(R"("kind":"reply","bytes":"$\r\n","note":"taken as 4.1 C"})")});

    RigEvent sent = event(RigEvent::Sent);
    sent.bytes = "+25.3 C$\r";
    sent.turnaroundMicros = 3845;
    cases.push_back({sent, common + std::string(R"("kind":"sent","bytes":"+25.3 C$\r",)") +
                               R"("turnaround_us":3845})"});

    RigEvent image = event(RigEvent::Image);
    // The area of a change becomes the key of its number, "flag" or "word", and the list keeps its
    // order.
    image.source = RigEvent::Plugin;
    image.changes = {
        {ImageChange::Flag, 26, 1  },
        {ImageChange::Word, 20, 250}
    };
    cases.push_back({image, common + std::string(R"("kind":"image","source":"plugin",)") +
                                R"("changes":[{"flag":26,"value":1},{"word":20,"value":250}]})"});
    // The two arrays are read by the same index, so a source and its name must stay at the same
    // place in both.
    const RigEvent::Source otherSources[] = {RigEvent::Host, RigEvent::PlantModelSource,
                                             RigEvent::Operator};
    const char *const otherNames[] = {"host", "plant", "operator"};
    for (int i = 0; i < 3; ++i) {
        image.source = otherSources[i];
        image.changes = {
            {ImageChange::Flag, 40, 0}
        };
        cases.push_back({image, common + std::string(R"("kind":"image","source":")") +
                                    otherNames[i] + R"(","changes":[{"flag":40,"value":0}]})"});
    }

    // The figures cover the forms a number can take: a whole one written without a fraction (60.0
    // as 60), a negative one, one with an exponent (2.5e-07) and one that needs 17 digits,
    // 11.999999999999998, which would turn into 12 if rounded to fewer. The set point comes after
    // "process" in the line, not first as it is assigned here.
    RigEvent plant = event(RigEvent::Plant);
    plant.plant.running = true;
    plant.plant.setPoint = 60.0;
    plant.plant.internal = 23.456789012345;
    plant.plant.process = -3.25;
    plant.plant.flow = 11.999999999999998;
    plant.plant.pressure = 2.5e-7;
    plant.plant.seconds = 120.0;
    cases.push_back({plant, common + std::string(R"("kind":"plant","running":true,)") +
                                R"("internal":23.456789012345,"process":-3.25,"set_point":60,)" +
                                R"("flow":11.999999999999998,"pressure":2.5e-07,)" +
                                R"("plant_seconds":120})"});

    RigEvent fault = event(RigEvent::Fault);
    fault.text = "delay 52.3 ms";
    cases.push_back({fault, common + std::string(R"("kind":"fault","text":"delay 52.3 ms"})")});

    RigEvent control = event(RigEvent::Control);
    control.text = "word 2=-41";
    control.answer = "ok";
    cases.push_back({control, common + std::string(R"("kind":"control","command":"word 2=-41",)") +
                                  R"("answer":"ok"})"});

    RigEvent link = event(RigEvent::Link);
    link.text = "offline";
    cases.push_back({link, common + std::string(R"("kind":"link","text":"offline"})")});

    RigEvent line = event(RigEvent::Line);
    line.text = "warning: the master sets the line to 19200 8N1";
    cases.push_back({line, common + std::string(R"("kind":"line","text":"warning: the master )") +
                               R"(sets the line to 19200 8N1"})"});

    RigEvent master = event(RigEvent::Master);
    master.stream = "stderr";
    master.text = "termios.error: (5, 'Input/output error')";
    // The text contains a parenthesis followed by a quote, which would end a plain raw string
    // early, hence the x in the delimiter.
    cases.push_back({master, common + std::string(R"("kind":"master","stream":"stderr",)") +
                                 R"x("text":"termios.error: (5, 'Input/output error')"})x"});

    // With a unit behind a proxied instrument.
    RigEvent fidelity = event(RigEvent::Fidelity);
    // The chunk that was answered sits in `bytes` but is written as "chunk". Both answered flags
    // are set, and both replies appear in the line, the instrument's as "reply" and the unit's as
    // "unit_reply".
    fidelity.aspect = "form";
    fidelity.bytes = "RPV1\r\n";
    fidelity.answered = true;
    fidelity.reply = "2.5 Bar$\r\n";
    fidelity.unitAnswered = true;
    fidelity.unitReply = "2.50 Bar$\r\n";
    cases.push_back({fidelity, common + std::string(R"("kind":"fidelity","aspect":"form",)") +
                                   R"("chunk":"RPV1\r\n","reply":"2.5 Bar$\r\n",)" +
                                   R"("unit_reply":"2.50 Bar$\r\n"})"});

    RigEvent upstream = event(RigEvent::Upstream);
    upstream.text = "lost: Input/output error";
    cases.push_back(
        {upstream,
         common + std::string(R"("kind":"upstream","text":"lost: Input/output error"})")});

    RigEvent unsolicited = event(RigEvent::Unsolicited);
    unsolicited.bytes = "ERR$\r\n";
    cases.push_back(
        {unsolicited, common + std::string(R"("kind":"unsolicited","bytes":"ERR$\r\n"})")});
    return cases;
}

TEST(EventJson, WritesEveryKindAsDocumentedAndReadsItBack)
{
    // First the table itself is checked: a kind without a case would otherwise go untested
    // unnoticed. The loop ends at Unsolicited, so a kind placed after it in the enumeration needs
    // the bound moved.
    std::set<int> kinds;
    for (const JsonCase &c : everyKind())
        kinds.insert(c.event.kind);
    for (int kind = RigEvent::Start; kind <= RigEvent::Unsolicited; ++kind)
        EXPECT_EQ(kinds.count(kind), 1u) << "no case of kind " << kind;
    for (const JsonCase &c : everyKind()) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.line, eventToJson(c.event));
        RigEvent parsed;
        std::string error;
        // What is read is the expected line, not the writer's output, so a mistake made alike in
        // writing and reading cannot cancel itself out.
        ASSERT_TRUE(eventFromJson(c.line, parsed, error)) << error;
        expectSameEvent(c.event, parsed);
    }
}

// docs/recording.md against the writer, both ways: every example line is what the writer
// writes for the event it reads as, and the kinds its table lists are the kinds written.
TEST(EventJson, TheDocsExamplesAreWhatTheWriterWrites)
{
    const std::string doc = readDoc("recording.md");
    std::istringstream lines(doc);
    int examples = 0;
    std::set<std::string> written;
    for (std::string line; std::getline(lines, line);) {
        // Examples are picked by how the line begins, 6 characters for {"us": and 7 for {"seq":.
        // Prose and tables are skipped. An example that begins with "seq" must keep that number
        // through reading and writing, because the whole line is compared.
        if (line.compare(0, 6, "{\"us\":") != 0 && line.compare(0, 7, "{\"seq\":") != 0)
            continue;
        SCOPED_TRACE(line);
        RigEvent parsed;
        std::string error;
        ASSERT_TRUE(eventFromJson(line, parsed, error)) << error;
        EXPECT_EQ(eventToJson(parsed), line);
        ++examples;
    }
    // Should the examples change their form so that none is picked, the loop would check nothing
    // and pass; this lower bound makes that a failure.
    EXPECT_GE(examples, 10);
    // The kinds are taken from the text of the lines and not from the enumeration, as the
    // documentation gives them by the name that is written.
    for (const JsonCase &c : everyKind()) {
        const boost::json::object object = boost::json::parse(c.line).as_object();
        written.insert(boost::json::value_to<std::string>(object.at("kind")));
    }
    std::set<std::string> documented;
    // One row may list several kinds in its first cell, so each quoted word there counts.
    // Comparing the two sets finds a kind missing on either side.
    for (const std::vector<std::string> &row : tableRows(doc, "| kind | fields |"))
        for (const std::string &kind : quoted(row.at(0)))
            documented.insert(kind);
    EXPECT_EQ(documented, written);
}

TEST(EventJson, EveryByteValueSurvivesAsItsCodePoint)
{
    RigEvent chunk = event(RigEvent::Chunk);
    // The first byte is a NUL and the values from 128 are negative where char is signed, so the
    // writer must neither stop at the one nor sign-extend the other.
    for (int i = 0; i < 256; ++i)
        chunk.bytes += static_cast<char>(i);
    const std::string line = eventToJson(chunk);
    // Control bytes escaped; 0x80 to 0xFF as U+0080 to U+00FF in UTF-8.
    EXPECT_NE(line.find(R"("bytes":"\u0000\u0001)"), std::string::npos);
    EXPECT_NE(line.find(R"(\r\u000e)"), std::string::npos);
    EXPECT_NE(line.find("~\x7F\xC2\x80\xC2\x81"), std::string::npos);
    // 0xFF is 11111111 in binary; UTF-8 spreads it over 110-00011 and 10-111111, which gives C3
    // BF. The quote and brace after it show that the line ends right there, with nothing cut off.
    EXPECT_NE(line.find("\xC3\xBE\xC3\xBF\"}"), std::string::npos);
    RigEvent parsed;
    std::string error;
    ASSERT_TRUE(eventFromJson(line, parsed, error)) << error;
    EXPECT_EQ(chunk.bytes, parsed.bytes);
}

TEST(EventJson, PlantFiguresReadBackExactly)
{
    // Boost.JSON's own reading is one step off for some numbers of 17 digits: figures of a
    // plant and any finite double.
    std::mt19937_64 random(2026);
    // The generator above has a fixed seed, so a failing run can be repeated with the same
    // figures.
    std::uniform_real_distribution<double> plantRange(-200.0, 200.0);
    RigEvent plant = event(RigEvent::Plant);
    for (int i = 0; i < 1000; ++i) {
        double figures[6];
        for (double &figure : figures) {
            figure = plantRange(random);
            // Even rounds keep the six figures within the plant's range. Odd rounds overwrite each
            // with 64 random bits taken as a double, which reaches very small and very large
            // numbers that the range would practically never give.
            if (i % 2 == 0)
                continue;
            // Some bit patterns are infinities or NaN, which JSON has no number for; those are
            // drawn again. memcpy moves the bits without breaking the aliasing rules.
            do {
                const std::uint64_t bits = random();
                std::memcpy(&figure, &bits, sizeof figure);
            } while (!std::isfinite(figure));
        }
        plant.plant.setPoint = figures[0];
        plant.plant.internal = figures[1];
        plant.plant.process = figures[2];
        plant.plant.flow = figures[3];
        plant.plant.pressure = figures[4];
        plant.plant.seconds = figures[5];
        const std::string line = eventToJson(plant);
        RigEvent parsed;
        std::string error;
        ASSERT_TRUE(eventFromJson(line, parsed, error)) << error << "\n" << line;
        expectSameEvent(plant, parsed);
        // expectSameEvent only notes its failures, so the test looks for them itself and stops at
        // the first bad line, printing it once instead of repeating the trouble for the remaining
        // rounds.
        if (::testing::Test::HasFailure())
            FAIL() << line;
    }
}

// The shortest valid beginning, for lines that are mostly meant to be refused. It closes the
// brace, so `fields` is everything from "kind" on, without a trailing comma. Its instrument "a" is
// also the one the replay's refusals name.
std::string withCommon(const std::string &fields)
{
    return R"({"us":1,"plant_us":0,"instrument":"a",)" + fields + "}";
}

TEST(EventJson, NegativeZeroStaysADoubleAndOverflowingNumbersAreRefused)
{
    RigEvent plant = event(RigEvent::Plant);
    plant.plant.internal = -0.0;
    const std::string line = eventToJson(plant);
    EXPECT_NE(line.find(R"("internal":-0.0,)"), std::string::npos) << line;
    RigEvent parsed;
    std::string error;
    ASSERT_TRUE(eventFromJson(line, parsed, error)) << error;
    // -0.0 == 0.0 holds, so only the sign bit shows whether the zero came back negative. That is
    // why the line must say -0.0: a bare -0 may be read as the integer 0, which has no sign.
    EXPECT_TRUE(std::signbit(parsed.plant.internal));

    for (const char *number : {"1e400", "-1e400"}) {
        std::string overflowing = line;
        // The line was just read without trouble and only this number changes, so the refusal can
        // come from nothing else. The largest double is about 1.8e308, far below 1e400.
        overflowing.replace(overflowing.find("-0.0"), 4, number);
        SCOPED_TRACE(overflowing);
        EXPECT_FALSE(eventFromJson(overflowing, parsed, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(EventJson, AFigureThatIsNotFiniteIsWrittenAsNullAndTheLineStaysJson)
{
    // Infinity and NaN take different routes through number formatting, so there is one of each.
    // The text expected below also shows that a null keeps the field in place instead of dropping
    // it.
    RigEvent plant = event(RigEvent::Plant);
    plant.plant.pressure = std::numeric_limits<double>::infinity();
    plant.plant.flow = std::nan("");
    const std::string line = eventToJson(plant);
    EXPECT_NE(line.find(R"("flow":null,"pressure":null)"), std::string::npos) << line;
    boost::system::error_code failed;
    // The form with an error code reports a failure through `failed`; the plain one would throw
    // and lose the message with the line.
    boost::json::parse(line, failed); // a strict reader: no Infinity, no NaN
    EXPECT_FALSE(failed) << line;
}

// Takes the two arrays as text, so a case can pass one of the wrong length or with an element of
// the wrong type, which no RigEvent could produce.
std::string startWith(const std::string &flags, const std::string &words)
{
    return withCommon(R"("kind":"start","plugin":"p.so","keep_markers":false,"flags":)" + flags +
                      R"(,"words":)" + words);
}

// The reader is strict both ways: a missing field and an unexpected one are each refused, even one
// that another kind does have, such as "turnaround_us" in a reply. A word may lie between -32768
// and 65535, so it can be given signed or unsigned, while a flag is limited to 0 to 255.
TEST(EventJson, RejectsAnythingElseWithTheReason)
{
    // Ends right after "changes":, so a case appends the value under test.
    const std::string image = R"("kind":"image","source":"host","changes":)";
    // clang-format off
    const struct {
        std::string line;
        // Compared in full, places included. Columns count from 1: {"us":1, has 8 characters, so
        // the input runs out at column 9. Bytes within a string count from 0: in "RT" followed by
        // U+0100 the offender is at byte 2. Elements of an array count from 0 as well.
        std::string reason;
    } cases[] = {
        {"", "not JSON: incomplete JSON at column 1"},
        {R"({"us":1,)", "not JSON: incomplete JSON at column 9"},
        {R"({"us":1} {})", "not JSON: extra data at column 10"},
        {"{\"s\":\"\xFF\"}", "not JSON: syntax error at column 7"},
        {"[1]", "not a JSON object"},
        {R"({"plant_us":0,"instrument":"a","kind":"link","text":""})",
         R"(missing field "us")"},
        {R"({"us":1.0,"plant_us":0,"instrument":"a","kind":"link","text":""})",
         R"(field "us" is not an integer)"},
        {R"({"us":-1,"plant_us":0,"instrument":"a","kind":"link","text":""})",
         R"(field "us" is -1, outside 0 to 9223372036854775807)"},
        {R"({"us":18446744073709551615,"plant_us":0,"instrument":"a","kind":"link","text":""})",
         R"(field "us" is 18446744073709551615, outside 0 to 9223372036854775807)"},
        {R"({"us":1,"plant_us":0,"instrument":7,"kind":"link","text":""})",
         R"(field "instrument" is not a string)"},
        {withCommon(R"("kind":"reboot")"), R"(unknown kind "reboot")"},
        {withCommon(R"("kind":"chunk")"), R"(missing field "bytes")"},
        {withCommon(R"("kind":"chunk","bytes":[82])"), R"(field "bytes" is not a string)"},
        {withCommon(R"("kind":"chunk","bytes":"RT\u0100")"),
         R"(field "bytes": U+0100 at byte 2 is above U+00FF)"},
        {withCommon("\"kind\":\"chunk\",\"bytes\":\"\xE2\x82\xAC\""),
         R"(field "bytes": U+20AC at byte 0 is above U+00FF)"},
        {withCommon(R"("kind":"chunk","bytes":"\ud83d\ude00")"),
         R"(field "bytes": U+1F600 at byte 0 is above U+00FF)"},
        {withCommon(R"("kind":"chunk","bytes":"","text":"x")"), R"(unexpected field "text")"},
        {withCommon(R"("kind":"reply","bytes":"$\r\n","turnaround_us":5)"),
         R"(unexpected field "turnaround_us")"},
        {withCommon(R"("kind":"sent","bytes":"$\r\n","turnaround_us":-5)"),
         R"(field "turnaround_us" is -5, outside 0 to 9223372036854775807)"},
        {withCommon(R"("kind":"image","source":"robot","changes":[])"), R"(unknown source "robot")"},
        {withCommon(R"("kind":"image","source":"host")"), R"(missing field "changes")"},
        {withCommon(image + "{}"), R"(field "changes" is not an array)"},
        {withCommon(image + "[3]"), R"(field "changes[0]" is not an object)"},
        {withCommon(image + R"([{"value":1}])"), R"(missing field "changes[0].flag")"},
        {withCommon(image + R"([{"word":2}])"), R"(missing field "changes[0].value")"},
        {withCommon(image + R"([{"flag":1,"word":2,"value":1}])"),
         R"(unexpected field "changes[0].flag")"},
        {withCommon(image + R"([{"flag":1,"value":1},{"flag":101,"value":1}])"),
         R"(field "changes[1]": flag 101 is outside the image (0 to 100))"},
        {withCommon(image + R"([{"word":22,"value":1}])"),
         R"(field "changes[0]": word 22 is outside the image (0 to 21))"},
        {withCommon(image + R"([{"flag":7,"value":256}])"),
         R"(field "changes[0]": flag value 256 is outside 0 to 255)"},
        {withCommon(image + R"([{"word":2,"value":65536}])"),
         R"(field "changes[0]": word value 65536 is outside -32768 to 65535)"},
        {startWith(jsonInts(100), jsonInts(22)), R"(field "flags" has 100 elements, not 101)"},
        {startWith(jsonInts(101), jsonInts(23)), R"(field "words" has 23 elements, not 22)"},
        {startWith(jsonInts(101, {{5, 300}}), jsonInts(22)),
         R"(field "flags[5]": flag value 300 is outside 0 to 255)"},
        {startWith(jsonInts(101), R"([0,0,"1",)" + jsonInts(19).substr(1)),
         R"(field "words[2]" is not an integer)"},
        {withCommon(R"("kind":"start","plugin":"p.so","keep_markers":1)"),
         R"(field "keep_markers" is not true or false)"},
        {withCommon(R"("kind":"plant","running":true,"set_point":25,"internal":20,)"
                    R"("process":20,"flow":"12","pressure":2.5,"plant_seconds":0)"),
         R"(field "flow" is not a number)"},
        {withCommon(R"("kind":"plant","running":true,"set_point":25)"),
         R"(missing field "internal")"},
        {withCommon(R"("kind":"control","command":"show")"), R"(missing field "answer")"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        RigEvent parsed;
        std::string error;
        EXPECT_FALSE(eventFromJson(c.line, parsed, error));
        // Each faulty line yields one reason, so where a line could be faulted for more than one
        // thing, this also fixes which check comes first.
        EXPECT_EQ(c.reason, error);
    }
}

// ---- the recorder ----

TEST(Recorder, TruncatesAndWritesEachEventAsALineByTheFlush)
{
    TempFolder folder;
    const std::string path = folder.file("run.jsonl");
    // Something to be truncated: without an older file the empty result after open() would prove
    // nothing. Because it is read before the first publish, it also shows that open() writes no
    // header of its own.
    writeFile(path, "an older recording\n");
    const std::vector<JsonCase> cases = everyKind();
    Recorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(path, error)) << error;
    EXPECT_EQ("", readFile(path));
    for (const JsonCase &c : cases)
        recorder.publish(c.event);
    recorder.flush();
    // Still open: every line is in the file already.
    const std::vector<std::string> lines = readLines(path);
    // A fatal check, as the loop below uses an index into `lines` for `cases` as well. The order
    // of the lines must be the order of publishing.
    ASSERT_EQ(cases.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(cases[i].line, lines[i]);
}

TEST(Recorder, SaysWhyItCannotOpen)
{
    TempFolder folder;
    // file() creates nothing, so the folder in this path does not exist and opening fails even
    // though the name itself is valid.
    const std::string path = folder.file("missing") + "/run.jsonl";
    Recorder recorder;
    std::string error;
    EXPECT_FALSE(recorder.open(path, error));
    EXPECT_EQ("cannot record to " + path + ": No such file or directory", error);
}

// ---- the journal the dashboard exports ----

TEST(Journal, KeepsEveryStartAndTheNewestEventsWithinItsLimit)
{
    RigEvent chunk = event(RigEvent::Chunk);
    chunk.bytes = "RTV1\r\n";
    // The newline is added because it counts towards the journal's limit, and the sizes below are
    // taken from these strings.
    const std::string chunkLine = eventToJson(chunk) + "\n";
    RigEvent control = event(RigEvent::Control);
    control.text = "advance 2m";
    const std::string controlLine = eventToJson(control) + "\n";
    // The arithmetic below depends on this: the limit is two chunks and one control, and three
    // chunks fit in it only if a control is at least as long as a chunk.
    ASSERT_GE(controlLine.size(), chunkLine.size());
    RigEvent start = event(RigEvent::Start);
    start.flags.assign(101, 0);
    start.words.assign(22, 0);
    RigEvent otherStart = start;
    otherStart.instrument = "oven";
    const std::string startLine = eventToJson(start) + "\n";
    const std::string otherStartLine = eventToJson(otherStart) + "\n";

    // Room for two chunks and the control, or three chunks; the starts do not count.
    Journal journal(2 * chunkLine.size() + controlLine.size());
    journal.publish(start);
    for (int i = 0; i < 3; ++i)
        journal.publish(chunk);
    // Three chunks are within the limit though a start was kept besides; had its much longer line
    // been counted, chunks would have been dropped and leftOut() would not be 0.
    EXPECT_EQ(*journal.text(), startLine + chunkLine + chunkLine + chunkLine);
    EXPECT_EQ(journal.leftOut(), 0u);

    // A start arriving late stays; the oldest chunk makes room for the control.
    journal.publish(otherStart);
    // Three chunks and the control exceed the limit by one chunk. Dropping the oldest leaves
    // exactly the limit, so this also checks that a journal filled to the last byte drops nothing
    // more.
    journal.publish(control);
    // Both starts stand ahead of the other events, although the second was published after the
    // chunks.
    EXPECT_EQ(*journal.text(), startLine + otherStartLine + chunkLine + chunkLine + controlLine);
    EXPECT_EQ(journal.leftOut(), 1u);
}

// ---- replays of real recordings ----

// Where one exchange went in the recording: 1-based line numbers, 0 for none.
struct Recorded {
    int chunk = 0;
    int reply = 0;
    int pluginImage = 0;
    std::string replyBytes;
};

// Instruments on private copies of the built plug-in, recorded the way the rig records them:
// the chunk, the reply, the plug-in's changes, then what the host changed (markers cleared),
// each image event only when something changed.
class RecordingRig
{
public:
    explicit RecordingRig(const std::string &path)
    {
        // A constructor cannot hold a fatal assertion, so a recording that cannot be opened is
        // reported and the rig carries on.
        std::string error;
        EXPECT_TRUE(recorder.open(path, error)) << error;
    }

    // Sets up one instrument under `name` and records its start. It has to come before send() or
    // changeBy() for that name: both look it up with at(), which throws for a name not started.
    void start(const std::string &name, const std::vector<ImageChange> &set,
               bool keepMarkers = false)
    {
        InstrumentImage image = InstrumentImage::blank();
        for (const ImageChange &change : set)
            image.apply(change);
        // On the heap, because the session is made from the image and the plug-in's entry points
        // inside this object; moving the pointer into the map later leaves them at their
        // addresses.
        std::unique_ptr<Live> instrument(new Live(image));
        std::string error;
        ASSERT_TRUE(loadPrivateCopy(instrument->plugin, TESMORA_PLUGIN_PATH, error)) << error;
        instrument->session.reset(
            new HostSession(instrument->plugin.api(), instrument->image, keepMarkers));
        instrument->session->start();
        RigEvent started = event(RigEvent::Start, name);
        started.text = TESMORA_PLUGIN_PATH;
        started.keepMarkers = keepMarkers;
        // Read from the local image and not from the instrument's own, so the recording holds the
        // state from before the session's start, the one a replay has to begin with.
        for (int i = 0; i < InstrumentImage::FlagCount; ++i)
            started.flags.push_back(image.flag(i));
        for (int i = 0; i < InstrumentImage::WordCount; ++i)
            started.words.push_back(image.word(i));
        publish(started);
        live[name] = std::move(instrument);
    }

    // Runs one chunk through the real plug-in and publishes what came of it in the order a replay
    // expects. The returned line numbers let a test edit exactly these lines later.
    Recorded send(const std::string &name, const std::string &chunk)
    {
        Live &instrument = *live.at(name);
        Recorded at;
        RigEvent received = event(RigEvent::Chunk, name);
        received.bytes = chunk;
        at.chunk = publish(received);
        // A copy, because handle() changes the instrument's image in place and the state before it
        // is needed to tell who changed what.
        const InstrumentImage before = instrument.image;
        const Exchange done =
            instrument.session->handle(QByteArray(chunk.data(), static_cast<int>(chunk.size())));
        ++chunks;
        // A chunk without an answer writes no reply line and leaves at.reply at 0.
        if (done.replied) {
            RigEvent reply = event(RigEvent::Reply, name);
            reply.bytes = at.replyBytes = done.reply;
            at.reply = publish(reply);
            ++replies;
        }
        // Separates the plug-in's changes from the host's. The state before plus the plug-in's
        // changes is what the plug-in left behind; whatever the live image differs in from that
        // was done by the host. For example, the plug-in sets flag 22 to 1 on RTV1 and the host
        // clears it: afterPlugin has 1, the live image 0, so the host's event says flag 22 = 0.
        InstrumentImage afterPlugin = before;
        for (const ImageChange &change : done.changes)
            afterPlugin.apply(change);
        at.pluginImage = publishImage(name, done.changes, RigEvent::Plugin);
        // Counts single changes, not image events: an event with flag 26 and word 20 adds two.
        pluginChanges += static_cast<int>(done.changes.size());
        publishImage(name, instrument.image.changesSince(afterPlugin), RigEvent::Host);
        return at;
    }

    // What the host, the plant or the operator changed between exchanges; returns the line
    // of the image event.
    int changeBy(RigEvent::Source source, const std::string &name, const ImageChange &change)
    {
        // The live image changes first, so the next send() answers from the new value, just as the
        // replay should after it has applied this event.
        live.at(name)->image.apply(change);
        return publishImage(name, {change}, source);
    }

    // "replay: N chunks, M replies, K image changes matched (FILE)"
    std::string summary(const std::string &path) const
    {
        // Counts only what the replay compares: host, plant and operator changes are applied
        // there, not matched, and do not appear in the sum. The newline is part of it, since tests
        // compare the whole output.
        return "replay: " + std::to_string(chunks) + " chunks, " + std::to_string(replies) +
               " replies, " + std::to_string(pluginChanges) + " image changes matched (" + path +
               ")\n";
    }

private:
    // Members are destroyed in reverse order, so the session goes first, while the image it works
    // on and the library it calls into still exist. Keep it declared last.
    struct Live {
        explicit Live(const InstrumentImage &start) : image(start) {}
        InstrumentImage image;
        PluginLibrary plugin;
        std::unique_ptr<HostSession> session;
    };

    RigEvent event(RigEvent::Kind kind, const std::string &name)
    {
        RigEvent e;
        e.kind = kind;
        // An invented clock that moves on by 1000 with each event, so times rise through the file
        // and do not depend on how fast the test runs. Plant time runs along with it.
        e.micros = micros += 1000;
        e.plantMicros = micros;
        e.instrument = name;
        return e;
    }

    int publishImage(const std::string &name, const std::vector<ImageChange> &changes,
                     RigEvent::Source source)
    {
        // No change, no event: the 0 is the mark for no line, and neither the clock nor the line
        // count moves.
        if (changes.empty())
            return 0;
        RigEvent changed = event(RigEvent::Image, name);
        changed.source = source;
        changed.changes = changes;
        return publish(changed);
    }

    int publish(const RigEvent &e)
    {
        recorder.publish(e);
        recorder.flush(); // the replays below read the file while it is open
        // Numbers lines from 1, as editors and the replay's messages do. It holds because the
        // recorder writes one line for each event and this is the one place that publishes.
        return ++lines;
    }

    Recorder recorder;
    std::map<std::string, std::unique_ptr<Live>> live;
    std::int64_t micros = 0;
    int lines = 0;
    int chunks = 0;
    int replies = 0;
    int pluginChanges = 0;
};

// What a run of the replay gave: status 0 when all matched, 1 for a difference and 2 for input it
// could not use. The first two report on `out`, a refusal on `err`.
struct ReplayResult {
    int status;
    std::string out;
    std::string err;
};

// tesmora-host replay ARGS..., in this process.
ReplayResult replay(std::vector<std::string> args)
{
    // Inserted before the pointers below are collected, because growing the vector may move the
    // strings they point to. `args` is a copy, so the caller's list is left alone.
    args.insert(args.begin(), "replay");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ReplayResult result;
    result.status = runReplay(static_cast<int>(argv.size()), argv.data(), ReplayViewer());
    result.out = ::testing::internal::GetCapturedStdout();
    // Both captures must be ended on each call: GoogleTest allows one at a time for a stream, and
    // the next replay starts new ones.
    result.err = ::testing::internal::GetCapturedStderr();
    return result;
}

// By default the recording is replayed against the very build it was made with, so a difference
// must come from the recording.
ReplayResult replay(const std::string &recording, const std::string &plugin = TESMORA_PLUGIN_PATH)
{
    return replay({recording, "--plugin", plugin});
}

// The whole of the expected output, line end included. Tests compare it for equality, which also
// shows that the replay stops after the first difference.
std::string difference(const std::string &path, int line, const std::string &what)
{
    return path + ":" + std::to_string(line) + ": " + what + "\n";
}

ImageChange word(int index, int value)
{
    return ImageChange{ImageChange::Word, index, value};
}

// One instrument through a bit of everything: reads, start, a set point, a split line.
struct BathRecording {
    explicit BathRecording(const std::string &recordingPath) : path(recordingPath), rig(path)
    {
        // Words hold tenths: word 2 = 253 is answered to RTV1 as "+25.3 C$" and word 6 = 123 to
        // RFV1 as "12.3 L/min$".
        rig.start("bath", {word(2, 253), word(4, 25), word(6, 123)});
        rtv1 = rig.send("bath", "RTV1\r\n");
        rfv1 = rig.send("bath", "RFV1\r\n");
        str1 = rig.send("bath", "STR1\r\n");
        set1 = rig.send("bath", "SET1 25.0\r\n");
        // A command cut off before its end gets no reply, which makes this the chunk to which a
        // test can add a false one. The RPV1 after it is answered normally as "2.5 Bar$".
        split = rig.send("bath", "RT");
        rpv1 = rig.send("bath", "RPV1\r\n");
    }

    // Declared before `rig`, which is constructed from it; members are initialised in the order of
    // declaration.
    std::string path;
    RecordingRig rig;
    Recorded rtv1, rfv1, str1, set1, split, rpv1;
};

TEST(Replay, MatchesARecordingOfTheSameBuild)
{
    TempFolder folder;
    // The recording rig stays alive, with its file open, while the replays read it; that works
    // because each event is flushed as it is published.
    const BathRecording bath(folder.file("bath.jsonl"));
    EXPECT_EQ("+25.3 C$\r\n", bath.rtv1.replyBytes);
    EXPECT_EQ(0, bath.split.reply);
    const ReplayResult result = replay(bath.path);
    EXPECT_EQ(0, result.status) << result.out << result.err;
    EXPECT_EQ(bath.rig.summary(bath.path), result.out);
    EXPECT_EQ("", result.err);

    // With --quiet a match is told by the status alone. The replay runs twice as each call gives a
    // fresh result, of which one part is looked at.
    EXPECT_EQ(0, replay({bath.path, "--quiet", "--plugin", TESMORA_PLUGIN_PATH}).status);
    EXPECT_EQ("", replay({bath.path, "--quiet", "--plugin", TESMORA_PLUGIN_PATH}).out);
}

// A copy of the built plug-in that writes "l/min" for "L/min": same length, still loads.
std::string lowerCaseFlowBuild(TempFolder &folder)
{
    std::string library = readFile(TESMORA_PLUGIN_PATH);
    const std::string from = " L/min$";
    int patched = 0;
    // The searched text begins with a space, so the letter to change is one further on. Only
    // single letters are replaced: the library keeps its length and the offsets within it stay
    // right, so it can still be loaded.
    for (std::string::size_type at = library.find(from); at != std::string::npos;
         at = library.find(from, at + 1), ++patched)
        library[at + 1] = 'l';
    // With nothing patched the copy would equal the original, and the test would blame the replay
    // for finding no difference.
    EXPECT_GT(patched, 0) << "\" L/min$\" is not in " << TESMORA_PLUGIN_PATH;
    const std::string path = folder.file("Tesmora_Slave.so");
    writeFile(path, library);
    return path;
}

TEST(Replay, NamesTheFirstDifferenceOfAChangedBuild)
{
    TempFolder folder;
    const BathRecording bath(folder.file("bath.jsonl"));
    const ReplayResult result = replay(bath.path, lowerCaseFlowBuild(folder));
    EXPECT_EQ(1, result.status) << result.err;
    // RTV1 comes first in the recording but its answer has no "L/min", so it still matches. RFV1
    // is the first to differ, and the line named is that of its recorded reply.
    EXPECT_EQ(difference(bath.path, bath.rfv1.reply,
                         R"(instrument "bath": reply to "RFV1\r\n" differs: )"
                         R"(recorded "12.3 L/min$\r\n", this build "12.3 l/min$\r\n")"),
              result.out);
}

TEST(Replay, FindsEveryKindOfDifferenceInATamperedRecording)
{
    TempFolder folder;
    const BathRecording bath(folder.file("bath.jsonl"));
    const std::vector<std::string> lines = readLines(bath.path);
    using Edit = std::function<void(std::vector<std::string> &)>;
    // From a line number, counted from 1, to an index into the lines, counted from 0.
    const auto at = [](int line) { return static_cast<std::size_t>(line - 1); };
    // clang-format off
    const struct {
        const char *name;
        Edit edit;
        // Where the recording has an event that differs, its own line is named. Where it lacks one
        // there is no such line, and the line of the chunk stands for it.
        int line; // of the difference
        std::string what;
    } cases[] = {
        {"another reply",
         [&](std::vector<std::string> &l) {
             l[at(bath.rtv1.reply)] = replaced(l[at(bath.rtv1.reply)], "+25.3", "+25.4");
         },
         bath.rtv1.reply,
         R"(reply to "RTV1\r\n" differs: recorded "+25.4 C$\r\n", this build "+25.3 C$\r\n")"},
        {"a reply the recording lacks",
         [&](std::vector<std::string> &l) { l.erase(l.begin() + at(bath.rtv1.reply)); },
         bath.rtv1.chunk,
         R"(reply to "RTV1\r\n" differs: recorded none, this build "+25.3 C$\r\n")"},
        {"the last reply lacking, at the end",
         [&](std::vector<std::string> &l) { l.erase(l.begin() + at(bath.rpv1.reply)); },
         bath.rpv1.chunk,
         R"(reply to "RPV1\r\n" differs: recorded none, this build "2.5 Bar$\r\n")"},
        {"a reply the build did not give",
         [&](std::vector<std::string> &l) {
             // As an index, the chunk's line number already points one past the chunk, so the
             // false reply lands directly below it, on line chunk + 1. It is a copy of the "$"
             // that answered SET1.
             l.insert(l.begin() + bath.split.chunk, l[at(bath.set1.reply)]);
         },
         bath.split.chunk + 1,
         R"(reply to "RT" differs: recorded "$\r\n", this build none)"},
        {"other plug-in changes",
         [&](std::vector<std::string> &l) {
             // SET1 25.0 is stored in tenths as 250 in word 20. The flag in the same event has the
             // value 1, so the replacement can only hit the word.
             l[at(bath.set1.pluginImage)] =
                 replaced(l[at(bath.set1.pluginImage)], "\"value\":250", "\"value\":251");
         },
         bath.set1.pluginImage,
         R"(plug-in's changes after "SET1 25.0\r\n" differ: recorded [flag 26 = 1 (SET1 seen), )"
         R"(word 20 = 251 (set point written (SET1), 0.1 C)], this build [flag 26 = 1 (SET1 seen), )"
         R"(word 20 = 250 (set point written (SET1), 0.1 C)])"},
        {"plug-in changes the recording lacks",
         [&](std::vector<std::string> &l) { l.erase(l.begin() + at(bath.rtv1.pluginImage)); },
         bath.rtv1.chunk,
         R"(plug-in's changes after "RTV1\r\n" differ: recorded [], )"
         R"(this build [flag 22 = 1 (RTV1 seen)])"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that edits do not add up and the line numbers noted while
        // recording still apply.
        std::vector<std::string> tampered = lines;
        c.edit(tampered);
        const std::string path = folder.file(std::string(c.name) + ".jsonl");
        writeLines(path, tampered);
        const ReplayResult result = replay(path);
        EXPECT_EQ(1, result.status) << result.err;
        EXPECT_EQ(difference(path, c.line, "instrument \"bath\": " + c.what), result.out);
    }
}

TEST(Replay, AppliesOtherSourcesChangesBeforeTheNextChunk)
{
    TempFolder folder;
    const struct {
        RigEvent::Source source;
        const char *name;
    } cases[] = {
        {RigEvent::Host,             "host"    },
        {RigEvent::PlantModelSource, "plant"   },
        {RigEvent::Operator,         "operator"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(std::string(c.name) + ".jsonl");
        RecordingRig rig(path);
        rig.start("bath", {word(6, 123)});
        rig.send("bath", "RFV1\r\n");
        // 250 tenths make the second reply "25.0 L/min$" where the first was 12.3, so the replay
        // can match only if it applies this change before the chunk that follows.
        const int edit = rig.changeBy(c.source, "bath", word(6, 250));
        const Recorded after = rig.send("bath", "RFV1\r\n");
        EXPECT_EQ("25.0 L/min$\r\n", after.replyBytes);

        const ReplayResult result = replay(path);
        EXPECT_EQ(0, result.status) << result.out << result.err;
        EXPECT_EQ(rig.summary(path), result.out);

        std::vector<std::string> lines = readLines(path);
        lines.erase(lines.begin() + (edit - 1));
        writeLines(path, lines);
        EXPECT_EQ(difference(path, after.reply - 1,
                             R"(instrument "bath": reply to "RFV1\r\n" differs: )"
                             R"(recorded "25.0 L/min$\r\n", this build "12.3 L/min$\r\n")"),
                  replay(path).out);
    }
}

TEST(Replay, KeepsMarkersWhenTheRecordingDid)
{
    TempFolder folder;
    const std::string path = folder.file("keep.jsonl");
    RecordingRig rig(path);
    rig.start("bath", {}, true);
    rig.send("bath", "RTV1\r\n");
    const Recorded again = rig.send("bath", "RTV1\r\n");
    EXPECT_EQ(0, again.pluginImage); // flag 22 stayed set: nothing new
    EXPECT_EQ(0, replay(path).status);

    std::vector<std::string> lines = readLines(path);
    // The first line is the start event. With markers cleared again, flag 22 goes back to 0 after
    // the first RTV1 and the second sets it anew, which the recording does not have. The first
    // exchange matches either way, as the flag rises from 0 to 1 in both.
    lines[0] = replaced(lines[0], "\"keep_markers\":true", "\"keep_markers\":false");
    writeLines(path, lines);
    EXPECT_EQ(difference(path, again.chunk,
                         R"(instrument "bath": plug-in's changes after "RTV1\r\n" differ: )"
                         R"(recorded [], this build [flag 22 = 1 (RTV1 seen)])"),
              replay(path).out);
}

TEST(Replay, GivesEachInstrumentItsOwnPlugin)
{
    TempFolder folder;
    const std::string path = folder.file("two.jsonl");
    RecordingRig rig(path);
    // The same word with different values, so an image or plug-in shared between the two would
    // show in the replies.
    rig.start("left", {word(6, 123)});
    rig.start("right", {word(6, 456)});
    EXPECT_EQ("12.3 L/min$\r\n", rig.send("left", "RFV1\r\n").replyBytes);
    EXPECT_EQ("45.6 L/min$\r\n", rig.send("right", "RFV1\r\n").replyBytes);
    // Only the right instrument changes. The left one must still answer 12.3 afterwards, while the
    // right one goes from 45.6 to 78.9.
    rig.changeBy(RigEvent::Operator, "right", word(6, 789));
    const Recorded left = rig.send("left", "RFV1\r\n");
    const Recorded right = rig.send("right", "RFV1\r\n");
    EXPECT_EQ("12.3 L/min$\r\n", left.replyBytes);
    EXPECT_EQ("78.9 L/min$\r\n", right.replyBytes);

    const ReplayResult result = replay(path);
    EXPECT_EQ(0, result.status) << result.out << result.err;
    EXPECT_EQ(rig.summary(path), result.out);

    // Both last replies lacking: the first in the file is named, at the end of the recording.
    std::vector<std::string> lines = readLines(path);
    // The later line goes first: removing the left reply before it would shift the right one and
    // make its noted number wrong. The left chunk lies above both, so its number stays valid.
    lines.erase(lines.begin() + (right.reply - 1));
    lines.erase(lines.begin() + (left.reply - 1));
    writeLines(path, lines);
    EXPECT_EQ(difference(path, left.chunk,
                         R"(instrument "left": reply to "RFV1\r\n" differs: )"
                         R"(recorded none, this build "12.3 L/min$\r\n")"),
              replay(path).out);
}

TEST(Replay, RefusesUnusableInputWithStatus2)
{
    TempFolder folder;
    // The files below each have one thing wrong, apart from good.jsonl, which holds just a start
    // and serves where the arguments or the plug-in are at fault. The start is for instrument "a",
    // the name withCommon() uses.
    RigEvent start = event(RigEvent::Start);
    start.instrument = "a";
    start.flags.assign(InstrumentImage::FlagCount, 0);
    start.words.assign(InstrumentImage::WordCount, 0);
    const std::string startLine = eventToJson(start) + "\n";
    const std::string good = folder.file("good.jsonl");
    writeFile(good, startLine);
    const std::string bad = folder.file("bad.jsonl");
    writeFile(bad, startLine + withCommon(R"("kind":"reboot")") + "\n");
    const std::string early = folder.file("early.jsonl");
    // The chunk is valid in itself but belongs to an instrument that has no start line before it.
    writeFile(early, withCommon(R"("kind":"chunk","bytes":"RTV1\r\n")") + "\n");
    const std::string twice = folder.file("twice.jsonl");
    writeFile(twice, startLine + startLine);
    // Never written, so it can stand both for a recording and for a plug-in that does not exist.
    const std::string missing = folder.file("missing.jsonl");

    const std::string plugin = TESMORA_PLUGIN_PATH;
    const struct {
        std::vector<std::string> args;
        // The star is needed where the loader's message names the private copy, whose path changes
        // from run to run and ends in the name of the file given. That case passes a text file as
        // the plug-in, hence the complaint about its ELF header.
        std::string firstLine; // one '*' stands for any text
    } cases[] = {
        {{},                            "replay: which recording?"                                  },
        {{good, "--fast"},              R"(replay: unknown option "--fast")"                        },
        {{good, "--plugin"},            "replay: --plugin needs a path"                             },
        {{good, good},                  "replay: one recording at a time, not also " + good         },
        {{missing, "--plugin", plugin},
         "replay: cannot read " + missing + ": No such file or directory"                           },
        {{bad, "--plugin", plugin},     "replay: " + bad + R"(:2: unknown kind "reboot")"           },
        {{early, "--plugin", plugin},   "replay: " + early + R"(:1: instrument "a" has not started)"},
        {{twice, "--plugin", plugin},
         "replay: " + twice + R"(:2: instrument "a" starts a second time)"                          },
        {{good, "--plugin", missing},
         "replay: cannot copy " + missing + ": No such file or directory"                           },
        {{good, "--plugin", bad},       "replay: *-bad.jsonl: invalid ELF header"                   },
    };
    for (const auto &c : cases) {
        const ReplayResult result = replay(c.args);
        SCOPED_TRACE(result.err);
        EXPECT_EQ(2, result.status);
        // Just the first line is compared, so the replay may print more below it. Without a
        // newline, find gives npos and substr takes the whole text.
        const std::string firstLine = result.err.substr(0, result.err.find('\n'));
        const std::string::size_type star = c.firstLine.find('*');
        if (star == std::string::npos) {
            EXPECT_EQ(c.firstLine, firstLine);
        } else {
            EXPECT_EQ(c.firstLine.substr(0, star), firstLine.substr(0, star));
            const std::string end = c.firstLine.substr(star + 1);
            // The min guards the subtraction: sizes are unsigned, so a message shorter than the
            // expected ending would wrap round and make substr throw. With 5 characters against an
            // ending of 30 the whole message is compared instead, and the test fails readably.
            EXPECT_EQ(end,
                      firstLine.substr(firstLine.size() - std::min(end.size(), firstLine.size())));
        }
        // A refusal must leave standard output empty, so that a reader of it never takes a refusal
        // for a result.
        EXPECT_EQ("", result.out);
    }
}

} // namespace
