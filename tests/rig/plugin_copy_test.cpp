// Private copies of the built plug-in, as each instrument of a rig loads one: separate loads,
// made in the temporary folder and gone from it once loaded, and a clear refusal where no copy
// can be written.
#include "loader/plugin_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        const char *tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/plugin-copy-test-XXXXXX";
        EXPECT_NE(mkdtemp(&path[0]), nullptr);
        const char *before = std::getenv("TMPDIR");
        saved = before ? before : "";
        hadOne = before != nullptr;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TemporaryFolder()
    {
        if (hadOne)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
        rmdir(path.c_str());
    }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR *folder = opendir(path.c_str())) {
            while (const dirent *entry = readdir(folder))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.push_back(entry->d_name);
            closedir(folder);
        }
        return names;
    }

    std::string path;

private:
    std::string saved;
    bool hadOne = false;
};

TEST(PluginCopy, EachCopyIsALoadOfItsOwnAndLeavesNothingBehind)
{
    TemporaryFolder folder;
    std::vector<std::unique_ptr<PluginLibrary>> copies;
    for (int k = 0; k < 3; ++k) {
        copies.emplace_back(new PluginLibrary);
        std::string error;
        ASSERT_TRUE(loadPrivateCopy(*copies.back(), TESMORA_PLUGIN_PATH, error)) << error;
        EXPECT_EQ(folder.entries(), std::vector<std::string>());
    }
    // Separate loads: every entry point at an address of its own.
    EXPECT_NE(copies[0]->api().dataCom, copies[1]->api().dataCom);
    EXPECT_NE(copies[1]->api().dataCom, copies[2]->api().dataCom);
    EXPECT_NE(copies[0]->api().dataCom, copies[2]->api().dataCom);
}

TEST(PluginCopy, ATemporaryFolderThatCannotBeWrittenIsNamed)
{
    TemporaryFolder folder;
    setenv("TMPDIR", (folder.path + "/missing").c_str(), 1);
    PluginLibrary library;
    std::string error;
    EXPECT_FALSE(loadPrivateCopy(library, TESMORA_PLUGIN_PATH, error));
    EXPECT_EQ(error,
              std::string("cannot copy ") + TESMORA_PLUGIN_PATH + ": No such file or directory");
    EXPECT_EQ(library.api().dataCom, nullptr);
}

} // namespace
