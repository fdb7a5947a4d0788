// A campaign: its cases run each on a rig of its own with its own master process, several at a
// time; or, with a master attached by hand, one at a time on one rig, reset between them.
#ifndef TESMORA_CAMPAIGN_H
#define TESMORA_CAMPAIGN_H

#include "campaign/campaign_case.h"

#include <functional>
#include <string>
#include <vector>

struct Campaign {
    std::vector<std::string> master; // the master's words, {port} not yet filled in
    std::string masterFolder;        // where it runs; empty: the current folder
    std::string attach;              // instead: the link a master started by hand keeps open
    std::vector<CasePlan> cases;
    unsigned jobs = 0;   // 0: one for each core
    std::string workDir; // where the cases' links and recordings go
};

// Runs every case; `finished` is told each result as its case ends (from the thread that ran
// it, one at a time). The results in the campaign's order.
std::vector<CaseResult> runCampaign(const Campaign &campaign,
                                    const std::function<void(const CaseResult &)> &finished);

#endif
