#include "app/file_paths.h"

#include <sys/stat.h>

namespace {

bool isAbsolute(const std::string &path)
{
    const bool drive = path.size() > 1 && path[1] == ':'; // C:\ or C:/ on Windows
    return drive || (!path.empty() && (path[0] == '/' || path[0] == '\\'));
}

} // namespace

bool fileExists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string folderOf(const std::string &file)
{
    const std::string::size_type slash = file.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string pathInFolder(const std::string &folder, const std::string &path, std::string &warning)
{
    warning.clear();
    if (folder.empty() || path.empty() || isAbsolute(path))
        return path;
    const std::string inFolder = folder + path;
    if (fileExists(inFolder) || !fileExists(path))
        return inFolder;
    warning = path + " is read from the working directory; it is not in " + folder +
              ", the folder the paths of this file are read from (give it from there)";
    return path;
}
