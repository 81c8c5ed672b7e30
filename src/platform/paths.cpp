#include "platform/paths.h"

// What is written the same way on every system, from the few things in
// which the systems' names differ (their separators, Windows' drives).

std::size_t nameStart(const std::string& path)
{
    const std::size_t separator = lastSeparator(path);
    const std::size_t afterSeparator = separator == std::string::npos ? 0 : separator + 1;
    const std::size_t drive = driveLength(path);
    return afterSeparator > drive ? afterSeparator : drive;
}

void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    const std::size_t cut = nameStart(path);
    folder = path.substr(0, cut);
    name = path.substr(cut);
}

std::string folderOf(const std::string& output)
{
    std::string folder = output.substr(0, nameStart(output));
    // Without the separator it ends in, but for a root, which is only that
    // ("/", "\", "C:\").
    if (folder.size() > driveLength(folder) + 1 && lastSeparator(folder) == folder.size() - 1) {
        folder.pop_back();
    }
    return folder;
}
