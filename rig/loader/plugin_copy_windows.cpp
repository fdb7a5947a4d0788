// Windows: a loaded DLL cannot be deleted, so each private copy is removed at exit, after the
// instruments have unloaded it. A rig that is killed (TerminateProcess) runs no code, so the
// next rig sweeps what it left: each copy's folder names its rig's process id, and only the
// folders of processes that no longer run are taken.
#include "loader/plugin_copy.h"

#include "loader/native_path.h"
#include "loader/windows_error.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t copyFolderPrefix[] = L"tesmora-plugin-";

struct CopyToRemove {
    std::wstring file;
    std::wstring folder;
};

std::vector<CopyToRemove> &copiesToRemove()
{
    static std::vector<CopyToRemove> copies;
    return copies;
}

void removeCopies()
{
    for (const CopyToRemove &copy : copiesToRemove()) {
        DeleteFileW(copy.file.c_str());
        RemoveDirectoryW(copy.folder.c_str());
    }
}

std::string lastError()
{
    return "error " + std::to_string(GetLastError());
}

// Whether process `id` runs: a process that cannot be opened for want of rights still does.
bool processRuns(DWORD id)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

void removeFolder(const std::wstring &folder)
{
    WIN32_FIND_DATAW entry;
    HANDLE found = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (found != INVALID_HANDLE_VALUE) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
        } while (FindNextFileW(found, &entry));
        FindClose(found);
    }
    RemoveDirectoryW(folder.c_str());
}

// The copies of rigs that have gone, and of an earlier process that had this one's id (this
// rig has made none yet).
void sweepLeftCopies(const std::wstring &temp)
{
    WIN32_FIND_DATAW entry;
    HANDLE found = FindFirstFileW((temp + copyFolderPrefix + L"*").c_str(), &entry);
    if (found == INVALID_HANDLE_VALUE)
        return;
    const std::size_t prefix = std::wcslen(copyFolderPrefix);
    do {
        wchar_t *end = nullptr;
        const unsigned long id = std::wcstoul(entry.cFileName + prefix, &end, 10);
        const bool named = end != entry.cFileName + prefix && *end == L'-';
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && named &&
            (id == GetCurrentProcessId() || !processRuns(id)))
            removeFolder(temp + entry.cFileName);
    } while (FindNextFileW(found, &entry));
    FindClose(found);
}

} // namespace

bool loadPrivateCopy(PluginLibrary &library, const std::string &path, std::string &error)
{
    static unsigned made = 0;
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        error = "cannot find the folder for temporary files: " + lastWindowsError();
        return false;
    }
    if (made == 0)
        sweepLeftCopies(temp);
    const std::wstring stem =
        temp + (copyFolderPrefix + std::to_wstring(GetCurrentProcessId()) + L"-");
    std::wstring folder;
    bool created = false;
    for (int attempt = 0; !created && attempt < 1000; ++attempt) {
        folder = stem + std::to_wstring(made++);
        created = CreateDirectoryW(folder.c_str(), 0) != 0;
        if (!created && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (!created) {
        error = "cannot make a folder for a copy of " + path + " (" + lastError() + ")";
        return false;
    }
    if (copiesToRemove().empty())
        std::atexit(removeCopies);
    const std::string name = path.substr(path.find_last_of("/\\") + 1);
    const std::wstring copy = folder + L"\\" + nativePath(name);
    copiesToRemove().push_back(CopyToRemove{copy, folder});
    if (!CopyFileW(nativePath(path).c_str(), copy.c_str(), TRUE)) {
        error = "cannot copy " + path + " (" + lastError() + ")";
        return false;
    }
    if (!library.load(utf8FromWide(copy), error)) {
        error = path + " (a private copy): " + error;
        return false;
    }
    return true;
}

std::string pluginBesideExecutable()
{
    // Long enough for any path the system gives (32,767 characters).
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(0, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size())
        return "Tesmora_Slave.dll";
    const std::string self = utf8FromWide(path.data(), n);
    return self.substr(0, self.find_last_of("/\\") + 1) + "Tesmora_Slave.dll";
}
