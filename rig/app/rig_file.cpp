#include "app/rig_file.h"

#include "core/escape.h"

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

// The keys --instrument takes, as a rig file's instrument does.
const char *const instrumentKeys[] = {"link", "serial", "tcp", "rfc2217", "scenario", "log"};

struct Failure {
    YAML::Mark mark;
    std::string path;
    std::string what;
};

std::string place(const std::string &file, const YAML::Mark &mark, const std::string &path)
{
    std::string text = file + ":";
    if (!mark.is_null())
        text += std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1) + ":";
    return text + " " + (path.empty() ? "" : path + ": ");
}

std::string scalar(const YAML::Node &node, const std::string &path, const std::string &expected)
{
    if (!node.IsScalar())
        throw Failure{node.Mark(), path, "expected " + expected};
    return node.Scalar();
}

// Each pair of a mapping in file order; a key given twice is refused (yaml-cpp keeps both).
template <typename Visit>
void forEachPair(const YAML::Node &node, const std::string &path, Visit visit)
{
    if (node.IsNull())
        return;
    if (!node.IsMap())
        throw Failure{node.Mark(), path, "expected a mapping"};
    std::set<std::string> seen;
    for (const auto &pair : node) {
        const std::string key = scalar(pair.first, path, "a key");
        const std::string at = path.empty() ? key : path + "." + key;
        if (!seen.insert(key).second)
            throw Failure{pair.first.Mark(), at, "given twice"};
        visit(key, at, pair.first.Mark(), pair.second);
    }
}

std::string knownNames(const std::vector<RigFileOption> &known)
{
    std::string names;
    for (const RigFileOption &option : known)
        names += (names.empty() ? "" : ", ") + option.name;
    return names + ", instruments";
}

void readInstrument(const std::string &name, const std::string &at, const YAML::Node &node,
                    std::map<std::string, std::string> &links, RigFile &file)
{
    std::string argument = name; // as --instrument takes it
    forEachPair(node, at,
                [&](const std::string &key, const std::string &keyAt, const YAML::Mark &,
                    const YAML::Node &value) {
                    bool known = false;
                    for (const char *instrumentKey : instrumentKeys)
                        known = known || key == instrumentKey;
                    if (!known)
                        throw Failure{
                            value.Mark(), keyAt,
                            "unknown key (an instrument takes link, serial, tcp, rfc2217, scenario "
                            "and log)"};
                    const std::string text = scalar(value, keyAt, "a value");
                    if (key == "link") {
                        const auto taken = links.find(text);
                        if (taken != links.end())
                            throw Failure{value.Mark(), keyAt,
                                          "the link of instrument " + taken->second + " too"};
                        links[text] = name;
                    }
                    argument += "," + key + "=" + text;
                });
    file.instruments.push_back(argument);
    file.instrumentNames.push_back(name);
}

void readRoot(const std::string &path, const YAML::Node &root,
              const std::vector<RigFileOption> &known, RigFile &file)
{
    std::map<std::string, std::string> links;
    forEachPair(
        root, "",
        [&](const std::string &key, const std::string &at, const YAML::Mark &mark,
            const YAML::Node &value) {
            if (key == "instruments") {
                forEachPair(value, at,
                            [&](const std::string &name, const std::string &nameAt,
                                const YAML::Mark &nameMark, const YAML::Node &fields) {
                                file.places["instruments." + name] = place(path, nameMark, nameAt);
                                readInstrument(name, nameAt, fields, links, file);
                            });
                return;
            }
            const RigFileOption *option = nullptr;
            for (const RigFileOption &candidate : known)
                if (candidate.name == key)
                    option = &candidate;
            if (!option)
                throw Failure{mark, at, "unknown key (a rig file takes " + knownNames(known) + ")"};
            file.places[key] = place(path, value.IsNull() ? mark : value.Mark(), at);
            std::vector<std::string> &values = file.options[key];
            if (!option->takesValue) {
                const std::string on = scalar(value, at, "true or false");
                if (on != "true" && on != "false")
                    throw Failure{value.Mark(), at, "expected true or false, not \"" + on + "\""};
                if (on == "true")
                    values.push_back("");
                else
                    file.options.erase(key);
            } else if (option->repeated && value.IsSequence()) {
                for (std::size_t i = 0; i < value.size(); ++i)
                    values.push_back(
                        scalar(value[i], at + "[" + std::to_string(i) + "]", "a value"));
            } else {
                values.push_back(
                    scalar(value, at, option->repeated ? "a value or a list" : "a value"));
            }
        });
}

} // namespace

bool readRigFile(const std::string &path, const std::vector<RigFileOption> &known, RigFile &file,
                 std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    RigFile read;
    try {
        readRoot(path, YAML::Load(text.str()), known, read);
    } catch (const YAML::Exception &exception) {
        error = oneLine(place(path, exception.mark, "") + exception.msg);
        return false;
    } catch (const Failure &failure) {
        error = oneLine(place(path, failure.mark, failure.path) + failure.what);
        return false;
    }
    file = read;
    return true;
}
