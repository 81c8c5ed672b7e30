#pragma once

// A recording read whole into memory, as hxdemux reads it.

#include "common/input_image.h"
#include "remux/paths.h"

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

// Whether a file under `path` is `file`.
bool isSameFile(const std::string& path, const RecordingFile& file);
