// What a control command answers, wherever it came from: the console and the control socket
// print it as text, the dashboard's API maps it to an HTTP status and JSON.
#ifndef TESMORA_CONTROL_RESULT_H
#define TESMORA_CONTROL_RESULT_H

#include <functional>
#include <string>

struct ControlResult {
    bool ok = true;
    std::string answer; // what the command tells (show, help): whole lines; often empty
    std::string error;  // why it was refused and changed nothing: one line; empty when ok

    static ControlResult success(const std::string &answer = std::string())
    {
        ControlResult result;
        result.answer = answer;
        return result;
    }
    static ControlResult failure(const std::string &error)
    {
        ControlResult result;
        result.ok = false;
        result.error = error;
        return result;
    }

    // "ok" or "error: WHY", as the last line of the text form and in recordings.
    std::string status() const { return ok ? "ok" : "error: " + error; }
    // The text form: the answer, then the status line.
    std::string text() const { return answer + status() + "\n"; }
};

// Takes a command's result once the command is done (an advance once every plant has caught up).
typedef std::function<void(const ControlResult &)> ControlAnswer;
// Runs one command line and answers it through the second argument, at once or later.
typedef std::function<void(const std::string &line, ControlAnswer answer)> ControlRunner;

#endif
