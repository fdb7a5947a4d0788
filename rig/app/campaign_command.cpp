#include "app/campaign_command.h"

#include "app/instrument_keys.h"
#include "app/instrument_setup.h"
#include "app/options.h"
#include "app/rig_file.h"
#include "campaign/campaign.h"
#include "campaign/command_words.h"
#include "campaign/reports.h"
#include "scenario/yaml_fields.h"

#include "core/control_command.h"
#include "core/number_grammar.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <unistd.h>

namespace {

using namespace yaml_fields;

const int usageStatus = 2;
const std::size_t maxCampaignBytes = rig_file_limits::maxFileBytes;

// A sweep case a file names, with what it sets of its parameters.
struct SweepChoice {
    const SweepCase *row;
    SweepParameters parameters;
    std::int64_t withinMicros = -1;
};

// A case of the file's own.
struct FileCase {
    std::string name;
    std::int64_t durationMicros = 0;
    std::int64_t withinMicros = -1;
    double speed = 0; // 0: the campaign's
    InstrumentOptions instrument;
    bool judged[PropertyCount] = {true, true, true, true};
    std::vector<Expectation> expectations;
};

struct CampaignFile {
    std::string master;
    std::string attach;
    std::string rig;
    int pace = -1; // -1: not given
    std::int64_t withinMicros = -1;
    bool sweepGiven = false;
    std::vector<SweepChoice> sweep;
    std::vector<FileCase> cases;
    std::vector<std::string> warnings; // paths found only from the working directory
};

std::string sweepNames()
{
    std::string names;
    for (std::size_t i = 0; i < sweepCaseCount; ++i)
        names += (i ? ", " : "") + std::string(sweepCases[i].name);
    return names;
}

Condition readCondition(const Field &field, std::string &text)
{
    text = scalar(field, "a condition");
    Condition condition;
    std::string error;
    if (!parseCondition(text, condition, error))
        field.fail(error);
    return condition;
}

const SweepCase &readSweepName(const Field &field)
{
    const std::string name = scalar(field, "a case of the sweep");
    const SweepCase *row = findSweepCase(name);
    if (!row)
        field.fail("no sweep case \"" + name + "\" (the sweep has " + sweepNames() + ")");
    return *row;
}

// `sweep:` all, none, a list of its cases' names, or a mapping of names to parameters.
void readSweep(const Field &field, CampaignFile &file)
{
    file.sweepGiven = true;
    if (field.value.IsScalar()) {
        const std::string all = scalar(field, "all, none, a list or a mapping");
        if (all != "all" && all != "none")
            field.fail("expected all, none, a list of the sweep's cases or a mapping of them");
        if (all == "all")
            for (std::size_t i = 0; i < sweepCaseCount; ++i)
                file.sweep.push_back({&sweepCases[i], defaultParameters(sweepCases[i])});
        return;
    }
    if (field.value.IsSequence()) {
        for (std::size_t i = 0; i < field.value.size(); ++i) {
            const Field element{field.value[i], field.value[i].Mark(),
                                field.path + "[" + std::to_string(i) + "]"};
            const SweepCase &row = readSweepName(element);
            file.sweep.push_back({&row, defaultParameters(row)});
        }
        return;
    }
    forEachPair(
        field, "a mapping of the sweep's cases",
        [&](const std::string &, const Field &keyField, const Field &value) {
            const SweepCase &row = readSweepName(keyField);
            SweepChoice choice{&row, defaultParameters(row)};
            readMapping(
                value, {
                           {"for",
                            [&](const Field &f) {
                                if (row.ends != SweepCase::AfterFor)
                                    f.fail(std::string(row.name) + " lasts no time of its own");
                                choice.parameters.forSeconds =
                                    static_cast<double>(readMicros(f)) / 1e6;
                            }                                                                     },
                           {"count",
                            [&](const Field &f) {
                                std::int64_t count = 0;
                                if (row.ends != SweepCase::AfterReplies || !row.inject[0] ||
                                    std::string(row.inject).find("{count}") == std::string::npos)
                                    f.fail(std::string(row.name) + " takes no count");
                                if (!parseWholeNumber(scalar(f, "a count"), count) || count < 1 ||
                                    count > 1000)
                                    f.fail("expected a count from 1 to 1000");
                                choice.parameters.count = static_cast<long>(count);
                            }                                                                     },
                           {"text",
                            [&](const Field &f) {
                                if (std::string(row.inject).find("{text}") == std::string::npos)
                                    f.fail(std::string(row.name) + " takes no text");
                                choice.parameters.text = scalar(f, "a reply in C escapes");
                            }                                                                     },
                           {"within", [&](const Field &f) { choice.withinMicros = readMicros(f); }},
            });
            file.sweep.push_back(choice);
        });
}

std::string propertyKeys()
{
    std::string keys;
    for (int p = 0; p < PropertyCount; ++p)
        keys += std::string(p ? ", " : "") + propertyNames[p].key;
    return keys;
}

// One entry of `expect:`: {after, within, then}, {never}, {always}, or a property on or off.
void readExpectation(const Field &field, FileCase &fileCase)
{
    if (!field.value.IsMap())
        field.fail("expected a mapping: {after, within, then}, {never}, {always} or a property");
    Expectation expectation;
    bool anExpectation = false;
    // The key that names the expectation's kind, and its first condition.
    const auto first = [&](Expectation::Kind kind) {
        return [&, kind](const Field &f) {
            expectation.kind = kind;
            expectation.first = readCondition(f, expectation.firstText);
            anExpectation = true;
        };
    };
    std::vector<Key> keys = {
        {"after",  first(Expectation::AfterThen)                                               },
        {"within",
         [&](const Field &f) { expectation.within = std::chrono::microseconds(readMicros(f)); }},
        {"then",
         [&](const Field &f) { expectation.then = readCondition(f, expectation.thenText); }    },
        {"never",  first(Expectation::Never)                                                   },
        {"always", first(Expectation::Always)                                                  },
    };
    for (int p = 0; p < PropertyCount; ++p)
        keys.push_back({propertyNames[p].key,
                        [&fileCase, p](const Field &f) { fileCase.judged[p] = readSwitch(f); }});
    readMapping(field, keys);
    if (!anExpectation)
        return;
    const bool afterThen = expectation.kind == Expectation::AfterThen;
    if (afterThen != (expectation.thenText.size() > 0) ||
        afterThen != (expectation.within.count() > 0) || field.value.size() != (afterThen ? 3 : 1))
        field.fail("expected {after: CONDITION, within: DURATION, then: CONDITION}, {never: "
                   "CONDITION}, {always: CONDITION} or a property (" +
                   propertyKeys() + ") on or off");
    fileCase.expectations.push_back(expectation);
}

void readCase(const std::string &path, const Field &field, std::set<std::string> &names,
              CampaignFile &file)
{
    FileCase fileCase;
    readMapping(
        field,
        {
            {"name",
             [&](const Field &f) {
                 fileCase.name = scalar(f, "a name");
                 if (!isInstrumentName(fileCase.name) ||
                     fileCase.name.find('/') != std::string::npos || findSweepCase(fileCase.name) ||
                     !names.insert(fileCase.name).second)
                     f.fail("a case's name is one word, not a sweep case's or another case's: \"" +
                            fileCase.name + "\"");
             }                                                                           },
            {"duration", [&](const Field &f) { fileCase.durationMicros = readMicros(f); }},
            {"within",   [&](const Field &f) { fileCase.withinMicros = readMicros(f); }  },
            {"speed",
             [&](const Field &f) {
                 if (!parseSpeed(scalar(f, "a speed"), fileCase.speed))
                     f.fail("expected " + speedRange());
             }                                                                           },
            {"scenario",
             [&](const Field &f) {
                 readInstrumentScenario(path, f, fileCase.instrument, file.warnings);
             }                                                                           },
            {"expect",
             [&](const Field &f) {
                 if (!f.value.IsSequence())
                     f.fail("expected a list of expectations");
                 for (std::size_t i = 0; i < f.value.size(); ++i)
                     readExpectation(Field{f.value[i], f.value[i].Mark(),
                                           f.path + "[" + std::to_string(i) + "]"},
                                     fileCase);
             }                                                                           },
    });
    if (fileCase.name.empty())
        field.fail("a case needs a name");
    if (fileCase.durationMicros <= 0)
        field.fail("case " + fileCase.name + " needs a duration");
    file.cases.push_back(fileCase);
}

bool readCampaignFile(const std::string &path, CampaignFile &file, std::string &error)
{
    return readYamlFile(
        path, maxCampaignBytes, "a campaign file",
        [&](const Field &root) {
            std::set<std::string> names;
            readMapping(
                root,
                {
                    {"master", [&](const Field &f) { file.master = scalar(f, "a command line"); }},
                    {"attach", [&](const Field &f) { file.attach = scalar(f, "a link's path"); } },
                    {"rig",    [&](const Field &f) { file.rig = scalar(f, "a rig file's path"); }},
                    {"pace",   [&](const Field &f) { file.pace = readSwitch(f) ? 1 : 0; }        },
                    {"within", [&](const Field &f) { file.withinMicros = readMicros(f); }        },
                    {"sweep",  [&](const Field &f) { readSweep(f, file); }                       },
                    {"cases",
                     [&](const Field &f) {
                         if (!f.value.IsSequence())
                             f.fail("expected a list of cases");
                         for (std::size_t i = 0; i < f.value.size(); ++i)
                             readCase(path,
                                      Field{f.value[i], f.value[i].Mark(),
                                            f.path + "[" + std::to_string(i) + "]"},
                                      names, file);
                     }                                                                           },
            });
        },
        error);
}

// A path the file gives, from the file's folder.
std::string besideFile(const std::string &file, const std::string &path)
{
    const std::size_t slash = file.rfind('/');
    if (path.empty() || path[0] == '/' || slash == std::string::npos)
        return path;
    return file.substr(0, slash + 1) + path;
}

int fail(const std::string &message)
{
    std::fprintf(stderr, "tesmora-host campaign: %s\n", message.c_str());
    return usageStatus;
}

// The cases the options and the file give: the sweep's (all of it unless the file chooses),
// then the file's own, less those --case leaves out.
bool planCases(const HostOptions &options, const CampaignFile &file, bool attached,
               std::vector<CasePlan> &cases, std::string &error)
{
    CasePlan common;
    // A master started by hand is not the campaign's to watch end.
    common.judged[Alive] = !attached;
    if (!buildSetup(options, 0, common.setup, error))
        return false;
    common.settings.baud = options.baud;
    common.settings.gap = std::chrono::microseconds(chunkGapMicros(options));
    common.settings.pace = file.pace != 0 || options.pace;
    common.settings.quiet = true;
    common.speed = options.speed;
    if (file.withinMicros > 0)
        common.within = std::chrono::microseconds(file.withinMicros);
    std::vector<SweepChoice> sweep = file.sweep;
    if (!file.sweepGiven)
        for (std::size_t i = 0; i < sweepCaseCount; ++i)
            sweep.push_back({&sweepCases[i], defaultParameters(sweepCases[i])});
    for (const SweepChoice &choice : sweep) {
        CasePlan plan = common;
        plan.name = choice.row->name;
        plan.sweep = choice.row;
        plan.parameters = choice.parameters;
        if (choice.withinMicros > 0)
            plan.within = std::chrono::microseconds(choice.withinMicros);
        cases.push_back(plan);
    }
    for (const FileCase &fileCase : file.cases) {
        CasePlan plan = common;
        plan.name = fileCase.name;
        HostOptions own = options;
        if (!fileCase.instrument.scenario.empty() || fileCase.instrument.inlineScenario) {
            if (attached) {
                error = "case " + fileCase.name +
                        ": with a master attached, the cases share one rig, which a case's "
                        "scenario cannot change (give it to the rig: --scenario or rig:)";
                return false;
            }
            own.instruments[0].scenario = fileCase.instrument.scenario;
            own.instruments[0].inlineScenario = fileCase.instrument.inlineScenario;
        }
        if (!buildSetup(own, 0, plan.setup, error)) {
            error = "case " + fileCase.name + ": " + error;
            return false;
        }
        plan.duration = std::chrono::microseconds(fileCase.durationMicros);
        if (fileCase.withinMicros > 0)
            plan.within = std::chrono::microseconds(fileCase.withinMicros);
        if (fileCase.speed > 0)
            plan.speed = fileCase.speed;
        for (int p = 0; p < PropertyCount; ++p)
            plan.judged[p] = fileCase.judged[p] && common.judged[p];
        plan.expectations = fileCase.expectations;
        cases.push_back(plan);
    }
    if (options.cases.empty())
        return true;
    std::vector<CasePlan> chosen;
    for (const std::string &name : options.cases) {
        const auto found = std::find_if(cases.begin(), cases.end(),
                                        [&name](const CasePlan &c) { return c.name == name; });
        if (found == cases.end()) {
            error = "--case " + name + ": no such case (the sweep has " + sweepNames() + ")";
            return false;
        }
        chosen.push_back(*found);
    }
    cases = chosen;
    return true;
}

} // namespace

int runCampaignCommand(int argc, char **argv, const ReplayViewer &trace)
{
    HostOptions options;
    std::string error;
    if (!parseOptions(argc, argv, options, error))
        return fail(error + "\nusage: " + campaignSynopsis);
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    CampaignFile file;
    if (!options.campaignFile.empty() && !readCampaignFile(options.campaignFile, file, error))
        return fail(error);
    for (const std::string &warning : file.warnings)
        std::fprintf(stderr, "tesmora-host campaign: warning: %s\n", warning.c_str());
    if (!file.rig.empty() && options.rig.empty()) {
        // The file's rig under the command line's options, as --rig is.
        std::vector<char *> words(argv, argv + argc);
        std::string rigFlag = "--rig", rigPath = besideFile(options.campaignFile, file.rig);
        words.push_back(&rigFlag[0]);
        words.push_back(&rigPath[0]);
        options = HostOptions();
        if (!parseOptions(static_cast<int>(words.size()), words.data(), options, error))
            return fail(error);
    }
    if (options.instruments.size() != 1)
        return fail("a campaign's rig has one instrument");
    Campaign campaign;
    const std::string master = options.master.empty() ? file.master : options.master;
    campaign.attach = options.attach.empty() ? file.attach : options.attach;
    if (master.empty() == campaign.attach.empty())
        return fail("give the master's command line (--master COMMAND, or master: in FILE), or "
                    "the port of a master started by hand (--attach PORT, or attach: in FILE)");
    if (!master.empty() && !splitCommandWords(master, campaign.master, error))
        return fail(error);
    // A file's master runs in the file's folder, as its other paths are read from there.
    if (options.master.empty())
        campaign.masterFolder = besideFile(options.campaignFile, ".");
    for (FileCase &fileCase : file.cases)
        if (!fileCase.instrument.scenario.empty())
            fileCase.instrument.scenario =
                besideFile(options.campaignFile, fileCase.instrument.scenario);
    if (!planCases(options, file, !campaign.attach.empty(), campaign.cases, error))
        return fail(error);
    if (campaign.cases.empty())
        return fail("no case to run (the file's sweep is none and it has no cases)");
    campaign.jobs = static_cast<unsigned>(options.jobs);
    char work[] = "/tmp/tesmora-campaign-XXXXXX";
    if (!mkdtemp(work))
        return fail("cannot make a folder for the cases' links and recordings");
    campaign.workDir = work;

    const auto began = std::chrono::steady_clock::now();
    std::vector<CaseResult> results = runCampaign(campaign, [](const CaseResult &result) {
        std::printf("%s\n", caseLine(result).c_str());
        std::fflush(stdout);
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%s\n", summaryLine(results, seconds).c_str());
    int status = 0;
    for (const CaseResult &result : results)
        status = std::max(status, result.setupFailed ? usageStatus : result.held ? 0 : 1);
    if (!options.junit.empty()) {
        std::ofstream junit(options.junit, std::ios::binary);
        junit << junitXml("tesmora campaign", results);
        if (!junit.flush())
            status = fail("cannot write " + options.junit);
    }
    if (!options.report.empty() && !writeReports(options.report, results, trace, error))
        status = fail(error);
    for (const CaseResult &result : results)
        std::remove(result.recording.c_str());
    rmdir(work);
    return status;
}
