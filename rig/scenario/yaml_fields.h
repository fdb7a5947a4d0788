// Reading a YAML file against tables of its keys, as the scenario reader and the rig file do:
// each value with its key path and its place, the first thing wrong thrown as a Failure, and
// the file's reader turning that into one line, "FILE:LINE:COL: key path: reason".
#ifndef TESMORA_YAML_FIELDS_H
#define TESMORA_YAML_FIELDS_H

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace yaml_fields {

struct Failure {
    YAML::Mark mark;
    std::string path; // key path, "" at the top level
    std::string what;
};

// One value in the file, with its key path and the place a message points at.
struct Field {
    YAML::Node value;
    YAML::Mark mark; // the value's; its key's when the value is empty, which has no place
    std::string path;

    [[noreturn]] void fail(const std::string &what) const { throw Failure{mark, path, what}; }
};

// "FILE:LINE:COL: key path: ", where a message about the value at `mark` and `keyPath` of the
// file at `path` starts.
std::string placeOf(const std::string &path, const YAML::Mark &mark, const std::string &keyPath);

// What a value is, for a message: "\"text\"", "a list of 2", "a mapping", "nothing".
std::string shown(const YAML::Node &node);

// The field's text; refused as not `expected` unless it is a scalar.
std::string scalar(const Field &field, const std::string &expected);

// "path.key", or "key" at the top level.
std::string joined(const std::string &path, const std::string &key);

// Visits each pair of a mapping in file order, with the key's text; a key given twice is an
// error (yaml-cpp keeps both). An empty value counts as an empty mapping.
typedef std::function<void(const std::string &key, const Field &keyField, const Field &value)>
    PairVisitor;
void forEachPair(const Field &field, const std::string &expected, const PairVisitor &visit);

typedef std::function<void(const Field &)> Reader;

struct Key {
    const char *name;
    Reader read;
};

// A mapping of the keys in `keys`, each read by its reader; any other key is an error.
void readMapping(const Field &field, const std::vector<Key> &keys);

// A duration as the control vocabulary writes it ("30s", "250ms"), or a bare number of
// seconds; in microseconds.
std::int64_t readMicros(const Field &field);

// on/off, true/false or 1/0.
bool readSwitch(const Field &field);

// Reads the YAML file at `path`, one document of at most `maxBytes`, `what` it is ("a
// scenario"), and hands its root to `read`. False with "FILE:LINE:COL: key path: reason",
// "FILE: cannot open: REASON" or "FILE: larger than N bytes: not WHAT".
bool readYamlFile(const std::string &path, std::size_t maxBytes, const std::string &what,
                  const Reader &read, std::string &error);

} // namespace yaml_fields

#endif
