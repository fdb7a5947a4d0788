#include "record/output_file.h"

#include "core/diagnostics.h"
#include "loader/native_path.h"

#include <cerrno>
#include <cstring>

std::string outputStopped(const char *what, const std::string &path, const std::string &why)
{
    return std::string(what) + " " + path + ": " + why + "; nothing more is written to it";
}

OutputFile::~OutputFile()
{
    if (file)
        std::fclose(file);
}

bool OutputFile::open(const std::string &name, const char *mode, std::string &reason)
{
    std::FILE *opened = openFile(name, mode);
    if (!opened) {
        reason = std::strerror(errno);
        return false;
    }
    if (file)
        std::fclose(file);
    file = opened;
    path = name;
    written = 0;
    stopped = false;
    return true;
}

void OutputFile::write(const std::string &line)
{
    if (!file)
        return;
    if (written + line.size() > bound) {
        stop("reached its bound of " + std::to_string(bound) + " bytes");
        return;
    }
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fflush(file) != 0) {
        stop(std::strerror(errno != 0 ? errno : EIO));
        return;
    }
    written += line.size();
}

void OutputFile::stop(const std::string &why)
{
    diagnose(outputStopped(kind, path, why));
    std::fclose(file);
    file = nullptr;
    stopped = true;
}
