#include "loader/plugin_copy.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads up to `size` bytes of `fd` from `offset` into `into` (appended); false on a read error.
bool readAt(int fd, std::uint64_t offset, std::size_t size, std::string &into)
{
    const std::size_t start = into.size();
    into.resize(start + size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n =
            pread(fd, &into[start + got], size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    into.resize(start + got);
    return true;
}

// The end of what the dynamic loader maps of the ELF object `fd`, whose header is `head`: its
// last loadable segment's end in the file, past every program header; 0 when it is not one.
template <typename Header, typename Segment>
std::uint64_t mappedEnd(int fd, const std::string &head)
{
    Header header;
    if (head.size() < sizeof header)
        return 0;
    std::memcpy(&header, head.data(), sizeof header);
    std::string table;
    const std::size_t tableSize = std::size_t(header.e_phnum) * sizeof(Segment);
    if (header.e_phentsize != sizeof(Segment) || !readAt(fd, header.e_phoff, tableSize, table) ||
        table.size() != tableSize)
        return 0;
    std::uint64_t end = header.e_phoff + tableSize;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        Segment segment;
        std::memcpy(&segment, table.data() + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD && segment.p_offset + segment.p_filesz > end)
            end = segment.p_offset + segment.p_filesz;
    }
    return end;
}

// The copy holds no section headers: what they describe (debugging information, symbol tables)
// lies past what the loader maps, and only tools read them.
template <typename Header> void dropSectionTable(std::string &image)
{
    Header header;
    std::memcpy(&header, image.data(), sizeof header);
    header.e_shoff = 0;
    header.e_shnum = 0;
    header.e_shstrndx = SHN_UNDEF;
    std::memcpy(&image[0], &header, sizeof header);
}

// What a copy of `path` needs: the part of the file the dynamic loader maps, which leaves out
// most of an unstripped build. A file that is not ELF is taken whole.
bool loadedImage(const std::string &path, std::string &image)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat file;
    if (fd < 0 || fstat(fd, &file) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const std::size_t whole = static_cast<std::size_t>(file.st_size);
    std::string head;
    bool read = readAt(fd, 0, sizeof(Elf64_Ehdr), head);
    const bool elf =
        read && head.size() > EI_CLASS && std::memcmp(head.data(), ELFMAG, SELFMAG) == 0;
    const bool wide = elf && head[EI_CLASS] == ELFCLASS64;
    const std::uint64_t end = !elf   ? 0
                              : wide ? mappedEnd<Elf64_Ehdr, Elf64_Phdr>(fd, head)
                                     : mappedEnd<Elf32_Ehdr, Elf32_Phdr>(fd, head);
    const std::size_t size = end > 0 && end <= whole ? static_cast<std::size_t>(end) : whole;
    read = read && readAt(fd, 0, size, image) && image.size() == size;
    ::close(fd);
    if (read && size == end) {
        if (wide)
            dropSectionTable<Elf64_Ehdr>(image);
        else
            dropSectionTable<Elf32_Ehdr>(image);
    }
    return read;
}

// Writes `bytes` to a new file of a name no other has (`pattern`'s XXXXXX replaced), in full.
bool writeNew(std::string &pattern, std::size_t suffix, const std::string &bytes)
{
    const int fd = mkostemps(&pattern[0], static_cast<int>(suffix), O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        put += static_cast<std::size_t>(n);
    }
    const bool written = ::close(fd) == 0 && put == bytes.size();
    if (!written)
        unlink(pattern.c_str());
    return written;
}

} // namespace

bool loadPrivateCopy(PluginLibrary &library, const std::string &path, std::string &error)
{
    // One file of its own, made with O_EXCL and only the owner's permissions, straight in the
    // temporary folder: a folder of its own for each copy cost as much again at start-up.
    const char *tmp = std::getenv("TMPDIR");
    // The copy's name ends in the plug-in's own, which the loader's messages then show.
    const std::string suffix = "-" + path.substr(path.rfind('/') + 1);
    std::string copy = std::string(tmp && *tmp ? tmp : "/tmp") + "/tesmora-plugin-XXXXXX" + suffix;
    std::string image;
    if (!loadedImage(path, image) || !writeNew(copy, suffix.size(), image)) {
        error = "cannot copy " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool loaded = library.load(copy, error);
    if (!loaded)
        error = path + " (a private copy): " + error;
    unlink(copy.c_str());
    return loaded;
}

std::string pluginBesideExecutable()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "Tesmora_Slave.so";
    std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + "Tesmora_Slave.so";
}
