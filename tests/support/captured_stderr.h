// What the rig writes on stderr while a piece of a test runs: fd 2 itself is redirected, so the
// rig's diagnostics, which write to it directly, are caught too.
#ifndef TESMORA_CAPTURED_STDERR_H
#define TESMORA_CAPTURED_STDERR_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

template <typename Act> std::string stderrOf(Act act)
{
    std::fflush(stderr);
    char path[] = "/tmp/tesmora_test_stderr_XXXXXX";
    const int file = ::mkstemp(path);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    act();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    char buffer[4096];
    ssize_t size;
    ::lseek(file, 0, SEEK_SET);
    while ((size = ::read(file, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(size));
    ::close(file);
    ::unlink(path);
    return text;
}

#endif
