// Names cut into their folder and file name, as the output's placement and
// the messages take them (here, as on every system but Windows).

#include "remux/paths.h"

#include <gtest/gtest.h>

#include <string>

TEST(Paths, FolderAndNameOfAnOutput)
{
    struct Case {
        const char* path;
        const char* folder;  // splitPath's: ends where the name begins
        const char* name;
        const char* folderOf;  // without its last separator, but for the root
    };
    const Case cases[] = {
        {"out.mkv", "", "out.mkv", ""},
        {"a/out.mkv", "a/", "out.mkv", "a"},
        {"a/b/out.mkv", "a/b/", "out.mkv", "a/b"},
        {"/out.mkv", "/", "out.mkv", "/"},
        {"//out.mkv", "//", "out.mkv", "/"},
        {"a//out.mkv", "a//", "out.mkv", "a/"},
        {"/a/out.mkv", "/a/", "out.mkv", "/a"},
        // No drives here: a colon is part of a name.
        {"C:out.mkv", "", "C:out.mkv", ""},
        {"C:/out.mkv", "C:/", "out.mkv", "C:"},
        {"a/", "a/", "", "a"},
    };
    for (const Case& c : cases) {
        std::string folder, name;
        splitPath(c.path, folder, name);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(folderOf(c.path), c.folderOf) << c.path;
    }
}
