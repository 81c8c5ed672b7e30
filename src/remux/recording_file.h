#pragma once

// A recording opened for reading through a window of a few MiB, so that
// memory does not grow with its size: the scan and the writer each walk it
// once.

#include "common/input_image.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "recording/read_window.h"
#include "timing/timeline.h"

#include <cstdint>
#include <string>

struct Progress;

struct RecordingFile {
    std::string path;
    platform::FileHandle handle = platform::kNoFile;
    std::int64_t size = 0;
    std::int64_t modified = -1;  // when it was opened: tells whether it changed
    // Its times as it was opened, before anything read it (reading may move
    // its access time): what the output's date and times come from. None
    // for standard input, a file whose time is not known (0 or before), or
    // in the page.
    bool timed = false;
    platform::FileTimes times;
    std::uint8_t headerBytes[16] = {};
    InputImage header{headerBytes, 0};  // its first bytes, up to 16
    ReadWindow window;
    int readErrno = 0;  // the system's reason, where a read failed
    bool identified = false;
    std::uint64_t volume = 0, index = 0;  // which file it is, through any link
    // While the scan reads: told of the bytes each read brings beyond the
    // furthest read before it.
    Progress* scanProgress = nullptr;
    std::int64_t furthestRead = 0;

    RecordingFile() = default;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    ~RecordingFile();
};

// Opens `path` and reads its header; on failure returns false with the
// reason.
bool openRecording(const std::string& path, RecordingFile& file, std::string& reason);

// Whether the file is still the size it was, and unmodified, since it was
// opened: a camera may still be writing it.
bool unchangedSinceOpened(const RecordingFile& file);

// Why the window could not deliver what the file promised: the system's
// reason, or the bytes it held.
std::string readFailure(const RecordingFile& file);

// The window back at the start of the file, for another walk.
void rewindRecording(RecordingFile& file);

// Opens the recording at `path`, checks its file tag and scans it, the scan
// shown in `progress` as the first of the recording's `reads`; reports and
// returns false where it cannot.
bool openAndScanRecording(const std::string& path, RecordingFile& file, RecordingScan& scan,
                          Progress& progress, int reads);

// Whether a file under `path` is `file`.
bool isSameFile(const std::string& path, const RecordingFile& file);
