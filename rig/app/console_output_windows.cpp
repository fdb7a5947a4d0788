#include "app/console_output_windows.h"

#include "loader/native_path.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ConsoleStream {
    int descriptor;
    std::FILE *stream;
    std::thread shower;
};

std::vector<ConsoleStream> &consoleStreams()
{
    static std::vector<ConsoleStream> streams;
    return streams;
}

// How many bytes at the end of `text` start a UTF-8 sequence that has not all arrived.
std::size_t unfinishedTail(const std::string &text)
{
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const unsigned char byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

void show(int from, HANDLE console)
{
    std::string pending;
    char buffer[4096];
    int count = 0;
    while ((count = _read(from, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<std::size_t>(count));
        const std::size_t whole = pending.size() - unfinishedTail(pending);
        const std::wstring wide = wideFromUtf8(pending.substr(0, whole));
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        pending.erase(0, whole);
    }
    _close(from);
}

// Closing the last write end lets each thread show the rest and end.
void finishShowing()
{
    for (ConsoleStream &console : consoleStreams()) {
        std::fflush(console.stream);
        _close(console.descriptor);
        console.shower.join();
    }
}

} // namespace

void showUtf8OnConsoles()
{
    const int descriptors[] = {1, 2};
    std::FILE *const streams[] = {stdout, stderr};
    for (int i = 0; i < 2; ++i) {
        DWORD mode = 0;
        int ends[2];
        if (!GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(descriptors[i])), &mode) ||
            _pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) != 0)
            continue;
        // The console's own handle, kept: the pipe takes its descriptor's place.
        const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_dup(descriptors[i])));
        std::fflush(streams[i]);
        _dup2(ends[1], descriptors[i]);
        _close(ends[1]);
        // Each write reaches the console at once, as the console's own writes would.
        std::setvbuf(streams[i], nullptr, _IONBF, 0);
        consoleStreams().push_back(
            ConsoleStream{descriptors[i], streams[i], std::thread(show, ends[0], console)});
    }
    if (!consoleStreams().empty())
        std::atexit(finishShowing);
}
