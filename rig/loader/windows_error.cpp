#include "loader/windows_error.h"

#include <windows.h>

std::string lastWindowsError()
{
    const DWORD code = GetLastError();
    char *text = nullptr;
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message(text ? text : "", text ? size : 0);
    LocalFree(text);
    while (!message.empty() && std::string("\r\n. ").find(message.back()) != std::string::npos)
        message.pop_back();
    const std::string number = "error " + std::to_string(code);
    return message.empty() ? number : message + " (" + number + ")";
}
