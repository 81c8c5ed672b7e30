#pragma once

// What the programs ask of the file system about names, on each system:
// paths are UTF-8 everywhere, and on Windows both '/' and '\' separate
// folders.

#include <cstddef>
#include <string>

// Whether a file exists under `path`.
bool pathExists(const std::string& path);

// Whether `path` is a folder (following a link to one).
bool isFolder(const std::string& path);

// The folder `output` would be created in, as its name gives it: "" for the
// current folder.
std::string folderOf(const std::string& output);

// Checks, before any work, that a file can be created in the output's
// folder; returns false with the system's reason if not. Where the output is
// named after the recording (`named` false) a missing folder is the
// recording's own, which loading it reports instead.
bool outputFolderUsable(const std::string& output, bool named, std::string& reason);

// `path` with the folder separator of the system between it and `name`.
std::string joinPath(const std::string& folder, const std::string& name);

// The position of the last folder separator in `path`, or npos.
std::size_t lastSeparator(const std::string& path);

// The length of the drive `path` begins with ("C:" on Windows), or 0.
std::size_t driveLength(const std::string& path);

// Where the file name in `path` begins: after its last folder separator,
// or its drive; 0 where it has neither.
std::size_t nameStart(const std::string& path);

// `path` cut where its name begins: its folder ("", or ending in a
// separator or a drive's colon) and its name.
void splitPath(const std::string& path, std::string& folder, std::string& name);
