// Reading the docs' Markdown tables, for tests that hold the docs to the code.
#ifndef TESMORA_DOC_TABLES_H
#define TESMORA_DOC_TABLES_H

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// TESMORA_DOCS_DIR names the folder.
inline std::string readDoc(const std::string &name)
{
    std::ifstream in(std::string(TESMORA_DOCS_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// A table's cells, `\|` kept inside its cell.
inline std::vector<std::string> cells(const std::string &row)
{
    std::vector<std::string> found;
    std::string cell;
    for (std::size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (row[i] == '|') {
            found.push_back(cell);
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return found;
}

// The spans in backticks of a cell.
inline std::vector<std::string> quoted(const std::string &cell)
{
    std::vector<std::string> spans;
    const std::regex span("`([^`]*)`");
    for (std::sregex_iterator it(cell.begin(), cell.end(), span), end; it != end; ++it)
        spans.push_back((*it)[1]);
    return spans;
}

// The rows of every table of `doc` whose header starts `header`, without the header and rule.
inline std::vector<std::vector<std::string>> tableRows(const std::string &doc,
                                                       const std::string &header)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(doc);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, header.size(), header) == 0) {
            inside = true;
            std::getline(lines, line); // |---|
            continue;
        }
        if (line.empty() || line[0] != '|')
            inside = false;
        else if (inside)
            rows.push_back(cells(line));
    }
    return rows;
}

#endif
