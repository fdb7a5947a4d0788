// A request target's query ("?instrument=a&window=300"), read strictly: each parameter once,
// only those expected, percent escapes decoded, numbers whole.
#ifndef TESMORA_DASHBOARD_QUERY_STRING_H
#define TESMORA_DASHBOARD_QUERY_STRING_H

#include <map>
#include <string>
#include <vector>

// The parameters of `target`'s query; false with the reason on one not in `expected`, one
// given twice or a bad escape.
bool parseQuery(const std::string &target, const std::vector<std::string> &expected,
                std::map<std::string, std::string> &parameters, std::string &error);
// `text` as a finite number; false with the reason, naming `name`.
bool parseQueryNumber(const std::string &name, const std::string &text, double &number,
                      std::string &error);

#endif
