#pragma once

// A recording read whole into memory, as hxdemux reads it.

#include "common/input_image.h"

#include <cstdint>
#include <memory>
#include <string>

struct ImageRelease {
    void operator()(std::uint8_t* image) const;
};

struct RecordingFile {
    std::string path;
    std::unique_ptr<std::uint8_t, ImageRelease> bytes;
    InputImage image{nullptr, 0};
    bool identified = false;
    std::uint64_t volume = 0, index = 0;  // which file it is, through any link
};

// Loads `path`; on failure returns false with the reason.
bool loadRecording(const std::string& path, RecordingFile& file, std::string& reason);

// Whether a file exists under `path`, and whether it is one of `files`.
bool pathExists(const std::string& path);
bool isSameFile(const std::string& path, const RecordingFile& file);

// The folder `output` would be created in, as its name gives it: "" for the
// current folder.
std::string folderOf(const std::string& output);

// Checks, before any work, that a file can be created in the output's
// folder; reports and returns false if not. Where the output is named after
// the recording (`named` false) a missing folder is the recording's own,
// which loading it reports instead.
bool outputFolderUsable(const std::string& output, bool named);
