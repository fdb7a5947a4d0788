// What a campaign reports: a line a case and a summary on the terminal, JUnit XML, and a folder
// for each failed case with its recording, its trace page and its evidence.
#ifndef TESMORA_CAMPAIGN_REPORTS_H
#define TESMORA_CAMPAIGN_REPORTS_H

#include "campaign/campaign_case.h"
#include "record/replay.h"

#include <functional>
#include <string>
#include <vector>

// "held    unplug  2.9 s", or "FAILED  unplug  asks again: unplug 3s: the master sent …".
std::string caseLine(const CaseResult &result);
// "13 cases: 12 held, 1 failed (unplug) in 21.4 s".
std::string summaryLine(const std::vector<CaseResult> &results, double seconds);

// One testsuite named `suite`, one testcase a case.
std::string junitXml(const std::string &suite, const std::vector<CaseResult> &results);

// DIR/CASE/ for each failed case: recording.jsonl, trace.html (when `trace` is given),
// failure.txt (the sentence and the evidence), master-stdout.txt and master-stderr.txt. Sets
// each failed result's `trace`. False with the reason.
bool writeReports(const std::string &dir, std::vector<CaseResult> &results,
                  const ReplayViewer &trace, std::string &error);

#endif
