// An instrument's plotted history over a window, as the dashboard's API serves it: JSON of
// columns for the page and scripts, or CSV of rows for a spreadsheet (docs/api.md).
#ifndef TESMORA_HISTORY_JSON_H
#define TESMORA_HISTORY_JSON_H

#include <string>

class Rig;

struct HistoryRequest {
    std::string instrument;       // "" names the only one
    double windowSeconds = 300;   // the window ends at the plant time now
    double sinceSeconds = -1e300; // only rows after this plant second
    bool csv = false;
};

// The answer to `request` in `body`; false with the reason when it names no instrument or
// a window outside (0, 3600] s.
bool historyAnswer(const Rig &rig, const HistoryRequest &request, std::string &body,
                   std::string &error);

#endif
