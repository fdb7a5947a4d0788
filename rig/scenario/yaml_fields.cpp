/*
 * Loads a YAML file whole, refuses it if it is too large, not UTF-8 or more than one document, and
 * hands the parsed root to the caller's reader. That reader walks down through Field values, each
 * carrying its key path and mark, using helpers such as readMapping, readSwitch and readMicros.
 * The first thing wrong is thrown as a Failure, so helpers return only good values. readYamlFile
 * catches it and builds the one-line message, so the helpers must run inside its `read` callback
 * or under another handler for Failure.
 */
#include "scenario/yaml_fields.h"

#include "core/escape.h"
#include "core/number_grammar.h"
#include "core/utf8.h"
#include "loader/native_path.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace yaml_fields {

namespace {

std::string place(const std::string &path, const YAML::Mark &mark)
{
    if (mark.is_null())
        return path + ": ";
    return path + ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1) +
           ": ";
}

// Appends to `text`, which must come in empty because its size is what the limit is checked
// against. The loop stops once the limit is passed, so a huge file costs at most one buffer more
// than `maxBytes`.
bool readFile(const std::string &path, std::size_t maxBytes, const std::string &what,
              std::string &text, std::string &error)
{
    // A FIFO with no writer would hold the start for ever, a device or a folder read nothing.
    struct stat info;
    // A failing stat is not reported here: the open below then fails too and gives the reason.
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) != S_IFREG) {
        error = path + ": not a regular file: not " + what;
        return false;
    }
    std::FILE *file = openFile(path, "rb");
    if (!file) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    char buffer[4096];
    std::size_t count = 0;
    // With `<=` a file of exactly `maxBytes` gets one more read, which tells it from a longer one.
    while (text.size() <= maxBytes && (count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, count);
    // errno is saved before fclose, which may overwrite it.
    const int failure = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (failure != 0) {
        error = path + ": cannot read: " + std::strerror(failure);
        return false;
    }
    if (text.size() > maxBytes) {
        error = path + ": larger than " + std::to_string(maxBytes) + " bytes: not " + what;
        return false;
    }
    return true;
}

// Where a second document starts, if the text has one: yaml-cpp's Load reads the first alone.
// Its parser is asked for two documents at most, as on some broken text it finds them without
// end (so does its LoadAll).
bool secondDocument(const std::string &text, YAML::Mark &where)
{
    // Only the document starts matter; the other handlers are there because EventHandler declares
    // them pure virtual.
    struct Starts : YAML::EventHandler {
        std::vector<YAML::Mark> marks;
        void OnDocumentStart(const YAML::Mark &mark) override { marks.push_back(mark); }
        void OnDocumentEnd() override {}
        void OnNull(const YAML::Mark &, YAML::anchor_t) override {}
        void OnAlias(const YAML::Mark &, YAML::anchor_t) override {}
        void OnScalar(const YAML::Mark &, const std::string &, YAML::anchor_t,
                      const std::string &) override
        {}
        void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t,
                             YAML::EmitterStyle::value) override
        {}
        void OnSequenceEnd() override {}
        void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t,
                        YAML::EmitterStyle::value) override
        {}
        void OnMapEnd() override {}
    } starts;
    std::istringstream in(text);
    YAML::Parser parser(in);
    // HandleNextDocument returns false when the input has no further document, so an ordinary file
    // ends the loop after one.
    for (int n = 0; n < 2 && parser.HandleNextDocument(starts); ++n) {
    }
    if (starts.marks.size() < 2)
        return false;
    where = starts.marks[1];
    return true;
}

// A duration as the control vocabulary writes it, or a bare number of seconds.
bool parseSeconds(const std::string &text, std::int64_t &micros)
{
    double seconds = 0;
    if (parseDuration(text, micros))
        return true;
    // The upper bound keeps the conversion in range: 9e12 seconds are 9e18 microseconds, just
    // under the 64-bit maximum of about 9.22e18.
    if (!parseDecimalNumber(text, seconds) || seconds < 0 || seconds > 9e12)
        return false;
    micros = std::llround(seconds * 1e6);
    return true;
}

const char durationExpected[] = "a duration such as 30s";

} // namespace

// `path` is the file and `keyPath` the key inside it. At the top level the key path is empty and
// its colon is left out too.
std::string placeOf(const std::string &path, const YAML::Mark &mark, const std::string &keyPath)
{
    return place(path, mark) + (keyPath.empty() ? "" : keyPath + ": ");
}

// A scalar is quoted exactly as the file gave it, line breaks included; readYamlFile makes the
// finished message fit on one line. The default case covers both null and undefined nodes.
std::string shown(const YAML::Node &node)
{
    switch (node.Type()) {
    case YAML::NodeType::Scalar:
        return "\"" + node.Scalar() + "\"";
    case YAML::NodeType::Sequence:
        return "a list of " + std::to_string(node.size());
    case YAML::NodeType::Map:
        return node.size() == 0 ? "an empty mapping" : "a mapping";
    default:
        return "nothing";
    }
}

// An empty value is null in yaml-cpp, not a scalar, so `key:` with nothing after it is refused
// with "got nothing", while a quoted empty string passes.
std::string scalar(const Field &field, const std::string &expected)
{
    if (!field.value.IsScalar())
        field.fail("expected " + expected + ", got " + shown(field.value));
    return field.value.Scalar();
}

std::string joined(const std::string &path, const std::string &key)
{
    return path.empty() ? key : path + "." + key;
}

// Pairs are visited as they are read, so those before a bad one have already reached `visit` when
// the failure is thrown. Whatever the visitor fills must therefore be dropped on failure.
void forEachPair(const Field &field, const std::string &expected, const PairVisitor &visit)
{
    // Nothing is visited for an empty value, so a caller that needs a certain key has to check for
    // it afterwards.
    if (field.value.IsNull())
        return;
    if (!field.value.IsMap())
        field.fail("expected " + expected + ", got " + shown(field.value));
    std::set<std::string> seen;
    for (const auto &pair : field.value) {
        // The key gets a Field of its own, with the path of the mapping around it, so that a list
        // used as a key, a repeated key or an unknown one is reported at the key's place: "plant:
        // unknown key ...".
        const Field keyField = {pair.first, pair.first.Mark(), field.path};
        const std::string key = scalar(keyField, "a key");
        if (!seen.insert(key).second)
            keyField.fail("key \"" + key + "\" given twice");
        // A null value has no place in the file, so messages about it point at its key.
        const YAML::Mark mark = pair.second.IsNull() ? pair.first.Mark() : pair.second.Mark();
        visit(key, keyField, Field{pair.second, mark, joined(field.path, key)});
    }
}

// The readers run in file order, not in table order, so no reader may count on another key having
// been read. Keys missing from the file are passed over without an error.
void readMapping(const Field &field, const std::vector<Key> &keys)
{
    forEachPair(field, "a mapping of keys",
                [&keys](const std::string &name, const Field &keyField, const Field &value) {
                    for (const Key &key : keys) {
                        if (name == key.name) {
                            key.read(value);
                            return;
                        }
                    }
                    keyField.fail("unknown key \"" + name + "\"");
                });
}

// The comparison is exact: "On" or "yes" is refused. Quoting makes no difference, as only the
// scalar's text is compared.
bool readSwitch(const Field &field)
{
    struct Spelling {
        const char *text;
        bool on;
    };
    static const Spelling spellings[] = {
        {"true",  true },
        {"on",    true },
        {"1",     true },
        {"false", false},
        {"off",   false},
        {"0",     false},
    };
    const std::string expected = "on or off (true or false)";
    const std::string text = scalar(field, expected);
    for (const Spelling &spelling : spellings)
        if (text == spelling.text)
            return spelling.on;
    // fail never returns, so no value is needed after it.
    field.fail("expected " + expected + ", got " + shown(field.value));
}

// On false, `error` holds one line. `read` may have run in part by then, so it should fill
// something the caller can throw away.
bool readYamlFile(const std::string &path, std::size_t maxBytes, const std::string &what,
                  const Reader &read, std::string &error)
{
    std::string text;
    if (!readFile(path, maxBytes, what, text, error))
        return false;
    // Checked before parsing; an empty answer means the text is accepted.
    const std::string notUtf8 = utf8Refusal(text);
    if (!notUtf8.empty()) {
        error = path + ": " + notUtf8;
        return false;
    }
    // DeepRecursion derives from YAML::Exception, so its handler has to come first or the general
    // one would take it.
    try {
        const YAML::Node root = YAML::Load(text);
        YAML::Mark second;
        // Checked before `read` runs, so no reader sees a file that is refused for this. The
        // Failure is thrown inside the try block and gets its place from the handler below.
        if (secondDocument(text, second))
            Field{YAML::Node(), second, ""}.fail("a second YAML document: " + what + " is one");
        read(Field{root, root.Mark(), ""});
    } catch (const YAML::DeepRecursion &exception) {
        // yaml-cpp says only "bad file".
        error =
            place(path, exception.mark) + "nested deeper than the YAML reader goes (498 levels)";
        return false;
    } catch (const YAML::Exception &exception) {
        // `msg` is the bare reason. what() would repeat the position, counted in yaml-cpp's own
        // wording.
        error = oneLine(place(path, exception.mark) + exception.msg);
        return false;
    } catch (const Failure &failure) {
        // What the file gave is quoted as it is, but for bytes that would break the line.
        error = oneLine(placeOf(path, failure.mark, failure.path) + failure.what);
        return false;
    }
    return true;
}

// Bare negative numbers are refused here, but other limits, such as a duration having to be above
// 0, are left to the caller.
std::int64_t readMicros(const Field &field)
{
    const std::string text = scalar(field, durationExpected);
    std::int64_t micros = 0;
    if (!parseSeconds(text, micros))
        field.fail(std::string("expected ") + durationExpected + ", got " + shown(field.value));
    return micros;
}

} // namespace yaml_fields
