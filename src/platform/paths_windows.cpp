/*
 * Answers the path questions from a path's file attributes, widening the UTF-8 name for each call,
 * and turns Windows' failures into errno values so that strerror can word the reason.
 */
#include "platform/files.h"
#include "platform/paths.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace {

bool isDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool pathExists(const std::string& path)
{
    return ::GetFileAttributesW(platform::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(platform::widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::size_t lastSeparator(const std::string& path)
{
    return path.find_last_of("/\\");
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    const char last = folder.back();
    // "C:" and "a.mp4" join as "C:a.mp4", which is relative to the drive's current folder; a '\'
    // between them would mean the drive's root.
    if (last == '/' || last == '\\' || (folder.size() == 2 && folder[1] == ':')) {
        return folder + name;
    }
    return folder + "\\" + name;
}

std::size_t driveLength(const std::string& path)
{
    // For "C:a.mp4" this gives 2, so nameStart begins the name at "a.mp4" though the path has no
    // separator.
    return path.size() >= 2 && path[1] == ':' && isDriveLetter(path[0]) ? 2 : 0;
}

bool outputFolderUsable(const std::string& output, bool named, std::string& reason)
{
    // Windows tells whether a folder takes new files only by trying, which
    // creating the temporary file does; here, only that the folder is one.
    const std::string folder = folderOf(output);
    const DWORD attributes =
        ::GetFileAttributesW(platform::widen(folder.empty() ? "." : folder).c_str());
    int error = 0;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD why = ::GetLastError();
        // The codes for a path that leads nowhere become ENOENT, which is let through below when
        // `named` is false; the rest become EACCES, which is reported either way.
        error = why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ||
                        why == ERROR_INVALID_NAME || why == ERROR_BAD_NETPATH
                    ? ENOENT
                    : EACCES;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ENOTDIR;
    }
    if (error == 0 || (!named && (error == ENOENT || error == ENOTDIR))) return true;
    reason = std::strerror(error);
    return false;
}
