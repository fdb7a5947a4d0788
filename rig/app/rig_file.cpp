/*
 * Turns a rig file's YAML into option values and instruments. readRigFile hands the root mapping
 * to readRoot, which sends `instruments` to readInstrument and looks other keys up in the caller's
 * list of known options. Paths pass through pathValue on the way, which also gathers the warnings.
 * The first wrong key or value ends the reading through fail(), which throws, so code after a
 * fail() counts on not being reached.
 */
#include "app/rig_file.h"

#include "app/file_paths.h"
#include "app/installed_scenarios.h"
#include "app/instrument_keys.h"
#include "scenario/yaml_fields.h"

#include <memory>

namespace {

using namespace yaml_fields;

std::string knownNames(const std::vector<RigFileOption> &known)
{
    // Options "a" and "b" give "a, b, instruments"; `instruments` is added by hand because
    // readRoot handles it outside the list.
    std::string names;
    for (const RigFileOption &option : known)
        names += (names.empty() ? "" : ", ") + option.name;
    return names + ", instruments";
}

// A path the file gives, read from the file's folder; a scenario that is nowhere there may
// name an installed one (--scenario NAME).
std::string pathValue(const std::string &path, const Field &value, const std::string &text,
                      bool scenario, std::vector<std::string> &warnings)
{
    std::string warning;
    const std::string inFolder = pathInFolder(folderOf(path), text, warning);
    if (!warning.empty())
        warnings.push_back(placeOf(path, value.mark, value.path) + warning);
    const std::string installed = scenario ? installedScenario(text) : std::string();
    // Reads as (exists or none installed) ? inFolder : installed. A file in the folder wins over
    // an installed scenario of the same name, and when neither is found the result is still the
    // folder's path.
    return fileExists(inFolder) || installed.empty() ? inFolder : installed;
}

} // namespace

void readInstrumentScenario(const std::string &path, const Field &value,
                            InstrumentOptions &instrument, std::vector<std::string> &warnings)
{
    if (!value.value.IsMap()) {
        instrument.scenario =
            pathValue(path, value, scalar(value, "a path or a scenario"), true, warnings);
        return;
    }
    // Filled first and handed over last: when readScenario throws, the instrument keeps what it
    // had.
    std::shared_ptr<Scenario> scenario(new Scenario);
    scenario->path = path;
    readScenario(value, *scenario);
    instrument.inlineScenario = scenario;
}

namespace {

void readInstrument(const std::string &path, const std::string &name, const Field &fields,
                    std::map<std::string, std::string> &links, InstrumentOptions &instrument,
                    RigFile &file)
{
    instrument.name = name;
    forEachPair(fields, "a mapping of an instrument's keys",
                [&](const std::string &key, const Field &keyField, const Field &value) {
                    const InstrumentKey *known = findInstrumentKey(key);
                    // `known` is dereferenced further down, so this has to end the reading for a
                    // key that is not in the table.
                    if (!known)
                        keyField.fail("unknown key \"" + key + "\" (an instrument takes " +
                                      instrumentKeyNames("", "and") + ")");
                    // Taken before the general case, since a scenario may be a mapping while
                    // scalar() below asks for a single value.
                    if (key == "scenario") {
                        readInstrumentScenario(path, value, instrument, file.warnings);
                        return;
                    }
                    const std::string given = scalar(value, "a value");
                    const std::string text =
                        known->isPath ? pathValue(path, value, given, false, file.warnings) : given;
                    std::string error;
                    if (!setInstrumentKey(*known, text, instrument, error))
                        value.fail(error);
                    // `links` spans all instruments of one file, so a second instrument with the
                    // same link is refused with the first one's name. The texts are compared as
                    // setInstrumentKey got them, after any path was resolved.
                    if (key == "link") {
                        const auto taken = links.find(text);
                        if (taken != links.end())
                            value.fail("the link of instrument " + taken->second + " too");
                        links[text] = name;
                    }
                });
    // Checked after the last key, since the keys may come in any order and the instrument is only
    // complete here.
    std::string error;
    if (!checkInstrumentLine(instrument, error))
        fields.fail(error);
}

// The value of a switch, a value, or a list of values for an option that may take several.
std::vector<std::string> optionValues(const RigFileOption &option, const Field &value)
{
    if (!option.takesValue)
        return {readSwitch(value) ? "true" : "false"};
    if (!option.repeated || !value.value.IsSequence())
        return {scalar(value, option.repeated ? "a value or a list" : "a value")};
    // Each element gets a place of its own: the second value of `x` is reported as `x[1]`. An
    // empty list gives no values.
    std::vector<std::string> values;
    for (std::size_t i = 0; i < value.value.size(); ++i) {
        const YAML::Node &element = value.value[i];
        values.push_back(scalar(
            Field{element, element.Mark(), value.path + "[" + std::to_string(i) + "]"}, "a value"));
    }
    return values;
}

void readRoot(const std::string &path, const Field &root, const std::vector<RigFileOption> &known,
              RigFile &file)
{
    std::map<std::string, std::string> links; // the instrument of each link
    forEachPair(
        root, "a mapping of options",
        [&](const std::string &key, const Field &keyField, const Field &value) {
            if (key == "instruments") {
                forEachPair(
                    value, "a mapping of instruments",
                    [&](const std::string &name, const Field &nameField, const Field &fields) {
                        if (!isInstrumentName(name))
                            nameField.fail(std::string("an instrument's name has ") +
                                           instrumentNameRule + ", not " + quotedName(name));
                        // Added first, then read in place. The reference to back() holds because
                        // nothing in readInstrument adds to file.instruments.
                        file.instruments.emplace_back();
                        readInstrument(path, name, fields, links, file.instruments.back(), file);
                    });
                return;
            }
            for (const RigFileOption &option : known) {
                if (option.name == key) {
                    std::vector<std::string> values = optionValues(option, value);
                    // Only the option named `scenario` may fall back to an installed one. The
                    // texts are replaced in place, so a list of paths keeps its order.
                    if (option.isPath)
                        for (std::string &text : values)
                            text = pathValue(path, value, text, key == "scenario", file.warnings);
                    file.options[key] = RigFileValue{values, placeOf(path, value.mark, value.path)};
                    return;
                }
            }
            keyField.fail("unknown key \"" + key + "\" (a rig file takes " + knownNames(known) +
                          ")");
        });
}

} // namespace

bool readRigFile(const std::string &path, const std::vector<RigFileOption> &known, RigFile &file,
                 std::string &error)
{
    // Read aside, so that on failure the caller's `file` stays as it was instead of holding half
    // the options.
    RigFile read;
    if (!readYamlFile(
            path, rig_file_limits::maxFileBytes, "a rig file",
            [&](const Field &root) { readRoot(path, root, known, read); }, error))
        return false;
    file = read;
    return true;
}
