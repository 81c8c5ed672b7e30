/*
 * Answers the path questions through stat, lstat and access, with '/' as the sole separator and no
 * drives, so nameStart and folderOf cut at the last '/' alone.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool pathExists(const std::string& path)
{
    struct stat st {};
    // lstat looks at a link itself, so one whose target is gone still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::size_t lastSeparator(const std::string& path)
{
    return path.find_last_of('/');
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::size_t driveLength(const std::string&)
{
    return 0;
}

bool outputFolderUsable(const std::string& output, bool named, std::string& reason)
{
    const std::string folder = folderOf(output);
    // "a.mp4" gives an empty folder, and stat fails on an empty path, so "." stands for it.
    const char* path = folder.empty() ? "." : folder.c_str();
    struct stat st {};
    int error = 0;
    if (::stat(path, &st) != 0) {
        error = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        error = ENOTDIR;
    } else if (::access(path, W_OK | X_OK) != 0) {
        error = errno;
    }
    if (error == 0 || (!named && (error == ENOENT || error == ENOTDIR))) return true;
    reason = std::strerror(error);
    return false;
}
