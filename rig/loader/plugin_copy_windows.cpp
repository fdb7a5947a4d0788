// Windows: a loaded DLL cannot be deleted, so each private copy is removed at exit, after the
// instruments have unloaded it.
#include "loader/plugin_copy.h"

#include "loader/windows_error.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct CopyToRemove {
    std::string file;
    std::string folder;
};

std::vector<CopyToRemove> &copiesToRemove()
{
    static std::vector<CopyToRemove> copies;
    return copies;
}

void removeCopies()
{
    for (const CopyToRemove &copy : copiesToRemove()) {
        DeleteFileA(copy.file.c_str());
        RemoveDirectoryA(copy.folder.c_str());
    }
}

std::string lastError()
{
    return "error " + std::to_string(GetLastError());
}

} // namespace

bool loadPrivateCopy(PluginLibrary &library, const std::string &path, std::string &error)
{
    static unsigned made = 0;
    char temp[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof temp, temp);
    if (length == 0 || length > MAX_PATH) {
        error = "cannot find the folder for temporary files: " + lastWindowsError();
        return false;
    }
    // A folder of a process that had this id before and was killed may still be there.
    const std::string stem =
        std::string(temp) + "tesmora-plugin-" + std::to_string(GetCurrentProcessId()) + "-";
    std::string folder;
    bool created = false;
    for (int attempt = 0; !created && attempt < 1000; ++attempt) {
        folder = stem + std::to_string(made++);
        created = CreateDirectoryA(folder.c_str(), 0) != 0;
        if (!created && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (!created) {
        error = "cannot make a folder for a copy of " + path + " (" + lastError() + ")";
        return false;
    }
    if (copiesToRemove().empty())
        std::atexit(removeCopies);
    const std::string copy = folder + "\\" + path.substr(path.find_last_of("/\\") + 1);
    copiesToRemove().push_back(CopyToRemove{copy, folder});
    if (!CopyFileA(path.c_str(), copy.c_str(), TRUE)) {
        error = "cannot copy " + path + " (" + lastError() + ")";
        return false;
    }
    if (!library.load(copy, error)) {
        error = path + " (a private copy): " + error;
        return false;
    }
    return true;
}

std::string pluginBesideExecutable()
{
    char path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(0, path, sizeof path);
    if (n == 0 || n > MAX_PATH)
        return "Tesmora_Slave.dll";
    const std::string self(path, n);
    return self.substr(0, self.find_last_of("/\\") + 1) + "Tesmora_Slave.dll";
}
