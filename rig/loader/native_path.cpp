#include "loader/native_path.h"

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>

std::wstring wideFromUtf8(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
    return wide;
}

std::string utf8FromWide(const wchar_t *text, std::size_t length)
{
    if (length == 0)
        return std::string();
    const int size = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, size, &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

std::string utf8FromWide(const std::wstring &text)
{
    return utf8FromWide(text.data(), text.size());
}

NativePath nativePath(const std::string &path)
{
    // Past MAX_PATH (248 for a folder) only the \\?\ form of the full path reaches the file.
    const std::wstring wide = wideFromUtf8(path);
    if (wide.size() < 248 || wide.compare(0, 4, L"\\\\?\\") == 0)
        return wide;
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || GetFullPathNameW(wide.c_str(), length, &full[0], nullptr) >= length)
        return wide;
    full.resize(length - 1);
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC" + full.substr(1);
    return L"\\\\?\\" + full;
}

std::FILE *openFile(const std::string &path, const char *mode)
{
    const std::string modeText(mode);
    return _wfopen(nativePath(path).c_str(),
                   std::wstring(modeText.begin(), modeText.end()).c_str());
}

bool pathExists(const std::string &path)
{
    return GetFileAttributesW(nativePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool removeFile(const std::string &path)
{
    return _wremove(nativePath(path).c_str()) == 0;
}

std::vector<std::string> commandLineArguments(int argc, char **argv)
{
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(utf8FromWide(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return arguments;
}
#else
#include <sys/stat.h>

NativePath nativePath(const std::string &path)
{
    return path;
}

std::FILE *openFile(const std::string &path, const char *mode)
{
    return std::fopen(path.c_str(), mode);
}

bool pathExists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool removeFile(const std::string &path)
{
    return std::remove(path.c_str()) == 0;
}

std::vector<std::string> commandLineArguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}
#endif
