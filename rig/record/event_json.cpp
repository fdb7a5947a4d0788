/*
 * Turns a rig event into one line of JSON and back. Both directions handle the fields common to
 * all events first, then go through the `kinds` table, whose entry for the event's kind writes or
 * reads the rest. Reading uses one FieldReader per JSON object; it remembers the names asked for,
 * so noOthers() must come after the last read. Raw bytes travel as text with one code point a
 * byte. A failing reader returns false at once, and the reason reaches the caller through the one
 * `error` string that all of them share.
 */
#include "record/event_json.h"

#include "core/exact_json.h"
#include "core/utf8.h"
#include "record/json_number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

namespace json = boost::json;

namespace {

// The upper bound for times and sequence numbers: with it, integer() can refuse an int64 only for
// being below the minimum.
const std::int64_t maxMicros = std::numeric_limits<std::int64_t>::max();

// Each byte is the code point of the same number, U+0000 to U+00FF, written in UTF-8.
std::string bytesToText(const std::string &bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Plain char may be signed; a byte such as 0xE9 would then be negative, pass the test
        // below and be copied as it is, which is not valid UTF-8.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // 0xE9 becomes 0xC3 0xA9: its top two bits go into the lead byte, its low six into the
            // second.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// The code point that the UTF-8 sequence at `text[i]` encodes; `i` moves to its last byte.
unsigned long codePoint(json::string_view text, std::size_t &i)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For 0xC3 0xA9 that leaves 3, and the loop makes 3 * 64 + 0x29 = 0xE9.
    unsigned long point = lead & (0x7Fu >> length);
    // `i` must end on the last byte, not past it, because the loop in textToBytes adds one more.
    // The size test keeps the reads inside `text`.
    for (int k = 1; k < length && i + 1 < text.size(); ++k)
        point = (point << 6) | (static_cast<unsigned char>(text[++i]) & 0x3Fu);
    return point;
}

// The reverse of bytesToText. The parser has already checked that `text` is valid UTF-8.
bool textToBytes(json::string_view text, std::string &bytes, std::string &error)
{
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const unsigned long point = lead < 0x80 ? lead : codePoint(text, i);
        if (point > 0xFF) {
            char name[24];
            std::snprintf(name, sizeof name, "U+%04lX", point);
            // The position counts decoded bytes, not bytes of the UTF-8 text: for U+00E9 followed
            // by U+20AC it is 1, although the second character starts at offset 2 of the text.
            error =
                std::string(name) + " at byte " + std::to_string(bytes.size()) + " is above U+00FF";
            return false;
        }
        bytes += static_cast<char>(point);
    }
    return true;
}

// The object on one line; only top-level fields hold doubles.
std::string writeLine(const json::object &object)
{
    std::string line = "{";
    for (const json::key_value_pair &field : object) {
        // Before the first field the line holds just the opening brace, so a longer line means
        // that a comma is due.
        if (line.size() > 1)
            line += ',';
        line += json::serialize(field.key());
        line += ':';
        // The key goes along because jsonNumber names it in its diagnostic when the figure is NaN
        // or infinite.
        line += field.value().is_double() ? jsonNumber(field.value().get_double(), field.key())
                                          : json::serialize(field.value());
    }
    return line + "}";
}

// Reads the fields of one object, each once, and knows which were read so that it can reject
// any other. `where` prefixes the names of a nested object's fields in messages.
class FieldReader
{
public:
    // Holds references to the object and to the message, so both must outlive the reader; the
    // prefix is copied.
    FieldReader(const json::object &fields, std::string &failure, const std::string &prefix = "")
        : object(fields), error(failure), where(prefix)
    {}

    // Asking does not count as reading: an optional field found here must still be read by one of
    // the methods below, or noOthers() refuses it.
    bool has(const char *name) const { return object.contains(name); }

    // `value` is assigned on success alone, so the caller's default survives a failure. The same
    // goes for number(), boolean() and text().
    bool integer(const char *name, std::int64_t min, std::int64_t max, std::int64_t &value)
    {
        const json::value *field = find(name);
        if (!field)
            return false;
        if (!field->is_int64() && !field->is_uint64())
            return wrongType(name, "an integer");
        // The uint64 case has to be tested first, since get_int64() needs a value that holds an
        // int64. Such a number is refused whatever `max` is.
        if (field->is_uint64() || field->get_int64() < min || field->get_int64() > max) {
            error = "field \"" + where + name + "\" is " + json::serialize(*field) + ", outside " +
                    std::to_string(min) + " to " + std::to_string(max);
            return false;
        }
        value = field->get_int64();
        return true;
    }

    bool number(const char *name, double &value)
    {
        const json::value *field = find(name);
        if (!field)
            return false;
        // Integers must pass too: jsonNumber writes 25.0 as 25, which comes back as an integer and
        // is converted here.
        if (!field->is_number())
            return wrongType(name, "a number");
        value = field->to_number<double>();
        return true;
    }

    bool boolean(const char *name, bool &value)
    {
        const json::value *field = find(name);
        if (!field)
            return false;
        if (!field->is_bool())
            return wrongType(name, "true or false");
        value = field->get_bool();
        return true;
    }

    bool text(const char *name, std::string &value)
    {
        const json::string *field = string(name);
        if (!field)
            return false;
        // Copied by pointer and size, so a zero byte inside the text does not cut it short.
        value.assign(field->data(), field->size());
        return true;
    }

    bool bytes(const char *name, std::string &value)
    {
        const json::string *field = string(name);
        std::string reason;
        if (!field)
            return false;
        // Decodes straight into `value`, which on failure is left with the bytes before the
        // offending character.
        if (!textToBytes(*field, value, reason)) {
            error = "field \"" + where + name + "\": " + reason;
            return false;
        }
        return true;
    }

    // Bytes, or null for none: false with `given` false when null.
    bool bytesOrNull(const char *name, std::string &value, bool &given)
    {
        const json::value *field = object.if_contains(name);
        // A missing field counts as given, so that bytes() below runs and reports it as missing.
        given = !field || !field->is_null();
        // On null, bytes() and with it find() are skipped, so the name is recorded here; otherwise
        // noOthers() would call the field unexpected.
        if (!given)
            read.push_back(name);
        return given && bytes(name, value);
    }

    // An array of exactly `size` elements; any size when `size` is negative.
    const json::array *array(const char *name, int size = -1)
    {
        const json::value *field = find(name);
        if (!field)
            return 0;
        if (!field->is_array()) {
            wrongType(name, "an array");
            return 0;
        }
        if (size >= 0 && field->get_array().size() != static_cast<std::size_t>(size)) {
            error = "field \"" + where + name + "\" has " +
                    std::to_string(field->get_array().size()) + " elements, not " +
                    std::to_string(size);
            return 0;
        }
        // Points into the parsed value and is usable only while that lives.
        return &field->get_array();
    }

    // After the expected fields: any other one does not belong here.
    bool noOthers()
    {
        for (const json::key_value_pair &field : object)
            if (std::find(read.begin(), read.end(), field.key()) == read.end()) {
                error = "unexpected field \"" + where + std::string(field.key()) + "\"";
                return false;
            }
        return true;
    }

private:
    const json::value *find(const char *name)
    {
        // Recorded before the lookup and whatever its outcome. A new reading method has to come
        // through here or add the name itself, as bytesOrNull does.
        read.push_back(name);
        const json::value *field = object.if_contains(name);
        if (!field)
            error = "missing field \"" + where + name + "\"";
        return field;
    }

    const json::string *string(const char *name)
    {
        const json::value *field = find(name);
        if (!field)
            return 0;
        if (!field->is_string()) {
            wrongType(name, "a string");
            return 0;
        }
        return &field->get_string();
    }

    // Returns false so that the bool readers can return it directly; those that return pointers
    // ignore the result and return null.
    bool wrongType(const char *name, const char *expected)
    {
        error = "field \"" + where + name + "\" is not " + expected;
        return false;
    }

    const json::object &object;
    std::string &error;
    std::string where;
    // Views of the names passed in, not copies: the names must outlive the reader, as literals and
    // the entries of static tables do.
    std::vector<json::string_view> read;
};

// A flag or word and its value, checked by the image's own rules for "N=V"; `where` names
// the field in the message.
bool imageValue(ImageChange::Area area, std::int64_t index, std::int64_t value,
                const std::string &where, ImageChange &change, std::string &error)
{
    // Index 3 and value 1 become "3=1", the form that the image's parsers take.
    const std::string assignment = std::to_string(index) + "=" + std::to_string(value);
    if (area == ImageChange::Flag ? InstrumentImage::parseFlag(assignment, change, error)
                                  : InstrumentImage::parseWord(assignment, change, error))
        return true;
    // Puts the field's name before the parser's own message, which is still in `error` at this
    // point.
    error = "field \"" + where + "\": " + error;
    return false;
}

const char *const areaNames[] = {"flag", "word"}; // by ImageChange::Area

// The area is told by the key that holds the index: flag 3 set to 1 is written as
// {"flag":3,"value":1}.
json::array changesToJson(const std::vector<ImageChange> &changes)
{
    json::array array;
    for (const ImageChange &change : changes)
        array.push_back(json::object{
            {areaNames[change.area], change.index},
            {"value",                change.value}
        });
    return array;
}

bool changesFromJson(const json::array &array, std::vector<ImageChange> &changes,
                     std::string &error)
{
    for (std::size_t i = 0; i < array.size(); ++i) {
        const std::string where = "changes[" + std::to_string(i) + "]";
        if (!array[i].is_object()) {
            error = "field \"" + where + "\" is not an object";
            return false;
        }
        FieldReader fields(array[i].get_object(), error, where + ".");
        // An element with neither key is taken for a flag and then fails with "flag" missing. One
        // with both is taken for a word, and noOthers() refuses its "flag" as unexpected.
        const ImageChange::Area area = fields.has("word") ? ImageChange::Word : ImageChange::Flag;
        std::int64_t index = 0;
        std::int64_t value = 0;
        ImageChange change;
        // Both numbers must fit an int before imageValue sees them. The checks stop at the first
        // failure, so the message is about the earliest problem.
        if (!fields.integer(areaNames[area], std::numeric_limits<int>::min(),
                            std::numeric_limits<int>::max(), index) ||
            !fields.integer("value", std::numeric_limits<int>::min(),
                            std::numeric_limits<int>::max(), value) ||
            !fields.noOthers() || !imageValue(area, index, value, where, change, error))
            return false;
        // Changes read before a failing element stay in the vector; eventFromJson drops them along
        // with its local event.
        changes.push_back(change);
    }
    return true;
}

// The starting image's flags or words: one integer an index.
template <typename T>
bool areaFromJson(FieldReader &fields, const char *name, ImageChange::Area area, int size,
                  std::vector<T> &values, std::string &error)
{
    // The element's position is its index in the image, so the array must have exactly `size`
    // elements: a shorter one would leave indexes without a value.
    const json::array *array = fields.array(name, size);
    if (!array)
        return false;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const std::string where = std::string(name) + "[" + std::to_string(i) + "]";
        ImageChange change;
        if (!(*array)[i].is_int64()) {
            error = "field \"" + where + "\" is not an integer";
            return false;
        }
        if (!imageValue(area, static_cast<std::int64_t>(i), (*array)[i].get_int64(), where, change,
                        error))
            return false;
        // Takes the value as the image's parser returned it in `change`, not the number from the
        // JSON.
        values.push_back(static_cast<T>(change.value));
    }
    return true;
}

const char *const sourceNames[] = {"plugin", "host", "plant", "operator",
                                   "unit"}; // by RigEvent::Source

// What each kind adds to the common fields.

void writeStart(const RigEvent &event, json::object &object)
{
    object["plugin"] = escapedToUtf8(event.text);
    object["keep_markers"] = event.keepMarkers;
    object["framing"] = event.framing;
    // readStart demands exactly FlagCount flags and WordCount words, so a start can be read back
    // only if the event carried the whole image.
    object["flags"] = json::array(event.flags.begin(), event.flags.end());
    object["words"] = json::array(event.words.begin(), event.words.end());
}

// When "framing" is missing, event.framing keeps the value that RigEvent was constructed with.
bool readStart(FieldReader &fields, RigEvent &event, std::string &error)
{
    // Recordings from before framing could be chosen were framed by gap.
    return fields.text("plugin", event.text) && fields.boolean("keep_markers", event.keepMarkers) &&
           (!fields.has("framing") || fields.text("framing", event.framing)) &&
           areaFromJson(fields, "flags", ImageChange::Flag, InstrumentImage::FlagCount, event.flags,
                        error) &&
           areaFromJson(fields, "words", ImageChange::Word, InstrumentImage::WordCount, event.words,
                        error);
}

void writeChunk(const RigEvent &event, json::object &object)
{
    object["bytes"] = bytesToText(event.bytes);
}

// The last parameter is there for the signature in KindEntry. The message still arrives, because
// the FieldReader writes to the same string.
bool readChunk(FieldReader &fields, RigEvent &event, std::string &)
{
    return fields.bytes("bytes", event.bytes);
}

// The bytes, and a text beside them when there is one: a chunk's reason, a reply's note.
void writeBytesAnd(const char *name, const std::string &text, const RigEvent &event,
                   json::object &object)
{
    writeChunk(event, object);
    if (!text.empty())
        object[name] = text;
}

bool readBytesAnd(const char *name, std::string &text, FieldReader &fields, RigEvent &event,
                  std::string &error)
{
    // An absent text is no error and leaves `text` alone, which matches the writer: it leaves out
    // an empty one.
    return readChunk(fields, event, error) && (!fields.has(name) || fields.text(name, text));
}

// A unit's answer, or none: null.
json::value answerJson(bool answered, const std::string &reply)
{
    // Null keeps silence apart from an answer of no bytes, which is written as "".
    return answered ? json::value(bytesToText(reply)) : json::value(nullptr);
}

bool readAnswer(FieldReader &fields, const char *name, bool &answered, std::string &reply)
{
    // bytesOrNull returns false both for null and for a failure. Null also clears `answered`,
    // which makes the result true here; a missing or malformed field leaves `answered` set, so the
    // result stays false.
    return fields.bytesOrNull(name, reply, answered) || !answered;
}

void writeReceived(const RigEvent &event, json::object &object)
{
    writeBytesAnd("reason", event.reason, event, object);
    // The presence of the field carries `proxied`. So there are three cases: no field for a chunk
    // that was not proxied, null for a unit that stayed silent, and text for its answer.
    if (event.proxied)
        object["unit_reply"] = answerJson(event.unitAnswered, event.unitReply);
}

bool readReceived(FieldReader &fields, RigEvent &event, std::string &error)
{
    event.proxied = fields.has("unit_reply");
    return readBytesAnd("reason", event.reason, fields, event, error) &&
           (!event.proxied ||
            readAnswer(fields, "unit_reply", event.unitAnswered, event.unitReply));
}

void writeReply(const RigEvent &event, json::object &object)
{
    writeBytesAnd("note", event.note, event, object);
}

bool readReply(FieldReader &fields, RigEvent &event, std::string &error)
{
    return readBytesAnd("note", event.note, fields, event, error);
}

void writeFidelity(const RigEvent &event, json::object &object)
{
    object["aspect"] = event.aspect;
    object["chunk"] = bytesToText(event.bytes);
    // Both answers are written even when there was none, as null, because readFidelity requires
    // both fields.
    object["reply"] = answerJson(event.answered, event.reply);
    object["unit_reply"] = answerJson(event.unitAnswered, event.unitReply);
}

bool readFidelity(FieldReader &fields, RigEvent &event, std::string &)
{
    return fields.text("aspect", event.aspect) && fields.bytes("chunk", event.bytes) &&
           readAnswer(fields, "reply", event.answered, event.reply) &&
           readAnswer(fields, "unit_reply", event.unitAnswered, event.unitReply);
}

void writeSent(const RigEvent &event, json::object &object)
{
    writeChunk(event, object);
    // A negative turnaround stands for none and is left out; zero is a measurement and is written.
    // readSent accepts the same range.
    if (event.turnaroundMicros >= 0)
        object["turnaround_us"] = event.turnaroundMicros;
}

bool readSent(FieldReader &fields, RigEvent &event, std::string &error)
{
    return readChunk(fields, event, error) &&
           (!fields.has("turnaround_us") ||
            fields.integer("turnaround_us", 0, maxMicros, event.turnaroundMicros));
}

void writeImage(const RigEvent &event, json::object &object)
{
    object["source"] = sourceNames[event.source];
    object["changes"] = changesToJson(event.changes);
}

bool readImage(FieldReader &fields, RigEvent &event, std::string &error)
{
    std::string source;
    if (!fields.text("source", source))
        return false;
    const auto found = std::find(std::begin(sourceNames), std::end(sourceNames), source);
    if (found == std::end(sourceNames)) {
        error = "unknown source \"" + source + "\"";
        return false;
    }
    // The position in the table is the enum value: "plant" is found at 2 and becomes the source
    // numbered 2.
    event.source = static_cast<RigEvent::Source>(found - std::begin(sourceNames));
    const json::array *changes = fields.array("changes");
    // An empty array is accepted and gives an event without changes.
    return changes && changesFromJson(*changes, event.changes, error);
}

void writePlant(const RigEvent &event, json::object &object)
{
    object["running"] = event.plant.running;
    // `quantities` and `stateValues` run in parallel: entry q of one gives the key, entry q of the
    // other the member of the plant state. readPlant walks them in the same way and requires every
    // key.
    for (int q = 0; q < quantity::Count; ++q)
        object[quantities[q].key] = event.plant.*stateValues[q];
    object["plant_seconds"] = event.plant.seconds;
}

bool readPlant(FieldReader &fields, RigEvent &event, std::string &)
{
    if (!fields.boolean("running", event.plant.running))
        return false;
    for (int q = 0; q < quantity::Count; ++q)
        if (!fields.number(quantities[q].key, event.plant.*stateValues[q]))
            return false;
    return fields.number("plant_seconds", event.plant.seconds);
}

void writeText(const RigEvent &event, json::object &object)
{
    object["text"] = escapedToUtf8(event.text);
}

bool readText(FieldReader &fields, RigEvent &event, std::string &)
{
    return fields.text("text", event.text);
}

void writeControl(const RigEvent &event, json::object &object)
{
    object["command"] = escapedToUtf8(event.text);
    object["answer"] = escapedToUtf8(event.answer);
}

bool readControl(FieldReader &fields, RigEvent &event, std::string &)
{
    return fields.text("command", event.text) && fields.text("answer", event.answer);
}

void writeMaster(const RigEvent &event, json::object &object)
{
    object["stream"] = event.stream;
    writeText(event, object);
}

bool readMaster(FieldReader &fields, RigEvent &event, std::string &error)
{
    return fields.text("stream", event.stream) && readText(fields, event, error);
}

// How one kind is written and read. `write` adds to an object that already has the common fields;
// `read` must ask for each field that `write` can add, since eventFromJson calls noOthers() right
// after it.
struct KindEntry {
    const char *name;
    void (*write)(const RigEvent &, json::object &);
    bool (*read)(FieldReader &, RigEvent &, std::string &);
};

// By RigEvent::Kind.
const KindEntry kinds[] = {
    {"start",       writeStart,    readStart   },
    {"chunk",       writeReceived, readReceived},
    {"reply",       writeReply,    readReply   },
    {"image",       writeImage,    readImage   },
    {"plant",       writePlant,    readPlant   },
    {"fault",       writeText,     readText    },
    {"control",     writeControl,  readControl },
    {"link",        writeText,     readText    },
    {"sent",        writeSent,     readSent    },
    {"line",        writeText,     readText    },
    {"master",      writeMaster,   readMaster  },
    {"fidelity",    writeFidelity, readFidelity},
    {"upstream",    writeText,     readText    },
    {"unsolicited", writeChunk,    readChunk   },
};

// Compares the count alone. The order of the entries must follow the enum by hand, since the kind
// is used as the index.
static_assert(sizeof kinds / sizeof kinds[0] == RigEvent::Unsolicited + 1,
              "an entry for every kind");
static_assert(sizeof sourceNames / sizeof sourceNames[0] == RigEvent::UnitSource + 1,
              "a name for every source");

bool parseObject(const std::string &line, json::value &value, std::string &error)
{
    json::error_code code;
    std::size_t used = 0;
    if (!exact_json::parse(line, value, code, used)) {
        // `used` counts from zero, the column in the message from one.
        error = "not JSON: " + code.message() + " at column " + std::to_string(used + 1);
        return false;
    }
    if (!value.is_object()) {
        error = "not a JSON object";
        return false;
    }
    return true;
}

} // namespace

std::string eventToJson(const RigEvent &event)
{
    // Boost.JSON objects keep the order of insertion, so the fields appear in the line in the
    // order they are assigned here.
    json::object object;
    // An event the hub has not stamped (built by hand, read from an older recording) has none.
    if (event.seq > 0)
        object["seq"] = event.seq;
    object["us"] = event.micros;
    object["plant_us"] = event.plantMicros;
    object["instrument"] = escapedToUtf8(event.instrument);
    object["kind"] = kinds[event.kind].name;
    kinds[event.kind].write(event, object);
    return writeLine(object);
}

bool eventFromJson(const std::string &line, RigEvent &event, std::string &error)
{
    json::value value;
    if (!parseObject(line, value, error))
        return false;
    // Refers to the object inside `value`, which therefore has to stay in place until the last
    // read.
    FieldReader fields(value.get_object(), error);
    RigEvent parsed;
    std::string kind;
    if (!fields.integer("us", 0, maxMicros, parsed.micros) ||
        !fields.integer("plant_us", 0, maxMicros, parsed.plantMicros) ||
        !fields.text("instrument", parsed.instrument) || !fields.text("kind", kind))
        return false;
    std::int64_t seq = 0;
    // Zero means unstamped and is never written, so a "seq" of 0 is refused while a missing one
    // leaves 0.
    if (fields.has("seq") && !fields.integer("seq", 1, maxMicros, seq))
        return false;
    parsed.seq = static_cast<std::uint64_t>(seq);
    const auto found = std::find_if(std::begin(kinds), std::end(kinds),
                                    [&](const KindEntry &entry) { return kind == entry.name; });
    if (found == std::end(kinds)) {
        error = "unknown kind \"" + kind + "\"";
        return false;
    }
    parsed.kind = static_cast<RigEvent::Kind>(found - std::begin(kinds));
    // Only after the kind's own reader has run are all the expected names known, so the check for
    // others comes last.
    if (!found->read(fields, parsed, error) || !fields.noOthers())
        return false;
    // `event` is assigned only once everything has passed; on failure the caller's event is
    // unchanged.
    event = parsed;
    return true;
}
