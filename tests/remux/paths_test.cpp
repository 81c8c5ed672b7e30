// Names cut into their folder and file name, as the output's placement and
// the messages take them (here, as on every system but Windows), and the
// output's default name.

#include "platform/paths.h"
#include "remux/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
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

// The output's default name, from the table the page's and the batch
// script's tests read too.
TEST(Paths, DefaultOutputNamesAsTheSharedTableHasThem)
{
    std::ifstream table(HXDEMUX_SOURCE_DIR "/tests/fixtures/output_names.txt");
    ASSERT_TRUE(table) << "tests/fixtures/output_names.txt";
    int rows = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string recording, container, output;
        ASSERT_TRUE(std::getline(fields, recording, '\t') &&
                    std::getline(fields, container, '\t') && std::getline(fields, output, '\t'))
            << line;
        const std::optional<Container> c = containerOf("x." + container);
        ASSERT_TRUE(c) << line;
        EXPECT_EQ(defaultOutputFor(recording, *c), output) << line;
        ++rows;
    }
    EXPECT_GT(rows, 10);
}
