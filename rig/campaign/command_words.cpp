/*
 * Prepares a master's command in two steps: the line is first split into words, then the port
 * placeholders inside those words are filled in. Splitting first means a port's text is not split
 * or unquoted, even if it holds spaces. Both stop at the first error and may leave the words
 * partly done, so a caller should use them only after true.
 */
#include "campaign/command_words.h"

bool splitCommandWords(const std::string &line, std::vector<std::string> &words, std::string &error)
{
    words.clear();
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        // Set before the character is looked at, so a pair of quotes with nothing between them
        // still gives an empty word.
        inWord = true;
        if (c == '\\') {
            if (++i == line.size()) {
                error = "the master's command ends in a backslash";
                return false;
            }
            // A backslash before a newline joins the lines: both characters are dropped.
            if (line[i] != '\n')
                word += line[i];
        } else if (c == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string::npos) {
                error = "the master's command has an unclosed single quote";
                return false;
            }
            word += line.substr(i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            // Inside double quotes a backslash escapes only $ ` " \ and a newline.
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::string("$`\"\\\n").find(line[i + 1]) != std::string::npos)
                    ++i;
                word += line[i];
            }
            if (i == line.size()) {
                error = "the master's command has an unclosed double quote";
                return false;
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    if (words.empty()) {
        error = "the master's command is empty";
        return false;
    }
    return true;
}

// Finished text gathers in `done` and is not searched again, so a port's name that looks like a
// placeholder stays as it is.
bool substitutePorts(std::vector<std::string> &words,
                     const std::vector<std::pair<std::string, std::string>> &ports,
                     std::string &error)
{
    for (std::string &word : words) {
        std::string done;
        std::size_t at = 0;
        for (std::size_t open; (open = word.find("{port", at)) != std::string::npos;) {
            const std::size_t close = word.find('}', open);
            // 5 is the length of "{port": in "{port:B}" the close is at 7, and the two characters
            // from 5 on are ":B".
            const std::string inside =
                close == std::string::npos ? "" : word.substr(open + 5, close - open - 5);
            // Not a placeholder, as in "{portal}" or with no closing brace: "{port" is copied as
            // it stands and the search goes on after it.
            if (close == std::string::npos || (!inside.empty() && inside[0] != ':')) {
                done += word.substr(at, open + 5 - at);
                at = open + 5;
                continue;
            }
            const std::string name = inside.empty() ? "" : inside.substr(1);
            const std::string *port = nullptr;
            // Without a name the first entry is taken, and later ones find port already set.
            for (const auto &entry : ports)
                if (name.empty() ? port == nullptr : entry.first == name)
                    port = &entry.second;
            if (!port) {
                error = "the master's command names {port:" + name + "}, but the rig has no " +
                        "instrument " + name;
                return false;
            }
            done += word.substr(at, open - at) + *port;
            at = close + 1;
        }
        word = done + word.substr(at);
    }
    return true;
}
