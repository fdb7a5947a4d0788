// Paths and text are UTF-8 inside the rig; these convert them where they meet the system. On
// Windows that is the wide (UTF-16) API, so any path a user has works (a name outside the
// code page, spaces, long paths); elsewhere they pass through as they are.
#ifndef TESMORA_NATIVE_PATH_H
#define TESMORA_NATIVE_PATH_H

#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
using NativePath = std::wstring;

// UTF-16 from UTF-8 and back; a byte that is not UTF-8 becomes U+FFFD.
std::wstring wideFromUtf8(const std::string &text);
std::string utf8FromWide(const wchar_t *text, std::size_t length);
std::string utf8FromWide(const std::wstring &text);
#else
using NativePath = std::string;
#endif

// `path` as the system's file calls take it (streams accept it on both platforms).
NativePath nativePath(const std::string &path);
// fopen with a UTF-8 path; `mode` as fopen's.
std::FILE *openFile(const std::string &path, const char *mode);
// Whether a file or folder is there.
bool pathExists(const std::string &path);
// remove with a UTF-8 path; false where the file stays.
bool removeFile(const std::string &path);
// The command line's arguments in UTF-8: on Windows the wide command line's (argv holds them in
// the code page, which loses what it has no letters for), elsewhere argv's.
std::vector<std::string> commandLineArguments(int argc, char **argv);

#endif
